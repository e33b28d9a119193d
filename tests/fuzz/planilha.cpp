// Any bytes read as CSV, as an .xlsx package or as an .xls file (the first
// byte chooses) give a sheet or an ErroPlanilha, never a fault; a sheet
// read stays within the cell limit.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "framework/ui/documents/planilha_leitura.h"

namespace {

size_t Celulas(const vyn::ui::Planilha& p) {
  size_t n = 0;
  for (const auto& a : p.abas)
    for (const auto& l : a.linhas) n += l.size();
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string entrada(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    vyn::ui::Planilha p;
    switch (data[0] % 3) {
      case 0: p = vyn::ui::LeCsv(entrada); break;
      case 1: p = vyn::ui::LeXlsxMemoria(entrada); break;
      default: {
        // libfreexl reads files only.
        static const std::string caminho = [] {
          std::string c = "/tmp/fuzz_planilha_" + std::to_string(::getpid()) + ".xls";
          std::atexit([] { std::remove(("/tmp/fuzz_planilha_" + std::to_string(::getpid()) + ".xls").c_str()); });
          return c;
        }();
        std::ofstream(caminho, std::ios::binary | std::ios::trunc) << entrada;
        p = vyn::ui::LeXls(caminho);
      }
    }
    if (Celulas(p) > vyn::ui::kMaxCelulasPlanilha) std::abort();
  } catch (const vyn::ui::ErroPlanilha&) {
  }
  return 0;
}
