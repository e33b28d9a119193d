#include "server/settings.h"

#include <openssl/crypto.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "core/inifile.h"
#include "core/protected_value.h"
#include "core/regional.h"
#include "core/text_utils.h"

namespace vyn {

namespace {

struct SecretKey {
  const char* section;
  const char* key;
};
constexpr SecretKey kDatabasePassword{"BancoSql", "Password"};
constexpr SecretKey kBrokerPassword{"Mensageria", "Senha"};
constexpr SecretKey kFactoryLogin{"Anexos", "FactoryLogin"};
constexpr SecretKey kSupportPassword{"SuporteRemoto", "Senha"};
constexpr SecretKey kSecrets[] = {kDatabasePassword, kBrokerPassword, kFactoryLogin, kSupportPassword};

std::string ReadSecret(const IniFile& ini, const SecretKey& s, SecretStore& keys) {
  return keys.Read(s.section, s.key, ini.ReadString(s.section, s.key, ""));
}

void WriteSecret(IniFile& ini, const SecretKey& s, const std::string& password, SecretStore& keys) {
  if (password.empty() && !ini.ValueExists(s.section, s.key)) return;
  const std::string current = ini.ReadString(s.section, s.key, "");
  const std::string text = keys.ForWriting(s.section, s.key, current, password);
  if (password.empty() || text != current) ini.WriteString(s.section, s.key, text);
}

// A key the file does not hold yet is written only when its value is not
// the default: a save adds what someone chose, not every section.
class Writer {
 public:
  explicit Writer(IniFile& ini) : ini_(ini) {}
  void Text(const char* section, const char* key, const std::string& value, const std::string& def) {
    if (value != def || ini_.ValueExists(section, key)) ini_.WriteString(section, key, value);
  }
  void Integer(const char* section, const char* key, int value, int def) {
    if (value != def || ini_.ValueExists(section, key)) ini_.WriteInteger(section, key, value);
  }
  void Bool(const char* section, const char* key, bool value, bool def) {
    if (value != def || ini_.ValueExists(section, key)) ini_.WriteBool(section, key, value);
  }

 private:
  IniFile& ini_;
};

std::string JoinCommas(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

int ReadRange(const IniFile& ini, const char* section, const char* key, int def, int low,
              int high) {
  const int v = ini.ReadInteger(section, key, def);
  return v < low || v > high ? def : v;
}

}  // namespace

ServerSettings LoadSettings(const std::string& iniPath, const std::string& keyPath) {
  const IniFile ini(iniPath);
  const ServerSettings def;
  ServerSettings s;
  SecretStore keys(iniPath, keyPath);
  s.driverName = ini.ReadString("BancoSql", "DriverName", def.driverName);
  s.dataBase = ini.ReadString("BancoSql", "DataBase", def.dataBase);
  s.server = ini.ReadString("BancoSql", "Server", def.server);
  s.user = ini.ReadString("BancoSql", "User", def.user);
  s.password = ReadSecret(ini, kDatabasePassword, keys);
  s.conexoesOciosas = ReadRange(ini, "BancoSql", "ConexoesOciosas", def.conexoesOciosas, 0, 1 << 20);
  s.endereco = ini.ReadString("Mensageria", "Endereco", def.endereco);
  s.porta = ReadRange(ini, "Mensageria", "Porta", def.porta, 1, 65535);
  s.usuario = ini.ReadString("Mensageria", "Usuario", def.usuario);
  s.senha = ReadSecret(ini, kBrokerPassword, keys);
  for (const std::string& id : SplitText(',', ini.ReadString("Mensageria", "RouterIDs", "")))
    if (!Trim(id).empty()) s.routerIds.push_back(Trim(id));
  s.maxSemRota = ReadRange(ini, "Mensageria", "MaxSemRota", def.maxSemRota, 1, 10'000'000);
  s.maxMensagensParciais =
      ReadRange(ini, "Mensageria", "MaxMensagensParciais", def.maxMensagensParciais, 1, 1'000'000);
  s.maxTabelaMiB = ReadRange(ini, "Mensageria", "MaxTabelaMiB", def.maxTabelaMiB, 1, 4096);
  s.maxHandlers = ReadRange(ini, "Servidor", "MaxHandlers", def.maxHandlers, 1, 1 << 20);
  s.stopTimeoutSeconds =
      ReadRange(ini, "Servidor", "StopTimeoutSeconds", def.stopTimeoutSeconds, 1, 86400);
  s.maxVerificacoesSenha = ReadRange(ini, "Servidor", "MaxVerificacoesSenha", def.maxVerificacoesSenha, 1, 1024);
  s.maxEspera = ReadRange(ini, "Servidor", "MaxEspera", def.maxEspera, 1, 10'000'000);
  s.maxEsperaPorRemetente =
      ReadRange(ini, "Servidor", "MaxEsperaPorRemetente", def.maxEsperaPorRemetente, 1, 10'000'000);
  s.maxHandlersPorRemetente =
      ReadRange(ini, "Servidor", "MaxHandlersPorRemetente", def.maxHandlersPorRemetente, 0, 1 << 20);
  s.anexosMaxArquivoMiB = ReadRange(ini, "Anexos", "MaxArquivoMiB", def.anexosMaxArquivoMiB, 1, 4096);
  s.anexosConnectTimeoutSeconds =
      ReadRange(ini, "Anexos", "ConnectTimeoutSeconds", def.anexosConnectTimeoutSeconds, 1, 3600);
  s.anexosStallTimeoutSeconds =
      ReadRange(ini, "Anexos", "StallTimeoutSeconds", def.anexosStallTimeoutSeconds, 1, 3600);
  s.anexosFactoryLogin = ReadSecret(ini, kFactoryLogin, keys);
  for (const std::string& nome : SplitText(',', ini.ReadString("SuporteRemoto", "Remetentes", "")))
    if (!Trim(nome).empty()) s.suporteRemetentes.push_back(Trim(nome));
  s.suporteComandos = ini.ReadBool("SuporteRemoto", "Comandos", def.suporteComandos);
  s.suporteTempoLimiteSegundos =
      ReadRange(ini, "SuporteRemoto", "TempoLimiteSegundos", def.suporteTempoLimiteSegundos, 1, 86400);
  s.suporteMaxLinhas = ReadRange(ini, "SuporteRemoto", "MaxLinhas", def.suporteMaxLinhas, 1, 100'000'000);
  s.suporteMaxMiB = ReadRange(ini, "SuporteRemoto", "MaxMiB", def.suporteMaxMiB, 1, 4096);
  s.suporteUsuario = Trim(ini.ReadString("SuporteRemoto", "Usuario", ""));
  s.suporteSenha = ReadSecret(ini, kSupportPassword, keys);
  s.frameworkChaveEmbaralhamento = Trim(ini.ReadString("Framework", "ChaveEmbaralhamento", ""));
  return s;
}

void SaveSettings(const std::string& iniPath, const ServerSettings& s,
                  const std::string& keyPath) {
  IniFile ini(iniPath);
  SecretStore keys(iniPath, keyPath);
  const ServerSettings def;
  Writer w(ini);
  w.Text("BancoSql", "DriverName", s.driverName, def.driverName);
  w.Text("BancoSql", "DataBase", s.dataBase, def.dataBase);
  w.Text("BancoSql", "Server", s.server, def.server);
  w.Text("BancoSql", "User", s.user, def.user);
  WriteSecret(ini, kDatabasePassword, s.password, keys);
  w.Integer("BancoSql", "ConexoesOciosas", s.conexoesOciosas, def.conexoesOciosas);
  w.Text("Mensageria", "Endereco", s.endereco, def.endereco);
  w.Integer("Mensageria", "Porta", s.porta, def.porta);
  w.Text("Mensageria", "Usuario", s.usuario, def.usuario);
  WriteSecret(ini, kBrokerPassword, s.senha, keys);
  w.Text("Mensageria", "RouterIDs", JoinCommas(s.routerIds), JoinCommas(def.routerIds));
  w.Integer("Mensageria", "MaxSemRota", s.maxSemRota, def.maxSemRota);
  w.Integer("Mensageria", "MaxMensagensParciais", s.maxMensagensParciais, def.maxMensagensParciais);
  w.Integer("Mensageria", "MaxTabelaMiB", s.maxTabelaMiB, def.maxTabelaMiB);
  w.Integer("Servidor", "MaxHandlers", s.maxHandlers, def.maxHandlers);
  w.Integer("Servidor", "StopTimeoutSeconds", s.stopTimeoutSeconds, def.stopTimeoutSeconds);
  w.Integer("Servidor", "MaxVerificacoesSenha", s.maxVerificacoesSenha, def.maxVerificacoesSenha);
  w.Integer("Servidor", "MaxEspera", s.maxEspera, def.maxEspera);
  w.Integer("Servidor", "MaxEsperaPorRemetente", s.maxEsperaPorRemetente, def.maxEsperaPorRemetente);
  w.Integer("Servidor", "MaxHandlersPorRemetente", s.maxHandlersPorRemetente, def.maxHandlersPorRemetente);
  w.Integer("Anexos", "MaxArquivoMiB", s.anexosMaxArquivoMiB, def.anexosMaxArquivoMiB);
  w.Integer("Anexos", "ConnectTimeoutSeconds", s.anexosConnectTimeoutSeconds, def.anexosConnectTimeoutSeconds);
  w.Integer("Anexos", "StallTimeoutSeconds", s.anexosStallTimeoutSeconds, def.anexosStallTimeoutSeconds);
  WriteSecret(ini, kFactoryLogin, s.anexosFactoryLogin, keys);
  w.Text("SuporteRemoto", "Remetentes", JoinCommas(s.suporteRemetentes), JoinCommas(def.suporteRemetentes));
  w.Bool("SuporteRemoto", "Comandos", s.suporteComandos, def.suporteComandos);
  w.Integer("SuporteRemoto", "TempoLimiteSegundos", s.suporteTempoLimiteSegundos, def.suporteTempoLimiteSegundos);
  w.Integer("SuporteRemoto", "MaxLinhas", s.suporteMaxLinhas, def.suporteMaxLinhas);
  w.Integer("SuporteRemoto", "MaxMiB", s.suporteMaxMiB, def.suporteMaxMiB);
  w.Text("SuporteRemoto", "Usuario", s.suporteUsuario, def.suporteUsuario);
  WriteSecret(ini, kSupportPassword, s.suporteSenha, keys);
  w.Text("Framework", "ChaveEmbaralhamento", s.frameworkChaveEmbaralhamento, def.frameworkChaveEmbaralhamento);
  if (ini.Modified()) ini.Save();
}

bool SettingsNeedProtection(const std::string& iniPath) {
  const IniFile ini(iniPath);
  for (const SecretKey& s : kSecrets) {
    const std::string value = ini.ReadString(s.section, s.key, "");
    if (!value.empty() && !IsProtectedValue(value)) return true;
  }
  return false;
}

bool ProtectSettingsFile(const std::string& iniPath, const std::string& keyPath) {
  IniFile ini(iniPath);
  SecretStore keys(iniPath, keyPath);
  for (const SecretKey& s : kSecrets) {
    Wiped value{ini.ReadString(s.section, s.key, "")};
    if (!value.text.empty() && !IsProtectedValue(value.text))
      ini.WriteString(s.section, s.key, keys.Protect(s.section, s.key, value.text));
  }
  if (!ini.Modified()) return false;
  ini.Save();
  return true;
}

}  // namespace vyn
