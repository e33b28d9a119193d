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

// What a reading of the file could not take, besides the values it gives.
struct Notes {
  std::vector<std::string> warnings;   // whole lines, each naming the file
  std::vector<std::string> refusals;   // "[section] key: why", for InvalidSettingsFile
  std::vector<std::string> problems;   // protected values that could not be read
  std::vector<SettingsKeyText> badValues;
  std::vector<SettingsKeyText> lostSecrets;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// The values of one file, each mistake noted where it is met.
class Reader {
 public:
  Reader(const IniFile& ini, SecretStore& keys, Notes& notes, bool editing)
      : ini_(ini), keys_(keys), notes_(notes), editing_(editing) {}

  std::string String(const char* section, const char* key, const std::string& def) const {
    return ini_.ReadString(section, key, def);
  }
  int Range(const char* section, const char* key, int def, int low, int high) {
    if (!ini_.ValueExists(section, key)) return def;
    const std::string text = ini_.ReadString(section, key, "");
    const std::optional<int64_t> v = TryStrToInt64(text);
    if (v && *v >= low && *v <= high) return static_cast<int>(*v);
    Warn(section, key, text,
         "não é um número de " + std::to_string(low) + " a " + std::to_string(high) + "; usado " +
             std::to_string(def));
    return def;
  }
  // "0" is false, any other integer true.
  bool Bool(const char* section, const char* key, bool def) {
    if (!ini_.ValueExists(section, key)) return def;
    const std::string text = ini_.ReadString(section, key, "");
    if (const std::optional<int64_t> v = TryStrToInt64(text)) return *v != 0;
    Warn(section, key, text, std::string("não é 0 nem 1; usado ") + (def ? "1" : "0"));
    return def;
  }
  // A value the start refuses: a default in its place would take the plant
  // somewhere else.
  void Refuse(const char* section, const char* key, const std::string& text, const std::string& why) {
    notes_.refusals.push_back("[" + std::string(section) + "] " + key + ": " + Quoted(text) + " " + why);
    notes_.badValues.push_back({section, key, text});
  }
  std::string Secret(const SecretKey& k) {
    try {
      return keys_.Read(k.section, k.key, ini_.ReadString(k.section, k.key, ""));
    } catch (const std::runtime_error& e) {
      if (!editing_) throw;
      notes_.problems.push_back(e.what());
      notes_.lostSecrets.push_back({k.section, k.key, ""});
      return std::string();
    }
  }

 private:
  void Warn(const char* section, const char* key, const std::string& text, const std::string& why) {
    notes_.warnings.push_back("arquivo de configuração " + ini_.FileName() + ": [" + section + "] " + key + ": " +
                              Quoted(text) + " " + why);
    notes_.badValues.push_back({section, key, text});
  }

  const IniFile& ini_;
  SecretStore& keys_;
  Notes& notes_;
  bool editing_;
};

// Without `editing`, a password that cannot be decrypted throws; with it,
// it is left empty and noted.
ServerSettings ReadAll(const IniFile& ini, SecretStore& keys, Notes& notes, bool editing) {
  const ServerSettings def;
  ServerSettings s;
  Reader r(ini, keys, notes, editing);
  const std::string file = "arquivo de configuração " + ini.FileName() + ": ";
  for (const std::string& w : ini.Warnings()) notes.warnings.push_back(file + w);
  if (ini.Exists())
    for (const char* section : {"BancoSql", "Mensageria"})
      if (!ini.SectionExists(section))
        notes.warnings.push_back(file + "falta a seção [" + section + "]; valem os padrões dela");
  s.driverName = r.String("BancoSql", "DriverName", def.driverName);
  s.dataBase = r.String("BancoSql", "DataBase", def.dataBase);
  s.server = r.String("BancoSql", "Server", def.server);
  if (const std::string why = ServerProblem(s.server); !why.empty()) r.Refuse("BancoSql", "Server", s.server, why);
  s.user = r.String("BancoSql", "User", def.user);
  s.password = r.Secret(kDatabasePassword);
  s.conexoesOciosas = r.Range("BancoSql", "ConexoesOciosas", def.conexoesOciosas, 0, 1 << 20);
  s.endereco = r.String("Mensageria", "Endereco", def.endereco);
  if (ini.ValueExists("Mensageria", "Porta")) {
    const std::string porta = r.String("Mensageria", "Porta", "");
    if (const std::string why = PortaProblem(porta); !why.empty()) r.Refuse("Mensageria", "Porta", porta, why);
    else s.porta = StrToInt(porta);
  }
  s.usuario = r.String("Mensageria", "Usuario", def.usuario);
  s.senha = r.Secret(kBrokerPassword);
  for (const std::string& id : SplitText(',', r.String("Mensageria", "RouterIDs", "")))
    if (!Trim(id).empty()) s.routerIds.push_back(Trim(id));
  s.maxSemRota = r.Range("Mensageria", "MaxSemRota", def.maxSemRota, 1, 10'000'000);
  s.maxMensagensParciais = r.Range("Mensageria", "MaxMensagensParciais", def.maxMensagensParciais, 1, 1'000'000);
  s.maxTabelaMiB = r.Range("Mensageria", "MaxTabelaMiB", def.maxTabelaMiB, 1, 4096);
  s.maxSaidaMiB = r.Range("Mensageria", "MaxSaidaMiB", def.maxSaidaMiB, 1, 65536);
  s.maxHandlers = r.Range("Servidor", "MaxHandlers", def.maxHandlers, 1, 1 << 20);
  s.stopTimeoutSeconds = r.Range("Servidor", "StopTimeoutSeconds", def.stopTimeoutSeconds, 1, 86400);
  s.maxVerificacoesSenha = r.Range("Servidor", "MaxVerificacoesSenha", def.maxVerificacoesSenha, 1, 1024);
  s.maxEspera = r.Range("Servidor", "MaxEspera", def.maxEspera, 1, 10'000'000);
  s.maxEsperaPorRemetente = r.Range("Servidor", "MaxEsperaPorRemetente", def.maxEsperaPorRemetente, 1, 10'000'000);
  s.maxHandlersPorRemetente =
      r.Range("Servidor", "MaxHandlersPorRemetente", def.maxHandlersPorRemetente, 0, 1 << 20);
  s.anexosMaxArquivoMiB = r.Range("Anexos", "MaxArquivoMiB", def.anexosMaxArquivoMiB, 1, 4096);
  s.anexosConnectTimeoutSeconds =
      r.Range("Anexos", "ConnectTimeoutSeconds", def.anexosConnectTimeoutSeconds, 1, 3600);
  s.anexosStallTimeoutSeconds = r.Range("Anexos", "StallTimeoutSeconds", def.anexosStallTimeoutSeconds, 1, 3600);
  s.anexosFactoryLogin = r.Secret(kFactoryLogin);
  for (const std::string& nome : SplitText(',', r.String("SuporteRemoto", "Remetentes", "")))
    if (!Trim(nome).empty()) s.suporteRemetentes.push_back(Trim(nome));
  s.suporteComandos = r.Bool("SuporteRemoto", "Comandos", def.suporteComandos);
  s.suporteTempoLimiteSegundos =
      r.Range("SuporteRemoto", "TempoLimiteSegundos", def.suporteTempoLimiteSegundos, 1, 86400);
  s.suporteMaxLinhas = r.Range("SuporteRemoto", "MaxLinhas", def.suporteMaxLinhas, 1, 100'000'000);
  s.suporteMaxMiB = r.Range("SuporteRemoto", "MaxMiB", def.suporteMaxMiB, 1, 4096);
  s.suporteUsuario = Trim(r.String("SuporteRemoto", "Usuario", ""));
  s.suporteSenha = r.Secret(kSupportPassword);
  s.frameworkChaveEmbaralhamento = Trim(r.String("Framework", "ChaveEmbaralhamento", ""));
  return s;
}

std::string Refusal(const std::string& iniPath, const std::vector<std::string>& refusals) {
  std::string why;
  for (const std::string& r : refusals) why += (why.empty() ? "" : "; ") + r;
  return "arquivo de configuração inválido: " + iniPath + ": " + why;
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

std::string PortaProblem(std::string_view text) {
  const std::optional<int> v = TryStrToInt(text);
  return v && *v >= 1 && *v <= 65535 ? std::string() : "não é uma porta de 1 a 65535";
}

std::string ServerProblem(std::string_view text) {
  std::string host = Trim(text);
  if (host.empty()) return {};  // the connection test names it
  if (const size_t comma = host.rfind(','); comma != std::string::npos) {
    if (!PortaProblem(Trim(std::string_view(host).substr(comma + 1))).empty())
      return "não tem uma porta de 1 a 65535 depois da vírgula";
    host.resize(comma);
  }
  host = Trim(std::string_view(host).substr(0, host.find('\\')));
  return host.empty() ? "não tem o nome do servidor" : std::string();
}

ServerSettings LoadSettings(const std::string& iniPath, const std::string& keyPath,
                            std::vector<std::string>* warnings) {
  const IniFile ini = OpenSettings(iniPath);
  SecretStore keys(iniPath, keyPath);
  Notes notes;
  ServerSettings s = ReadAll(ini, keys, notes, false);
  if (!notes.refusals.empty()) throw InvalidSettingsFile(Refusal(iniPath, notes.refusals));
  if (warnings) {
    if (!ini.Exists())
      notes.warnings.push_back("arquivo de configuração " + iniPath + ": não existe; valem os padrões");
    *warnings = std::move(notes.warnings);
  }
  return s;
}

SettingsRead ReadSettingsForEditing(const std::string& iniPath, const std::string& keyPath) {
  SettingsRead r;
  try {
    const IniFile ini = OpenSettings(iniPath);
    SecretStore keys(iniPath, keyPath);
    Notes notes;
    r.settings = ReadAll(ini, keys, notes, true);
    r.problems = std::move(notes.problems);
    if (!notes.refusals.empty()) r.problems.push_back(Refusal(iniPath, notes.refusals));
    r.warnings = std::move(notes.warnings);
    r.badValues = std::move(notes.badValues);
    r.lostSecrets = std::move(notes.lostSecrets);
  } catch (const std::runtime_error& e) {
    r = {};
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
