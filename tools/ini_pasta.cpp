/*
 * Picks the ini file a tool works on, either through the framework's search or by scanning one
 * folder, and in the second case also points the framework's own locations at that folder.
 */
#include "ini_pasta.h"

#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/regional.h"
#include "framework/data/facade/juv_connection.h"

namespace vyn::tools {

namespace fs = std::filesystem;

std::string EscolheIni(const std::string& programa, const std::string& pasta) {
  if (pasta.empty()) {
    const std::string ini = data::TJUVConnection(programa).GetCaminhoDoIni();
    std::cerr << programa << ": using " << ini << " (no --ini given)\n";
    return ini;
  }
  // Errors land in ec instead of throwing, so a missing or unreadable folder ends in the same
  // SemIniNaPasta as one without the file.
  std::error_code ec;
  if (fs::is_directory(pasta, ec))
    for (fs::directory_iterator it(pasta, ec), end; !ec && it != end; it.increment(ec))
      if (SameText(it->path().filename().string(), "VYN.ini") && fs::is_regular_file(it->path(), ec)) {
        const std::string absoluta = fs::absolute(pasta).lexically_normal().string();
        data::SetLocaisFramework({absoluta, absoluta});
        return it->path().string();
      }
  throw SemIniNaPasta("não há VYN.ini em " + pasta);
}

}  // namespace vyn::tools
