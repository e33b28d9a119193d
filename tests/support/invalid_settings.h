/*
 * Tables of bad configuration texts for tests, each paired with the reason expected for it. One
 * list holds contents that fail as a settings file at all, the other readable files refused for a
 * key, a section or a value. InvalidSettingsMessage joins a file's path and a case's reason into
 * the full message.
 */
#pragma once
// Files that are no settings file, each with the reason the programs give
// in "arquivo de configuração inválido: <file>: <reason>".
#include <string>
#include <vector>

namespace vyn::test {

struct InvalidSettings {
  const char* name;
  // A std::string because the content may hold zero bytes.
  std::string bytes;
  // The part after the path. It quotes values and line numbers of `bytes`, so the two must change
  // together.
  std::string reason;
};

inline std::vector<InvalidSettings> InvalidSettingsFiles() {
  // The garbage case states its length, as the literal alone would end at its first zero byte: 10
  // bytes, 10 for "[BancoSql]" and 1 for the newline make 21. The literal is split after \x7F
  // because the E that follows is a hex digit and would join the escape.
  return {
      {"garbage", std::string("\x7F" "ELF\x02\x01\x01\0\0\0[BancoSql]\n", 21),
       "não é um arquivo de texto (byte 0x7F na posição 1)"},
      {"empty", "", "está vazio"},
      {"without a section", "Server=db.planta\nUser=sa\n", "não tem nenhuma seção (como [BancoSql])"},
      {"broken header", "[BancoSql]\nServer=db.planta\n[Mensageria\nEndereco=broker\n",
       "cabeçalho de seção inválido na linha 3: [Mensageria"},
  };
}

// Settings files that are settings files, refused all the same for a value
// whose default would take the plant somewhere else.
inline std::vector<InvalidSettings> RefusedSettingsFiles() {
  const std::string banco = "[BancoSql]\nDriverName=PG\nDataBase=juv\nUser=u\nPassword=p\n";
  return {
      {"port no number", banco + "Server=127.0.0.1,1\n[Mensageria]\nEndereco=127.0.0.1\nPorta=abc\n",
       "[Mensageria] Porta: \"abc\" não é uma porta de 1 a 65535"},
      {"port 0", banco + "Server=127.0.0.1,1\n[Mensageria]\nEndereco=127.0.0.1\nPorta=0\n",
       "[Mensageria] Porta: \"0\" não é uma porta de 1 a 65535"},
      {"port 70000", banco + "Server=127.0.0.1,1\n[Mensageria]\nEndereco=127.0.0.1\nPorta=70000\n",
       "[Mensageria] Porta: \"70000\" não é uma porta de 1 a 65535"},
      {"database port no number", banco + "Server=127.0.0.1,pg\n[Mensageria]\nEndereco=127.0.0.1\n",
       "[BancoSql] Server: \"127.0.0.1,pg\" não tem uma porta de 1 a 65535 depois da vírgula"},
      {"database server without its host", banco + "Server=,5432\n[Mensageria]\nEndereco=127.0.0.1\n",
       "[BancoSql] Server: \",5432\" não tem o nome do servidor"},
      {"database port after a colon", banco + "Server=127.0.0.1:5432\n[Mensageria]\nEndereco=127.0.0.1\n",
       "[BancoSql] Server: \"127.0.0.1:5432\" tem \":\"; a porta vem depois de uma vírgula (127.0.0.1,5432)"},
      {"driver Postgres",
       "[BancoSql]\nDriverName=Postgres\nDataBase=juv\nUser=u\nPassword=p\nServer=127.0.0.1,1\n[Mensageria]\n",
       "[BancoSql] DriverName: \"Postgres\" não é MSSQL nem PG"},
      {"driver MySQL", "[BancoSql]\nDriverName=MySQL\nDataBase=juv\nUser=u\nPassword=p\nServer=127.0.0.1,1\n[Mensageria]\n",
       "[BancoSql] DriverName: \"MySQL\" não é MSSQL nem PG"},
      {"driver empty", "[BancoSql]\nDriverName=\nDataBase=juv\nUser=u\nPassword=p\nServer=127.0.0.1,1\n[Mensageria]\n",
       "[BancoSql] DriverName: \"\" não é MSSQL nem PG"},
      {"server misspelt", banco + "Servidor=127.0.0.1,29999\n[Mensageria]\nEndereco=127.0.0.1\n",
       "[BancoSql] Servidor: chave desconhecida (Server?); sem Server valeria o padrão \"LOCALHOST\\SQLEXPRESS\""},
      {"port given twice", banco + "Server=127.0.0.1,1\n[Mensageria]\nEndereco=127.0.0.1\nPorta=29998\nPorta=21883\n",
       "[Mensageria] Porta: dada nas linhas 9 e 10 com valores diferentes"},
      {"[Mensageria] misspelt", banco + "Server=127.0.0.1,1\n[Mensagerias]\nEndereco=127.0.0.1\n",
       "[Mensagerias]: seção desconhecida (Mensageria?); sem [Mensageria] valeriam os padrões dela"},
  };
}

// With path "a.ini" and the "empty" case: "arquivo de configuração inválido: a.ini: está vazio".
inline std::string InvalidSettingsMessage(const std::string& path, const InvalidSettings& c) {
  return "arquivo de configuração inválido: " + path + ": " + c.reason;
}

}  // namespace vyn::test
