#pragma once
// The VYN.ini a tool works on: the one in the folder its --ini names, or the
// one the framework's own search finds.
#include <stdexcept>
#include <string>

namespace vyn::tools {

// A --ini folder without VYN.ini: the tool stops (exit 2) rather than work
// on the system's VYN.ini, another plant's database maybe.
class SemIniNaPasta : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// With a folder: its VYN.ini (in any letter case), after which the
// framework looks nowhere else; throws SemIniNaPasta "não há VYN.ini em
// FOLDER" when it has none (or is no folder). Without: the file the
// framework's search finds (its own exception when none), said on standard
// error as "<programa>: using <path> (no --ini given)".
std::string EscolheIni(const std::string& programa, const std::string& pasta);

}  // namespace vyn::tools
