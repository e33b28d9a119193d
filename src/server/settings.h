#pragma once
// The server's settings file.
//
// [BancoSql]   DriverName, DataBase, Server, User, Password, ConexoesOciosas
// [Mensageria] Endereco, Porta, Usuario, Senha, RouterIDs, MaxSemRota, MaxMensagensParciais,
//              MaxTabelaMiB, MaxSaidaMiB
// [Servidor]   MaxHandlers, StopTimeoutSeconds, MaxVerificacoesSenha, MaxEspera,
//              MaxEsperaPorRemetente, MaxHandlersPorRemetente
// [Anexos]     MaxArquivoMiB, ConnectTimeoutSeconds, StallTimeoutSeconds, FactoryLogin
// [SuporteRemoto] Remetentes, Comandos, TempoLimiteSegundos, MaxLinhas, MaxMiB, Usuario, Senha
//
// Passwords at rest. [BancoSql] Password, [Mensageria] Senha, the
// factory-server login [Anexos] FactoryLogin and [SuporteRemoto] Senha are
// stored as
//
//   Password=protegido:<Base64 of nonce | ciphertext | tag>
//
// AES-256-GCM with a random 12-byte nonce per value and a 16-byte tag; the
// additional authenticated data is "VYNConnectServer settings" NUL section
// NUL key (names in lower case), so a value copied onto another key does not
// decrypt. The 256-bit machine key lives in a file of its own, by default
// beside the settings file with the same name and the extension ".key"
// (/etc/vyn/VYNConnectServer.ini -> /etc/vyn/VYNConnectServer.key), holding
// the key in Base64 on one line. It is created on the first save that needs
// it, mode 0600 (when root creates it beside an existing settings file it
// gets that file's owner, so the service account can read it). A key file
// that other users can read, or one that does not hold exactly 32 bytes, is
// refused and never replaced.
//
// An empty password is stored empty. A value without the "protegido:" prefix
// is a password in the clear (files from the Windows hosts, or typed by
// hand): it is read as it stands and protected by the next SaveSettings or
// ProtectSettingsFile, which change only those lines.
//
// No error text ever carries a password, clear or protected. The protection
// itself (and DefaultKeyFilePath, RemoveStaleKeyFiles) is core/protected_value.h.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/protected_value.h"

namespace vyn {

struct ServerSettings {
  // [BancoSql]
  std::string driverName = "MSSQL";
  std::string dataBase = "JUV";
  std::string server = "LOCALHOST\\SQLEXPRESS";
  std::string user = "sa";
  std::string password;
  // Idle connections each plant keeps past their expiry (0..1,048,576; at
  // most MaxHandlers are kept).
  int conexoesOciosas = 8;
  // [Mensageria]
  std::string endereco;
  int porta = 1883;  // broker port; local runs and tests use a private broker
  std::string usuario = "vyn_mensageria";
  std::string senha;
  // RouterIDs: the client IDs the plant's router publishes under, separated
  // by commas. Empty: router messages are taken from any peer (warned at start).
  std::vector<std::string> routerIds;
  int maxSemRota = 10000;  // messages waiting for a route, at most (1..10,000,000)
  // Received messages held unfinished (waiting for their last chunk), at most
  // (1..1,000,000); the least recently active go first beyond it.
  int maxMensagensParciais = 1000;
  // The largest table a dataset text may inflate to, in MiB (1..4096).
  int maxTabelaMiB = 64;
  // Bytes waiting to be written to the broker, in all the plants' queues,
  // in MiB (1..65536); past it the senders whose answers fill them are held.
  int maxSaidaMiB = 16;
  // [Servidor]
  int maxHandlers = 64;          // handlers running at once; more wait in a queue
  int stopTimeoutSeconds = 30;   // how long the stop action waits for running work
  int maxVerificacoesSenha = 2;  // password hashes at once, on a pool of their own (1..1024)
  int maxEspera = 10000;            // messages waiting for a handler, in all (1..10,000,000)
  int maxEsperaPorRemetente = 500;  // and of one sender (1..10,000,000); the oldest go first
  // Handlers of one sender running at once (0..1,048,576; 0: the number of
  // cores), so a flood leaves the other slots to the others.
  int maxHandlersPorRemetente = 0;
  // [Anexos]
  int anexosMaxArquivoMiB = 100;          // a larger attachment file is not delivered (1..4096)
  int anexosConnectTimeoutSeconds = 15;   // FTP and factory server: to connect and log in (1..3600)
  int anexosStallTimeoutSeconds = 60;     // and without a byte or an answer (1..3600)
  std::string anexosFactoryLogin;         // the factory-server account's login; a secret
  // [SuporteRemoto] "sup.remoto" runs SQL that a message carries, so only
  // for the instance names listed (comma-separated; empty: for nobody).
  std::vector<std::string> suporteRemetentes;
  bool suporteComandos = false;         // also statements that write (1), not only reads
  int suporteTempoLimiteSegundos = 60;  // each statement at most (1..86400)
  int suporteMaxLinhas = 100000;        // rows of a result at most (1..100,000,000)
  int suporteMaxMiB = 256;              // and its size (1..4096)
  // The plant database's login for remote support (a read-only one is
  // best); empty: the plant's own login.
  std::string suporteUsuario;
  std::string suporteSenha;
  // [Framework] The 50 letters that scramble the framework's connection
  // passwords; empty: the built-in key. Obfuscation, not a secret.
  std::string frameworkChaveEmbaralhamento;

  bool operator==(const ServerSettings&) const = default;
};

// A file that is no settings file (empty, not text, without a section, a
// broken section header): "arquivo de configuração inválido: <file>:
// <why>". Every function here throws it for such a file and writes nothing;
// LoadSettings also for a value a start refuses.
class InvalidSettingsFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the settings; absent keys take their defaults, and a missing file
// gives them all. What the file holds but cannot be taken is told in
// `warnings` (when given), one line each, "arquivo de configuração <file>:
// " and where, with the value used instead: a number that is no number or
// out of its range (MaxHandlers and StopTimeoutSeconds from 1, ...), a
// Comandos that is no integer, a missing [BancoSql] or [Mensageria], and
// what IniFile::Warnings notes; also a missing file.
//
// Every section and key is checked against those read here: an unknown
// one is warned of with the known one nearest to it ("[Mensageria] Prota:
// chave desconhecida, ignorada (Porta?)"; accents, case, blanks aside, and
// the window's labels: "Servidor" is Server), a key given twice too (the
// first is read). A ConexoesOciosas above MaxHandlers is warned of.
//
// Where a default would take the plant somewhere else the file is refused
// as InvalidSettingsFile ("...: [Mensageria] Porta: \"abc\" não é uma porta
// de 1 a 65535"): a Porta that is no port (PortaProblem), a [BancoSql]
// Server that names no server or port (ServerProblem), a DriverName other
// than MSSQL or PG; a key of the connection ([BancoSql] DriverName,
// DataBase, Server, User, Password; [Mensageria] Endereco, Porta, Usuario,
// Senha) that is missing while a misspelling of it stands in its section,
// or given twice with two values (also in a repeated section); a missing
// [BancoSql] or [Mensageria] while a misspelling of it stands in the file.
// Messages name keys and lines, never a value of a password.
//
// Throws InvalidSettingsFile, and std::runtime_error when the file exists
// but cannot be read, and when a protected value cannot be decrypted (key
// file missing or wrong, value damaged); that message names the key.
// keyPath empty: DefaultKeyFilePath(iniPath).
ServerSettings LoadSettings(const std::string& iniPath, const std::string& keyPath = {},
                            std::vector<std::string>* warnings = nullptr);

// Why a start refuses the text as [Mensageria] Porta ("não é uma porta de 1
// a 65535"), or as [BancoSql] Server (a port after the comma that is none,
// no host before it or before the "\\instance", a "host:port"); empty when
// it takes it. An
// empty Server is taken here: the connection test names it.
std::string PortaProblem(std::string_view text);
std::string ServerProblem(std::string_view text);

struct SettingsKeyText {
  std::string section, key;
  std::string text;  // the value as the file holds it
};

// What could be read, for an editor: a password that cannot be decrypted is
// left empty, a value a start refuses takes its default, and a file that
// cannot be read or is no settings file gives the defaults; `problems` says
// why, one text each, and is empty when the settings were read whole. Never
// throws for the file's content.
struct SettingsRead {
  ServerSettings settings;
  std::vector<std::string> problems;
  std::vector<std::string> warnings;  // as LoadSettings tells them (a missing file aside)
  // The values not taken (warned or refused), as the file holds them.
  std::vector<SettingsKeyText> badValues;
  // The protected values that could not be decrypted (no text).
  std::vector<SettingsKeyText> lostSecrets;
};
SettingsRead ReadSettingsForEditing(const std::string& iniPath, const std::string& keyPath = {});

// Writes the settings the file holds and those that differ from their
// defaults (a key the file lacks, left at its default, stays out),
// passwords protected, keeping the rest of the file (comments, unknown
// keys, order). A protected value that already holds the
// same password is left as it is, so saving unchanged settings does not
// rewrite the file. Creates the key file when a password needs it. Throws
// std::runtime_error on failure.
void SaveSettings(const std::string& iniPath, const ServerSettings& settings,
                  const std::string& keyPath = {});

// Writes only the settings that differ between `before` (what an editor
// read) and `after`, so a value it could not read is never written over.
// Otherwise as SaveSettings.
void SaveSettingsChanges(const std::string& iniPath, const ServerSettings& before, const ServerSettings& after,
                         const std::string& keyPath = {});

// True when a password stands in the clear in the file. Throws as LoadSettings
// for an unreadable or invalid file.
bool SettingsNeedProtection(const std::string& iniPath);

// Protects the passwords found in the clear, changing nothing else in the
// file. Returns whether the file was rewritten. Throws std::runtime_error on
// failure.
bool ProtectSettingsFile(const std::string& iniPath, const std::string& keyPath = {});

}  // namespace vyn
