#pragma once
// Files that are no settings file, each with the reason the programs give
// in "arquivo de configuração inválido: <file>: <reason>".
#include <string>
#include <vector>

namespace vyn::test {

struct InvalidSettings {
  const char* name;
  std::string bytes;
  std::string reason;
};

inline std::vector<InvalidSettings> InvalidSettingsFiles() {
  return {
      {"garbage", std::string("\x7F" "ELF\x02\x01\x01\0\0\0[BancoSql]\n", 21),
       "não é um arquivo de texto (byte 0x7F na posição 1)"},
      {"empty", "", "está vazio"},
      {"without a section", "Server=db.planta\nUser=sa\n", "não tem nenhuma seção (como [BancoSql])"},
      {"broken header", "[BancoSql]\nServer=db.planta\n[Mensageria\nEndereco=broker\n",
       "cabeçalho de seção inválido na linha 3: [Mensageria"},
  };
}

inline std::string InvalidSettingsMessage(const std::string& path, const InvalidSettings& c) {
  return "arquivo de configuração inválido: " + path + ": " + c.reason;
}

}  // namespace vyn::test
