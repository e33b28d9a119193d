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
  const std::string current = ini.ReadString(s.section, s.key, "");
  const std::string text = keys.ForWriting(s.section, s.key, current, password);
  if (password.empty() || text != current) ini.WriteString(s.section, s.key, text);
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
  ini.WriteString("BancoSql", "DriverName", s.driverName);
  ini.WriteString("BancoSql", "DataBase", s.dataBase);
  ini.WriteString("BancoSql", "Server", s.server);
  ini.WriteString("BancoSql", "User", s.user);
  WriteSecret(ini, kDatabasePassword, s.password, keys);
  ini.WriteString("Mensageria", "Endereco", s.endereco);
  ini.WriteInteger("Mensageria", "Porta", s.porta);
  ini.WriteString("Mensageria", "Usuario", s.usuario);
  WriteSecret(ini, kBrokerPassword, s.senha, keys);
  std::string routerIds;
  for (const std::string& id : s.routerIds) routerIds += (routerIds.empty() ? "" : ",") + id;
  ini.WriteString("Mensageria", "RouterIDs", routerIds);
  ini.WriteInteger("Mensageria", "MaxSemRota", s.maxSemRota);
  ini.WriteInteger("Mensageria", "MaxMensagensParciais", s.maxMensagensParciais);
  ini.WriteInteger("Mensageria", "MaxTabelaMiB", s.maxTabelaMiB);
  ini.WriteInteger("Servidor", "MaxHandlers", s.maxHandlers);
  ini.WriteInteger("Servidor", "StopTimeoutSeconds", s.stopTimeoutSeconds);
  ini.WriteInteger("Anexos", "MaxArquivoMiB", s.anexosMaxArquivoMiB);
  ini.WriteInteger("Anexos", "ConnectTimeoutSeconds", s.anexosConnectTimeoutSeconds);
  ini.WriteInteger("Anexos", "StallTimeoutSeconds", s.anexosStallTimeoutSeconds);
  WriteSecret(ini, kFactoryLogin, s.anexosFactoryLogin, keys);
  std::string remetentes;
  for (const std::string& nome : s.suporteRemetentes) remetentes += (remetentes.empty() ? "" : ",") + nome;
  ini.WriteString("SuporteRemoto", "Remetentes", remetentes);
  ini.WriteBool("SuporteRemoto", "Comandos", s.suporteComandos);
  ini.WriteInteger("SuporteRemoto", "TempoLimiteSegundos", s.suporteTempoLimiteSegundos);
  ini.WriteInteger("SuporteRemoto", "MaxLinhas", s.suporteMaxLinhas);
  ini.WriteInteger("SuporteRemoto", "MaxMiB", s.suporteMaxMiB);
  // Newer keys: only where they are set or the file has them.
  if (!s.suporteUsuario.empty() || ini.ValueExists("SuporteRemoto", "Usuario"))
    ini.WriteString("SuporteRemoto", "Usuario", s.suporteUsuario);
  if (!s.suporteSenha.empty() || ini.ValueExists("SuporteRemoto", "Senha"))
    WriteSecret(ini, kSupportPassword, s.suporteSenha, keys);
  if (!s.frameworkChaveEmbaralhamento.empty() || ini.ValueExists("Framework", "ChaveEmbaralhamento"))
    ini.WriteString("Framework", "ChaveEmbaralhamento", s.frameworkChaveEmbaralhamento);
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
