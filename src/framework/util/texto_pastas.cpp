#include "framework/util/texto_pastas.h"

#include <filesystem>
#include <system_error>

#include "core/bl_funcoes.h"

namespace vyn::util {

std::string BuscaTroca(std::string_view text, std::string_view search, std::string_view replacement) {
  return UBLFuncoes::BuscaTroca(text, search, replacement);
}

std::string GetTempDir() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec || dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace vyn::util
