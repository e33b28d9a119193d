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

// The file, refused when it is no settings file at all.
IniFile OpenSettings(const std::string& iniPath) {
  IniFile ini(iniPath);
  if (!ini.Problem().empty())
    throw InvalidSettingsFile("arquivo de configuração inválido: " + iniPath + ": " + ini.Problem());
  return ini;
}

void WriteSecret(IniFile& ini, const SecretKey& s, const std::string& password, SecretStore& keys) {
  if (password.empty() && !ini.ValueExists(s.section, s.key)) return;
  const std::string current = ini.ReadString(s.section, s.key, "");
  const std::string text = keys.ForWriting(s.section, s.key, current, password);
  if (password.empty() || text != current) ini.WriteString(s.section, s.key, text);
}

std::string JoinCommas(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ",") + i;
  return out;
}

std::string ValueText(const std::string& v) { return v; }
std::string ValueText(int v) { return std::to_string(v); }
std::string ValueText(bool v) { return v ? "1" : "0"; }
std::string ValueText(const std::vector<std::string>& v) { return JoinCommas(v); }

// Without `before`, a key the file does not hold yet is written only when
// its value is not the default: a save adds what someone chose, not every
// section. With it, only what changed since `before` is written.
class Writer {
 public:
  Writer(IniFile& ini, SecretStore& keys, const ServerSettings& s, const ServerSettings* before)
      : ini_(ini), keys_(keys), s_(s), before_(before) {}
  template <class T>
  void Put(const char* section, const char* key, T ServerSettings::*field) {
    const T& value = s_.*field;
    if (before_ ? value == before_->*field : value == def_.*field && !ini_.ValueExists(section, key)) return;
    ini_.WriteString(section, key, ValueText(value));
  }
  void Secret(const SecretKey& k, std::string ServerSettings::*field) {
    if (before_ && s_.*field == before_->*field) return;
    WriteSecret(ini_, k, s_.*field, keys_);
  }

 private:
  IniFile& ini_;
  SecretStore& keys_;
  const ServerSettings& s_;
  const ServerSettings* before_;
  const ServerSettings def_;
};

int ReadRange(const IniFile& ini, const char* section, const char* key, int def, int low,
              int high) {
  const int v = ini.ReadInteger(section, key, def);
  return v < low || v > high ? def : v;
}

// With `problems`, a password that cannot be decrypted is left empty and
// the reason kept there; without, it throws.
ServerSettings ReadAll(const IniFile& ini, SecretStore& keys, std::vector<std::string>* problems) {
  const ServerSettings def;
  ServerSettings s;
  auto secret = [&](const SecretKey& k) {
    try {
      return keys.Read(k.section, k.key, ini.ReadString(k.section, k.key, ""));
    } catch (const std::runtime_error& e) {
      if (!problems) throw;
      problems->push_back(e.what());
      return std::string();
    }
  };
  s.driverName = ini.ReadString("BancoSql", "DriverName", def.driverName);
  s.dataBase = ini.ReadString("BancoSql", "DataBase", def.dataBase);
  s.server = ini.ReadString("BancoSql", "Server", def.server);
  s.user = ini.ReadString("BancoSql", "User", def.user);
  s.password = secret(kDatabasePassword);
  s.conexoesOciosas = ReadRange(ini, "BancoSql", "ConexoesOciosas", def.conexoesOciosas, 0, 1 << 20);
  s.endereco = ini.ReadString("Mensageria", "Endereco", def.endereco);
  s.porta = ReadRange(ini, "Mensageria", "Porta", def.porta, 1, 65535);
  s.usuario = ini.ReadString("Mensageria", "Usuario", def.usuario);
  s.senha = secret(kBrokerPassword);
  for (const std::string& id : SplitText(',', ini.ReadString("Mensageria", "RouterIDs", "")))
    if (!Trim(id).empty()) s.routerIds.push_back(Trim(id));
  s.maxSemRota = ReadRange(ini, "Mensageria", "MaxSemRota", def.maxSemRota, 1, 10'000'000);
  s.maxMensagensParciais =
      ReadRange(ini, "Mensageria", "MaxMensagensParciais", def.maxMensagensParciais, 1, 1'000'000);
  s.maxTabelaMiB = ReadRange(ini, "Mensageria", "MaxTabelaMiB", def.maxTabelaMiB, 1, 4096);
  s.maxSaidaMiB = ReadRange(ini, "Mensageria", "MaxSaidaMiB", def.maxSaidaMiB, 1, 65536);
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
  s.anexosFactoryLogin = secret(kFactoryLogin);
  for (const std::string& nome : SplitText(',', ini.ReadString("SuporteRemoto", "Remetentes", "")))
    if (!Trim(nome).empty()) s.suporteRemetentes.push_back(Trim(nome));
  s.suporteComandos = ini.ReadBool("SuporteRemoto", "Comandos", def.suporteComandos);
  s.suporteTempoLimiteSegundos =
      ReadRange(ini, "SuporteRemoto", "TempoLimiteSegundos", def.suporteTempoLimiteSegundos, 1, 86400);
  s.suporteMaxLinhas = ReadRange(ini, "SuporteRemoto", "MaxLinhas", def.suporteMaxLinhas, 1, 100'000'000);
  s.suporteMaxMiB = ReadRange(ini, "SuporteRemoto", "MaxMiB", def.suporteMaxMiB, 1, 4096);
  s.suporteUsuario = Trim(ini.ReadString("SuporteRemoto", "Usuario", ""));
  s.suporteSenha = secret(kSupportPassword);
  s.frameworkChaveEmbaralhamento = Trim(ini.ReadString("Framework", "ChaveEmbaralhamento", ""));
  return s;
}

void Save(const std::string& iniPath, const ServerSettings& s, const ServerSettings* before,
          const std::string& keyPath) {
  IniFile ini = OpenSettings(iniPath);
  SecretStore keys(iniPath, keyPath);
  using S = ServerSettings;
  Writer w(ini, keys, s, before);
  w.Put("BancoSql", "DriverName", &S::driverName);
  w.Put("BancoSql", "DataBase", &S::dataBase);
  w.Put("BancoSql", "Server", &S::server);
  w.Put("BancoSql", "User", &S::user);
  w.Secret(kDatabasePassword, &S::password);
  w.Put("BancoSql", "ConexoesOciosas", &S::conexoesOciosas);
  w.Put("Mensageria", "Endereco", &S::endereco);
  w.Put("Mensageria", "Porta", &S::porta);
  w.Put("Mensageria", "Usuario", &S::usuario);
  w.Secret(kBrokerPassword, &S::senha);
  w.Put("Mensageria", "RouterIDs", &S::routerIds);
  w.Put("Mensageria", "MaxSemRota", &S::maxSemRota);
  w.Put("Mensageria", "MaxMensagensParciais", &S::maxMensagensParciais);
  w.Put("Mensageria", "MaxTabelaMiB", &S::maxTabelaMiB);
  w.Put("Mensageria", "MaxSaidaMiB", &S::maxSaidaMiB);
  w.Put("Servidor", "MaxHandlers", &S::maxHandlers);
  w.Put("Servidor", "StopTimeoutSeconds", &S::stopTimeoutSeconds);
  w.Put("Servidor", "MaxVerificacoesSenha", &S::maxVerificacoesSenha);
  w.Put("Servidor", "MaxEspera", &S::maxEspera);
  w.Put("Servidor", "MaxEsperaPorRemetente", &S::maxEsperaPorRemetente);
  w.Put("Servidor", "MaxHandlersPorRemetente", &S::maxHandlersPorRemetente);
  w.Put("Anexos", "MaxArquivoMiB", &S::anexosMaxArquivoMiB);
  w.Put("Anexos", "ConnectTimeoutSeconds", &S::anexosConnectTimeoutSeconds);
  w.Put("Anexos", "StallTimeoutSeconds", &S::anexosStallTimeoutSeconds);
  w.Secret(kFactoryLogin, &S::anexosFactoryLogin);
  w.Put("SuporteRemoto", "Remetentes", &S::suporteRemetentes);
  w.Put("SuporteRemoto", "Comandos", &S::suporteComandos);
  w.Put("SuporteRemoto", "TempoLimiteSegundos", &S::suporteTempoLimiteSegundos);
  w.Put("SuporteRemoto", "MaxLinhas", &S::suporteMaxLinhas);
  w.Put("SuporteRemoto", "MaxMiB", &S::suporteMaxMiB);
  w.Put("SuporteRemoto", "Usuario", &S::suporteUsuario);
  w.Secret(kSupportPassword, &S::suporteSenha);
  w.Put("Framework", "ChaveEmbaralhamento", &S::frameworkChaveEmbaralhamento);
  if (ini.Modified()) ini.Save();
}

}  // namespace

ServerSettings LoadSettings(const std::string& iniPath, const std::string& keyPath) {
  const IniFile ini = OpenSettings(iniPath);
  SecretStore keys(iniPath, keyPath);
  return ReadAll(ini, keys, nullptr);
}

SettingsRead ReadSettingsForEditing(const std::string& iniPath, const std::string& keyPath) {
  SettingsRead r;
  try {
    const IniFile ini = OpenSettings(iniPath);
    SecretStore keys(iniPath, keyPath);
    r.settings = ReadAll(ini, keys, &r.problems);
  } catch (const std::runtime_error& e) {
    r.settings = {};
    r.problems = {e.what()};
  }
  return r;
}

void SaveSettings(const std::string& iniPath, const ServerSettings& s, const std::string& keyPath) {
  Save(iniPath, s, nullptr, keyPath);
}

void SaveSettingsChanges(const std::string& iniPath, const ServerSettings& before, const ServerSettings& after,
                         const std::string& keyPath) {
  Save(iniPath, after, &before, keyPath);
}

bool SettingsNeedProtection(const std::string& iniPath) {
  const IniFile ini = OpenSettings(iniPath);
  for (const SecretKey& s : kSecrets) {
    const std::string value = ini.ReadString(s.section, s.key, "");
    if (!value.empty() && !IsProtectedValue(value)) return true;
  }
  return false;
}

bool ProtectSettingsFile(const std::string& iniPath, const std::string& keyPath) {
  IniFile ini = OpenSettings(iniPath);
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
