#pragma once
#include <string>
#include <vector>

namespace vyn {

struct CommandLine {
  std::string executablePath;  // absolute path of the running program
  std::string configPath;      // settings file: beside the executable unless --config
  std::string logFolder;       // "Log" beside the executable
  bool cfg = false;            // "cfg": configuration mode
  bool logtela = false;        // "logtela": mirror the process log to the terminal
  bool install = false;        // "/install"
  bool uninstall = false;      // "/uninstall"
  bool configGiven = false;    // --config was given
  bool force = false;          // "--force": /install may replace a unit that runs another file
  bool help = false;           // "--help", "-h" or "/?": print the usage text only
  std::string error;           // set when the command line cannot be used
  bool showUsage = false;      // the error is a wrong argument: the usage text follows it
};

// Reads the command line; also records the parameters for ExisteParametro.
// The words are matched whole, in any letter case; anything else, a second
// mode word or a second --config is an error, and so is a --config file that
// is not there. Help leaves every other argument unchecked.
CommandLine ParseCommandLine(int argc, char** argv);

// The text printed for --help and after a wrong argument, naming this
// executable's own settings file and log folder.
std::string UsageText(const CommandLine& cmd);

// The running program's absolute path (from /proc), or argv0 when unknown.
std::string ExecutablePath(const char* argv0);

}  // namespace vyn
