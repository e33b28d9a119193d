/*
 * Exercises the loading, checking, protecting and saving of the server's INI settings file and of
 * the key file that guards its passwords. The cases write bytes to a file in a fresh temporary
 * folder, call the settings functions on it, and compare the values, the exact Portuguese warnings
 * or refusals, and what is left on disk. Loading throws on a file it refuses, while reading for
 * the editor hands the same messages back as problems beside what could be read, so many cases run
 * both on the same bytes. Saves are checked by loading the result again and by comparing text,
 * since lines, encoding and permissions must survive them. Large tables drive one loop over many
 * keys, and their expected line numbers depend on the layout the text helper builds.
 */
#include "server/settings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/regional.h"
#include "server/server_setup.h"
#include "server/unwritable_folder.h"
#include "support/fixtures.h"
#include "support/invalid_settings.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;

// Gives each test its own folder with a settings path and the key path that goes with it by
// default. Neither file exists at first, so a test that needs one writes it or lets a save make
// it, and a test can prove that nothing was written.
class SettingsTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X's inside the buffer it is given, so the template must be a string
  // of its own that can be changed, and the folder's name is read from it afterwards.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "settings_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ini_ = PathOf("VYNConnectServer.ini");
    key_ = PathOf("VYNConnectServer.key");
  }
  // The error_code overload keeps a failed clean-up from throwing out of the fixture and hiding
  // the result of the test itself.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  std::string PathOf(const std::string& name) const { return (dir_ / name).string(); }

  // Binary mode writes the bytes as given, which the CRLF and Windows-1252 cases need. Truncating
  // an existing file leaves its permissions alone, so tests that care about the mode set it after
  // this call. The stream is a temporary, closed at the end of the statement, so the next read
  // sees the whole content.
  static void Put(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Returns the bytes untranslated, so that two results can be compared exactly. A file that does
  // not exist reads as an empty string, the same as an empty one, so tests that must tell them
  // apart ask fs::exists.
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Drops one carriage return at the end of a line, so CRLF and LF files compare alike:
  // "a\r\n\r\nb" gives "a", "" and "b". A newline at the very end adds no empty line. Tests about
  // the line ends themselves compare the raw text instead.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  // Masks off the file type, so a regular file's 0100640 becomes 0640. A failed stat is reported
  // and then gives 0, because the structure starts zeroed.
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  }
  // The stored value of a key, as the file holds it.
  static std::string RawValue(const std::string& text, const std::string& key) {
    // Takes the first line that starts with the key in this exact case, whatever its section, so
    // it suits keys whose name occurs once in the file. "<absent>" keeps a missing key apart from
    // one written with nothing after the "=", which gives an empty string.
    for (const auto& line : Lines(text))
      if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "<absent>";
  }
  // Expects LoadSettings to fail with a message that names the key and
  // carries none of the given secrets.
  void ExpectLoadError(const std::string& keyName, const std::vector<std::string>& secrets,
                       const std::string& keyPath = {}) {
    // Only a std::runtime_error is examined; another exception type passes through and fails the
    // test. Looking for the secrets in the message matters because such messages are meant to be
    // shown, and a stored value quoted in one would be exposed there.
    try {
      LoadSettings(ini_, keyPath);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(keyName), std::string::npos) << what;
      for (const auto& s : secrets) EXPECT_EQ(what.find(s), std::string::npos) << what;
    }
  }

  fs::path dir_;
  std::string ini_;
  // Where the key lands when a call is given no key path. Tests use its absence to show that an
  // operation needed no key, or that the key went elsewhere.
  std::string key_;
};

// Settings with both passwords set, so saving them needs a key, and with each assigned value off
// its default, so that a save writes it. The test of the order of a new file lists exactly these
// keys: another field assigned here must be added there too.
ServerSettings Sample() {
  ServerSettings s;
  s.driverName = "PG";
  s.dataBase = "fabrica";
  s.server = "10.0.0.5,5432";
  s.user = "vyn";
  s.password = "db-secret-1";
  s.endereco = "broker.local";
  s.porta = 18830;
  s.usuario = "mq";
  s.senha = "mq-secret-2";
  s.maxHandlers = 8;
  s.stopTimeoutSeconds = 5;
  return s;
}

// Also pins the defaults that the later tables repeat. Neither loading nor asking whether
// protection is needed may create the settings file or the key.
TEST_F(SettingsTest, MissingFileGivesDefaultsAndWritesNothing) {
  const ServerSettings s = LoadSettings(ini_);
  EXPECT_EQ(s.driverName, "MSSQL");
  EXPECT_EQ(s.dataBase, "JUV");
  EXPECT_EQ(s.server, "LOCALHOST\\SQLEXPRESS");
  EXPECT_EQ(s.user, "sa");
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.endereco, "");
  EXPECT_EQ(s.porta, 1883);
  EXPECT_EQ(s.usuario, "vyn_mensageria");
  EXPECT_EQ(s.senha, "");
  EXPECT_EQ(s.maxHandlers, 64);
  EXPECT_EQ(s.stopTimeoutSeconds, 30);
  EXPECT_FALSE(SettingsNeedProtection(ini_));
  EXPECT_FALSE(fs::exists(ini_));
  EXPECT_FALSE(fs::exists(key_));
}

// DataBase=JUV and MaxHandlers=64 are defaults, yet stay because the file already held them. A new
// key goes to the end of its section, as Server does below DataBase, and a section the file lacks
// is added at the end after a blank line, as [Mensageria] and [SuporteRemoto] are.
TEST_F(SettingsTest, ASaveAddsOnlyKeysOffTheirDefaultsAndKeepsTheOnesTheFileHeld) {
  ServerSettings s;
  SaveSettings(ini_, s);
  EXPECT_FALSE(fs::exists(ini_)) << "defaults alone write nothing";
  Put(ini_, "[BancoSql]\r\nDataBase=JUV\r\n[Servidor]\r\nMaxHandlers=64\r\n");
  s.server = "SRV";
  s.maxSemRota = 50;
  s.suporteComandos = true;
  SaveSettings(ini_, s);
  EXPECT_EQ(Lines(Get(ini_)), (std::vector<std::string>{"[BancoSql]", "DataBase=JUV", "Server=SRV", "[Servidor]",
                                                          "MaxHandlers=64", "", "[Mensageria]", "MaxSemRota=50", "",
                                                          "[SuporteRemoto]", "Comandos=1"}));
  EXPECT_EQ(LoadSettings(ini_), s);
}

// Blanks around the "=" and at the ends of a value are dropped, so "  operador  " is read as
// "operador", while quotes keep the blanks inside them. Senha is left out and so stays at its
// empty default.
TEST_F(SettingsTest, ReadsValuesWithNamesInAnyCase) {
  Put(ini_,
      "[bancosql]\r\n"
      "drivername = PG\r\n"
      "DATABASE=fabrica\r\n"
      "Server=SRV\\INST\r\n"
      "User=  operador  \r\n"
      "Password=\" a b \"\r\n"
      "[MENSAGERIA]\r\n"
      "Endereco=mq.local\r\n"
      "Porta=2883\r\n"
      "Usuario=u\r\n"
      "[Servidor]\r\n"
      "MaxHandlers=3\r\n"
      "StopTimeoutSeconds=7\r\n"
      "maxverificacoessenha=5\r\n");
  const ServerSettings s = LoadSettings(ini_);
  EXPECT_EQ(s.driverName, "PG");
  EXPECT_EQ(s.dataBase, "fabrica");
  EXPECT_EQ(s.server, "SRV\\INST");
  EXPECT_EQ(s.user, "operador");
  EXPECT_EQ(s.password, " a b ");
  EXPECT_EQ(s.endereco, "mq.local");
  EXPECT_EQ(s.porta, 2883);
  EXPECT_EQ(s.usuario, "u");
  EXPECT_EQ(s.senha, "");
  EXPECT_EQ(s.maxHandlers, 3);
  EXPECT_EQ(s.stopTimeoutSeconds, 7);
  EXPECT_EQ(s.maxVerificacoesSenha, 5);
  EXPECT_EQ(LoadSettings(ini_ + ".none").maxVerificacoesSenha, 2);
}

// A file with [BancoSql] and [Mensageria] (so that no section is missing)
// and `line` in `section`.
std::string FileWith(const std::string& section, const std::string& line) {
  std::string text;
  bool placed = false;
  for (const std::string s : {"BancoSql", "Mensageria"}) {
    text += "[" + s + "]\n";
    if (s == section) {
      text += line + "\n";
      placed = true;
    }
  }
  if (!placed) text += "[" + section + "]\n" + line + "\n";
  return text;
}

// One row of the numeric table. The pointer to member lets a single loop read whichever field the
// row is about, and both bounds are themselves accepted values.
struct NumericKey {
  const char* section;
  const char* key;
  int ServerSettings::*field;
  int def, low, high;
};

// The defaults and ranges are written out here rather than taken from the code under test, so a
// change to either must be made in both places. 1 << 20 is 1048576. Two keys accept 0,
// ConexoesOciosas and MaxHandlersPorRemetente; the others start at 1.
const NumericKey kNumericKeys[] = {
    {"BancoSql", "ConexoesOciosas", &ServerSettings::conexoesOciosas, 8, 0, 1 << 20},
    {"Mensageria", "MaxSemRota", &ServerSettings::maxSemRota, 10000, 1, 10'000'000},
    {"Mensageria", "MaxMensagensParciais", &ServerSettings::maxMensagensParciais, 1000, 1, 1'000'000},
    {"Mensageria", "MaxTabelaMiB", &ServerSettings::maxTabelaMiB, 64, 1, 4096},
    {"Mensageria", "MaxSaidaMiB", &ServerSettings::maxSaidaMiB, 16, 1, 65536},
    {"Servidor", "MaxHandlers", &ServerSettings::maxHandlers, 64, 1, 1 << 20},
    {"Servidor", "StopTimeoutSeconds", &ServerSettings::stopTimeoutSeconds, 30, 1, 86400},
    {"Servidor", "MaxVerificacoesSenha", &ServerSettings::maxVerificacoesSenha, 2, 1, 1024},
    {"Servidor", "MaxEspera", &ServerSettings::maxEspera, 10000, 1, 10'000'000},
    {"Servidor", "MaxEsperaPorRemetente", &ServerSettings::maxEsperaPorRemetente, 500, 1, 10'000'000},
    {"Servidor", "MaxHandlersPorRemetente", &ServerSettings::maxHandlersPorRemetente, 0, 0, 1 << 20},
    {"Anexos", "MaxArquivoMiB", &ServerSettings::anexosMaxArquivoMiB, 100, 1, 4096},
    {"Anexos", "ConnectTimeoutSeconds", &ServerSettings::anexosConnectTimeoutSeconds, 15, 1, 3600},
    {"Anexos", "StallTimeoutSeconds", &ServerSettings::anexosStallTimeoutSeconds, 60, 1, 3600},
    {"SuporteRemoto", "TempoLimiteSegundos", &ServerSettings::suporteTempoLimiteSegundos, 60, 1, 86400},
    {"SuporteRemoto", "MaxLinhas", &ServerSettings::suporteMaxLinhas, 100000, 1, 100'000'000},
    {"SuporteRemoto", "MaxMiB", &ServerSettings::suporteMaxMiB, 256, 1, 4096},
};

// Every numeric key: a text that is no number, or a number out of its
// range, takes the default with one warning naming the section, the key,
// the text and the value used; its bounds themselves are taken silently.
TEST_F(SettingsTest, ABadNumberTakesTheDefaultWithOneWarningNamingIt) {
  for (const NumericKey& k : kNumericKeys) {
    SCOPED_TRACE(std::string(k.section) + " " + k.key);
    // Widened before the arithmetic, so that one step past a bound cannot overflow an int. For
    // ConexoesOciosas, from 0 to 1048576, the two texts are "-1" and "1048577".
    const std::string below = std::to_string(static_cast<long long>(k.low) - 1);
    const std::string above = std::to_string(static_cast<long long>(k.high) + 1);
    // Besides the values just outside the range, these are texts a lenient parser would partly
    // accept: "4x", "1.5" and "1 000" begin with a valid number, and "0x10" is hexadecimal. The
    // last has twenty digits and does not fit in 64 bits, so overflow too must count as no number.
    for (const std::string& text : {std::string("abc"), std::string(""), std::string("4x"), std::string("1.5"),
                                   std::string("0x10"), std::string("1 000"), below, above,
                                   std::string("99999999999999999999")}) {
      SCOPED_TRACE("\"" + text + "\"");
      Put(ini_, FileWith(k.section, std::string(k.key) + "=" + text));
      std::vector<std::string> warnings;
      const ServerSettings s = LoadSettings(ini_, {}, &warnings);
      EXPECT_EQ(s.*k.field, k.def);
      EXPECT_EQ(warnings, std::vector<std::string>{"arquivo de configuração " + ini_ + ": [" + k.section + "] " +
                                                   k.key + ": \"" + text + "\" não é um número de " +
                                                   std::to_string(k.low) + " a " + std::to_string(k.high) +
                                                   "; usado " + std::to_string(k.def)});
      // The editor hears the same, and what the file holds.
      const SettingsRead r = ReadSettingsForEditing(ini_);
      // A bad number is no reason to refuse the file, so it appears among the warnings and not the
      // problems. badValues keeps the original text, which the loaded settings can no longer show
      // because the default has taken its place.
      EXPECT_TRUE(r.problems.empty());
      EXPECT_EQ(r.warnings, warnings);
      ASSERT_EQ(r.badValues.size(), 1u);
      EXPECT_EQ(r.badValues[0].section, k.section);
      EXPECT_EQ(r.badValues[0].key, k.key);
      EXPECT_EQ(r.badValues[0].text, text);
    }
    // Both ends of the range must be read as they are. The upper bound of ConexoesOciosas,
    // 1048576, exceeds the 64 handlers a file without MaxHandlers gets, so that row alone expects
    // a warning, though the field still holds 1048576.
    for (const int v : {k.low, k.high}) {
      Put(ini_, FileWith(k.section, std::string(k.key) + "=" + std::to_string(v)));
      std::vector<std::string> warnings;
      EXPECT_EQ(LoadSettings(ini_, {}, &warnings).*k.field, v);
      // More idle connections than handlers is told, though taken.
      if (std::string(k.key) == "ConexoesOciosas" && v > 64)
        EXPECT_EQ(warnings, std::vector<std::string>{"arquivo de configuração " + ini_ + ": [BancoSql] ConexoesOciosas: " +
                                                     std::to_string(v) + " é mais que [Servidor] MaxHandlers (64); "
                                                     "valem 64"});
      else
        EXPECT_TRUE(warnings.empty()) << warnings[0];
    }
  }
}

// Any whole number is taken as a switch, with 0 off and the rest on, so "2" and "-1" give true
// without a warning. Words such as "sim" and "true" are not numbers and leave commands off, which
// is the default.
TEST_F(SettingsTest, ACommandsSwitchThatIsNoNumberTakesTheDefaultWithOneWarning) {
  struct Case {
    std::string text;
    bool comandos;
    bool warned;
  };
  const Case cases[] = {{"0", false, false}, {"1", true, false},     {"2", true, false},  {"-1", true, false},
                        {"talvez", false, true}, {"sim", false, true}, {"true", false, true}, {"", false, true},
                        {"1x", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.text + "\"");
    Put(ini_, FileWith("SuporteRemoto", "Comandos=" + c.text));
    std::vector<std::string> warnings;
    EXPECT_EQ(LoadSettings(ini_, {}, &warnings).suporteComandos, c.comandos);
    if (c.warned)
      EXPECT_EQ(warnings, std::vector<std::string>{"arquivo de configuração " + ini_ + ": [SuporteRemoto] Comandos: \"" +
                                                   c.text + "\" não é 0 nem 1; usado 0"});
    else
      EXPECT_TRUE(warnings.empty()) << warnings[0];
  }
}

// The broker's port and the database's server: a default or a guess in
// their place would connect the plant somewhere else, so the file is
// refused as a broken one; the editor shows what the file holds.
TEST_F(SettingsTest, APortOrServerThatNamesNoneIsRefused) {
  struct Case {
    const char* section;
    const char* key;
    std::string text;
    std::string why;  // empty: taken
  };
  const std::string porta = "não é uma porta de 1 a 65535";
  const std::string semPorta = "não tem uma porta de 1 a 65535 depois da vírgula";
  const std::string semHost = "não tem o nome do servidor";
  // In a Server text the port follows a comma and an instance follows a backslash, and either
  // needs a host before it. A single colon in the host is refused with a hint: "db:x" gets the
  // general form, while a host followed by a numeric port gets its own text rewritten with a
  // comma. The hosts with several colons, written as IPv6 addresses are, pass. An empty Server is
  // accepted too.
  const Case cases[] = {
      {"Mensageria", "Porta", "abc", porta},        {"Mensageria", "Porta", "0", porta},
      {"Mensageria", "Porta", "70000", porta},      {"Mensageria", "Porta", "65536", porta},
      {"Mensageria", "Porta", "-1", porta},         {"Mensageria", "Porta", "", porta},
      {"Mensageria", "Porta", "1883x", porta},      {"Mensageria", "Porta", "1", ""},
      {"Mensageria", "Porta", "65535", ""},         {"Mensageria", "Porta", "\"8883\"", ""},
      {"BancoSql", "Server", "db,abc", semPorta},   {"BancoSql", "Server", "db,0", semPorta},
      {"BancoSql", "Server", "db,", semPorta},      {"BancoSql", "Server", "db\\INST,99999", semPorta},
      {"BancoSql", "Server", ",1433", semHost},     {"BancoSql", "Server", "\\SQLEXPRESS", semHost},
      {"BancoSql", "Server", " , 1433", semHost},   {"BancoSql", "Server", "db", ""},
      {"BancoSql", "Server", "db , 1433", ""},      {"BancoSql", "Server", "db\\INST", ""},
      {"BancoSql", "Server", "db\\INST,1433", ""}, {"BancoSql", "Server", "LOCALHOST\\SQLEXPRESS", ""},
      {"BancoSql", "Server", "", ""},
      // "host:port" as other clients write it: retried for ever otherwise.
      {"BancoSql", "Server", "127.0.0.1:5432", "tem \":\"; a porta vem depois de uma vírgula (127.0.0.1,5432)"},
      {"BancoSql", "Server", "db:x,1433", "tem \":\"; a porta vem depois de uma vírgula (servidor,porta)"},
      {"BancoSql", "Server", "::1,5432", ""},
      {"BancoSql", "Server", "fe80::1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.text);
    Put(ini_, FileWith(c.section, std::string(c.key) + "=" + c.text));
    // Repeats what reading does to a value, because the messages quote the text after that step.
    // Quotes around the whole are removed, so "\"8883\"" becomes 8883, and otherwise the outer
    // blanks go, so " , 1433" is quoted as ", 1433".
    const std::string unquoted = c.text.size() > 1 && c.text.front() == '"' ? c.text.substr(1, c.text.size() - 2)
                                                                            : Trim(c.text);
    if (c.why.empty()) {
      std::vector<std::string> warnings;
      const ServerSettings s = LoadSettings(ini_, {}, &warnings);
      EXPECT_TRUE(warnings.empty()) << warnings[0];
      if (std::string(c.key) == "Porta") EXPECT_EQ(s.porta, std::stoi(unquoted));
      else EXPECT_EQ(s.server, unquoted);
      EXPECT_TRUE(ReadSettingsForEditing(ini_).problems.empty());
      continue;
    }
    const std::string message = "arquivo de configuração inválido: " + ini_ + ": [" + c.section + "] " + c.key +
                                ": \"" + unquoted + "\" " + c.why;
    try {
      LoadSettings(ini_);
      ADD_FAILURE() << "taken";
    } catch (const InvalidSettingsFile& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
    // The editor must still open a refused file, so it receives the refusal as its one problem and
    // the bad text in badValues. The port reads as 1883 in all these rows: either Porta was the
    // bad key, or the file did not give one.
    const SettingsRead r = ReadSettingsForEditing(ini_);
    EXPECT_EQ(r.problems, std::vector<std::string>{message});
    ASSERT_EQ(r.badValues.size(), 1u);
    EXPECT_EQ(r.badValues[0].text, unquoted);
    EXPECT_EQ(r.settings.porta, 1883);
  }
  // A driver the data access has no dialect for: told at start, not at
  // every retry for ever.
  for (const std::string driver : {"Postgres", "MySQL", "", "SQLServer"}) {
    SCOPED_TRACE("DriverName=" + driver);
    Put(ini_, FileWith("BancoSql", "DriverName=" + driver));
    try {
      LoadSettings(ini_);
      ADD_FAILURE() << "taken";
    } catch (const InvalidSettingsFile& e) {
      EXPECT_EQ(std::string(e.what()), "arquivo de configuração inválido: " + ini_ + ": [BancoSql] DriverName: \"" +
                                           driver + "\" não é MSSQL nem PG");
    }
    // The editor gets the driver text as the file holds it, not the default, so the person sees
    // what has to be corrected.
    EXPECT_EQ(ReadSettingsForEditing(ini_).settings.driverName, driver);
  }
  // The driver's name is matched in any case and without its outer blanks, but it is kept as
  // written: "pg" stays "pg" and " mssql " becomes "mssql".
  for (const std::string driver : {"MSSQL", "PG", "pg", " mssql "}) {
    Put(ini_, FileWith("BancoSql", "DriverName=" + driver));
    EXPECT_EQ(LoadSettings(ini_).driverName, Trim(driver));
  }
  // Both at once: both named.
  Put(ini_, "[BancoSql]\nServer=db,x\n[Mensageria]\nPorta=abc\n");
  // The inner catch checks the text and throws again, because EXPECT_THROW needs the exception to
  // leave the block and does not give access to its message. The two faults are joined by "; ",
  // here with [BancoSql] before [Mensageria], so one failed start tells the person everything to
  // correct.
  EXPECT_THROW(
      {
        try {
          LoadSettings(ini_);
        } catch (const InvalidSettingsFile& e) {
          EXPECT_EQ(std::string(e.what()), "arquivo de configuração inválido: " + ini_ + ": [BancoSql] Server: \"db,x\" " +
                                               semPorta + "; [Mensageria] Porta: \"abc\" " + porta);
          throw;
        }
      },
      InvalidSettingsFile);
}

// Every key of every section, misspelt and given twice, in one table. A
// misspelling is warned of with the key it is nearest to; a doubled key
// too, the first read. Where the key is one of the connection, its default
// would take the plant elsewhere: missing beside its misspelling, or
// doubled with two values, the file is refused as a broken one.
TEST_F(SettingsTest, AMisspeltOrDoubledKeyIsToldAndOneOfTheConnectionRefused) {
  // `value` is the one expected to be read and must differ from the default; `other` only has to
  // differ from `value` and may be the default, as "sa" is for User. `def` matters for connection
  // keys alone, since only their refusal names the default.
  struct Case {
    const char* section;
    const char* key;
    const char* misspelt;
    const char* value;   // taken
    const char* other;   // a second value
    bool connection;
    std::string def;     // what a missing key gives, as the refusal names it
  };
  // Some misspellings are real keys of another section: Senha under [BancoSql] belongs to
  // [Mensageria]. The hint must still name the key of the section the line stands in, here
  // Password. Accented forms such as "Usuário" are found as well. A default that is empty is shown
  // as "(vazio)", without quotes.
  const Case cases[] = {
      {"BancoSql", "DriverName", "Driver", "PG", "MSSQL", true, "\"MSSQL\""},
      {"BancoSql", "DataBase", "Banco", "fabrica", "outra", true, "\"JUV\""},
      {"BancoSql", "Server", "Servidor", "127.0.0.1,29999", "127.0.0.1,5432", true, "\"LOCALHOST\\SQLEXPRESS\""},
      {"BancoSql", "User", "Usuario", "vyn", "sa", true, "\"sa\""},
      {"BancoSql", "User", "Usuário", "vyn", "sa", true, "\"sa\""},
      {"BancoSql", "Password", "Senha", "segredo-1", "segredo-2", true, "(vazio)"},
      {"BancoSql", "Password", "Pasword", "segredo-1", "segredo-2", true, "(vazio)"},
      {"BancoSql", "ConexoesOciosas", "ConexoesOciosa", "4", "5", false, ""},
      {"Mensageria", "Endereco", "Endereço", "broker.planta", "outro.broker", true, "(vazio)"},
      {"Mensageria", "Endereco", "Endereso", "broker.planta", "outro.broker", true, "(vazio)"},
      {"Mensageria", "Porta", "Prota", "29998", "21883", true, "\"1883\""},
      {"Mensageria", "Porta", "Port", "29998", "21883", true, "\"1883\""},
      {"Mensageria", "Usuario", "Usuraio", "mq", "mq2", true, "\"vyn_mensageria\""},
      {"Mensageria", "Senha", "Sneha", "segredo-3", "segredo-4", true, "(vazio)"},
      {"Mensageria", "RouterIDs", "RouterID", "ROUTER1", "ROUTER2", false, ""},
      {"Mensageria", "MaxSemRota", "MaxSemRotas", "100", "200", false, ""},
      {"Mensageria", "MaxMensagensParciais", "MaxMensagemParciais", "10", "20", false, ""},
      {"Mensageria", "MaxTabelaMiB", "MaxTabelaMB", "8", "9", false, ""},
      {"Mensageria", "MaxSaidaMiB", "MaxSaídaMiB", "8", "9", false, ""},
      {"Servidor", "MaxHandlers", "MaxHandler", "32", "16", false, ""},
      {"Servidor", "StopTimeoutSeconds", "StopTimeoutSecond", "5", "6", false, ""},
      {"Servidor", "MaxVerificacoesSenha", "MaxVerificaçõesSenha", "3", "4", false, ""},
      {"Servidor", "MaxEspera", "MaxEsperas", "100", "200", false, ""},
      {"Servidor", "MaxEsperaPorRemetente", "MaxEsperaPorRemetentes", "10", "20", false, ""},
      {"Servidor", "MaxHandlersPorRemetente", "MaxHandlerPorRemetente", "2", "3", false, ""},
      {"Anexos", "MaxArquivoMiB", "MaxArquivoMB", "10", "20", false, ""},
      {"Anexos", "ConnectTimeoutSeconds", "ConnectTimeoutSecond", "5", "6", false, ""},
      {"Anexos", "StallTimeoutSeconds", "Stall_Timeout_Seconds", "7", "8", false, ""},
      {"Anexos", "FactoryLogin", "FactoryLgin", "login-1", "login-2", false, ""},
      {"SuporteRemoto", "Remetentes", "Remetente", "A", "B", false, ""},
      {"SuporteRemoto", "Comandos", "Comando", "1", "0", false, ""},
      {"SuporteRemoto", "TempoLimiteSegundos", "TempoLimiteSegundo", "5", "6", false, ""},
      {"SuporteRemoto", "MaxLinhas", "MaxLinha", "10", "20", false, ""},
      {"SuporteRemoto", "MaxMiB", "MaxMB", "10", "20", false, ""},
      {"SuporteRemoto", "Usuario", "Usuário", "leitor", "outro", false, ""},
      {"SuporteRemoto", "Senha", "Password", "segredo-5", "segredo-6", false, ""},
      {"Framework", "ChaveEmbaralhamento", "ChaveEmbaralhamnto", "abc", "def", false, ""},
  };
  const std::string arquivo = "arquivo de configuração " + ini_ + ": ";
  // The values as read, the misspelt key's line or the doubled one aside.
  auto load = [&](const std::string& text, std::vector<std::string>& warnings) {
    // Rewrites the settings file before loading, so the calls do not depend on one another, and
    // any later read of ini_ in the same block sees this text.
    Put(ini_, text);
    return LoadSettings(ini_, {}, &warnings);
  };
  // Returns "taken" when the load succeeds, which matches no expected message, so the caller's
  // comparison fails and shows why. On a refusal it also checks that the editor reports the very
  // same text as its single problem.
  auto refused = [&](const std::string& text) -> std::string {
    Put(ini_, text);
    try {
      LoadSettings(ini_);
    } catch (const InvalidSettingsFile& e) {
      // The editor hears the same refusal.
      const SettingsRead r = ReadSettingsForEditing(ini_);
      EXPECT_EQ(r.problems, std::vector<std::string>{e.what()});
      return e.what();
    }
    return "taken";
  };
  const std::set<std::string> secrets = {"segredo-1", "segredo-2", "segredo-3", "segredo-4", "segredo-5", "segredo-6"};
  // Applied to the warnings; the refusals need no such search, because they are compared with a
  // full expected text that holds no value.
  auto noSecret = [&](const std::vector<std::string>& texts) {
    for (const std::string& t : texts)
      for (const std::string& s : secrets) EXPECT_EQ(t.find(s), std::string::npos) << t;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("[") + c.section + "] " + c.key + " / " + c.misspelt);
    const std::string key = std::string(c.key) + "=" + c.value;
    const std::string mis = std::string(c.misspelt) + "=" + c.value;
    const std::string header = "[" + std::string(c.section) + "]\n";
    const ServerSettings defaults;
    // The settings a correctly spelt key gives, used as the reference below. It must differ from
    // the defaults: otherwise a key that was ignored and one that was read would give equal
    // settings, and the later comparisons would prove nothing.
    const ServerSettings right = [&] {
      std::vector<std::string> w;
      const ServerSettings s = load(FileWith(c.section, key), w);
      EXPECT_TRUE(w.empty()) << w[0];
      EXPECT_NE(s, defaults) << "the value is its default";
      return s;
    }();
    // Misspelt alone.
    const std::string unknown = "[" + std::string(c.section) + "] " + c.misspelt;
    // With the right key absent, a connection key would fall back to its default and lead to
    // another database or broker, so the load is refused and the message names that default. For
    // the other keys the default is harmless enough to go on with a warning.
    if (c.connection) {
      EXPECT_EQ(refused(FileWith(c.section, mis)), "arquivo de configuração inválido: " + ini_ + ": " + unknown +
                                                      ": chave desconhecida (" + c.key + "?); sem " + c.key +
                                                      " valeria o padrão " + c.def);
    } else {
      std::vector<std::string> w;
      EXPECT_EQ(load(FileWith(c.section, mis), w), defaults);
      EXPECT_EQ(w, std::vector<std::string>{arquivo + unknown + ": chave desconhecida, ignorada (" + c.key + "?)"});
      noSecret(w);
    }
    // Misspelt beside the right one: told, and the right one read.
    {
      // Once the right key is there, a misspelling beside it does no harm even for a connection
      // key, so the file is taken and the stray line is only warned of.
      std::vector<std::string> w;
      EXPECT_EQ(load(FileWith(c.section, key + "\n" + mis), w), right);
      EXPECT_EQ(w, std::vector<std::string>{arquivo + unknown + ": chave desconhecida, ignorada (" + c.key + "?)"});
      const SettingsRead r = ReadSettingsForEditing(ini_);
      EXPECT_TRUE(r.problems.empty());
      EXPECT_EQ(r.warnings, w);
    }
    // Twice, as when a line is added at the end of its section: the first
    // is read. The lines are those of FileWith's layout.
    const std::string twice = FileWith(c.section, key + "\n" + std::string(c.key) + "=" + c.value);
    const std::string lines = std::to_string(std::string(c.section) == "BancoSql" ? 2 : std::string(c.section) ==
                                                                                            "Mensageria" ? 3 : 4);
    const std::string next = std::to_string(std::stoi(lines) + 1);
    {
      // Two copies with the same value leave no doubt about what is meant, so this is a warning
      // even for a connection key, and the message contains both line numbers but not the value.
      std::vector<std::string> w;
      EXPECT_EQ(load(twice, w), right);
      EXPECT_EQ(w, std::vector<std::string>{arquivo + "[" + c.section + "] " + c.key + ": repetida na linha " + next +
                                            "; vale a da linha " + lines});
    }
    // Now the copies disagree. A connection key is refused, since nothing shows which one was
    // intended; the others keep the first value and warn as before. Neither message shows the
    // values, because the key may be a password.
    const std::string differ = FileWith(c.section, key + "\n" + std::string(c.key) + "=" + c.other);
    if (c.connection) {
      EXPECT_EQ(refused(differ), "arquivo de configuração inválido: " + ini_ + ": [" + c.section + "] " + c.key +
                                     ": dada nas linhas " + lines + " e " + next + " com valores diferentes");
      // A repeated section is passed over, but not its connection: there
      // too a second value, or the only one, refuses the start.
      EXPECT_EQ(refused(FileWith(c.section, key) + header + std::string(c.key) + "=" + c.other + "\n"),
                "arquivo de configuração inválido: " + ini_ + ": [" + c.section + "] " + c.key + ": dada nas linhas " +
                    lines + " e " + std::to_string(std::stoi(lines) + (std::string(c.section) == "BancoSql" ? 3 : 2)) +
                    " com valores diferentes");
    } else {
      std::vector<std::string> w;
      EXPECT_EQ(load(differ, w), right);
      EXPECT_EQ(w, std::vector<std::string>{arquivo + "[" + c.section + "] " + c.key + ": repetida na linha " + next +
                                            "; vale a da linha " + lines});
      noSecret(w);
    }
  }
}

// What the file format passes over is told, one warning each, naming the
// line or the section: never the value of a key, which may be a password.
TEST_F(SettingsTest, MissingAndRepeatedSectionsAndStrayLinesAreWarnedOfOnceEach) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> warnings;  // after "arquivo de configuração <file>: "
  };
  // Line numbers count every physical line, comments and blanks included. A stray line of several
  // words is cut to the first, so "Server db" is shown as "Server ...", while "Mensageria]" is a
  // single word and is shown whole. A second header that differs only in case, [bancosql], still
  // counts as a repeat.
  const Case cases[] = {
      {"comments and blanks", "; a\n# b\n\n[BancoSql]\n  ; c\n[Mensageria]\n", {}},
      {"no [BancoSql] nor [Mensageria]",
       "[Servidor]\nMaxHandlers=4\n",
       {"falta a seção [BancoSql]; valem os padrões dela", "falta a seção [Mensageria]; valem os padrões dela"}},
      {"no [Mensageria]", "[BancoSql]\nServer=db\n", {"falta a seção [Mensageria]; valem os padrões dela"}},
      {"a section repeated",
       "[BancoSql]\nServer=a\n[Mensageria]\n[bancosql]\nConexoesOciosas=4\n",
       {"linha 4: a seção [bancosql] repete a da linha 1; o que está nela é ignorado"}},
      {"a header without its [",
       "[BancoSql]\nServer=a\nMensageria]\n[Mensageria]\n",
       {"linha 3: \"Mensageria]\" não é chave, seção nem comentário; ignorada"}},
      {"a line without =",
       "[BancoSql]\nServer db\n=valor\n[Mensageria]\n",
       {"linha 2: \"Server ...\" não é chave, seção nem comentário; ignorada",
        "linha 3: um valor sem chave antes do \"=\"; ignorado"}},
      {"keys before any section",
       "Server=x\nPassword=segredo-1\n[BancoSql]\n[Mensageria]\n",
       {"linha 1: a chave Server está antes de qualquer seção; ignorada",
        "linha 2: a chave Password está antes de qualquer seção; ignorada"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(ini_, c.text);
    std::vector<std::string> expected;
    for (const std::string& w : c.warnings) expected.push_back("arquivo de configuração " + ini_ + ": " + w);
    std::vector<std::string> warnings;
    const ServerSettings s = LoadSettings(ini_, {}, &warnings);
    EXPECT_EQ(warnings, expected);
    // The editor must give the same warnings in the same order as the load, so what a person sees
    // there matches what the server reports at its start.
    EXPECT_EQ(ReadSettingsForEditing(ini_).warnings, expected);
    // The faulty line comes after Server=a in the cases that hold it, and must not cost the good
    // value already read.
    if (c.text.find("Server=a") != std::string::npos) EXPECT_EQ(s.server, "a");
  }
  // No file at all: one line, and the editor, which makes it, is not told.
  fs::remove(ini_);
  // A missing file gives one line instead of one per missing section. The editor stays silent
  // here, unlike in the cases above.
  std::vector<std::string> warnings;
  LoadSettings(ini_, {}, &warnings);
  EXPECT_EQ(warnings, std::vector<std::string>{"arquivo de configuração " + ini_ + ": não existe; valem os padrões"});
  EXPECT_TRUE(ReadSettingsForEditing(ini_).warnings.empty());
}

// A section the settings do not know is told, with the one it is nearest
// to; a misspelt [BancoSql] or [Mensageria] where the right one is missing
// refuses the start: every key of the connection would take its default.
// A key of another section is named there.
TEST_F(SettingsTest, AnUnknownSectionIsToldAndAMisspeltOneOfTheConnectionRefused) {
  // Each row fills either `told` or `refused`. An empty `refused` means the load goes on with
  // exactly one warning; otherwise the load must throw with that text.
  struct Case {
    const char* name;
    std::string text;
    std::string told;     // after "arquivo de configuração <file>: "
    std::string refused;  // after "arquivo de configuração inválido: <file>: "
  };
  // A near match is worth a refusal only when the section it resembles is missing: [Mensagens]
  // beside a real [Mensageria] is just ignored, while [Mensagerias] in its place is refused.
  // [Geral] resembles none and gets no hint. A key known elsewhere is offered with its section and
  // proper spelling, as maxhandlers is.
  const Case cases[] = {
      {"a misspelt section", "[BancoSql]\n[Mensageria]\n[Servidores]\nMaxHandlers=4\n",
       "[Servidores]: seção desconhecida, ignorada (Servidor?)", ""},
      {"one near none", "[BancoSql]\n[Mensageria]\n[Geral]\nX=1\n", "[Geral]: seção desconhecida, ignorada", ""},
      {"near one that is there", "[BancoSql]\n[Mensageria]\n[Mensagens]\n",
       "[Mensagens]: seção desconhecida, ignorada (Mensageria?)", ""},
      {"[Mensageria] misspelt", "[BancoSql]\nServer=db\n[Mensagerias]\nEndereco=broker\n", "",
       "[Mensagerias]: seção desconhecida (Mensageria?); sem [Mensageria] valeriam os padrões dela"},
      {"[BancoSql] misspelt", "[Banco Sql]\nServer=db\n[Mensageria]\n", "",
       "[Banco Sql]: seção desconhecida (BancoSql?); sem [BancoSql] valeriam os padrões dela"},
      {"a key of another section", "[BancoSql]\n[Mensageria]\nmaxhandlers=4\n",
       "[Mensageria] maxhandlers: chave desconhecida, ignorada ([Servidor] MaxHandlers?)", ""},
      {"a key near none", "[BancoSql]\n[Mensageria]\nQualquer=1\n", "[Mensageria] Qualquer: chave desconhecida, ignorada",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(ini_, c.text);
    if (!c.refused.empty()) {
      try {
        LoadSettings(ini_);
        ADD_FAILURE() << "taken";
      } catch (const InvalidSettingsFile& e) {
        EXPECT_EQ(std::string(e.what()), "arquivo de configuração inválido: " + ini_ + ": " + c.refused);
      }
      continue;
    }
    std::vector<std::string> warnings;
    // Two of the rows give 4 handlers, one in an unknown section and one in the wrong section.
    // Reading 64 shows that the hint in the warning is only advice and the value is not applied.
    EXPECT_EQ(LoadSettings(ini_, {}, &warnings).maxHandlers, 64);
    EXPECT_EQ(warnings, std::vector<std::string>{"arquivo de configuração " + ini_ + ": " + c.told});
  }
}

// A password line mistyped without its "=" is named by its line and first
// word, a value broken onto the next line by the key above it: the value
// reaches no warning, no refusal, no editor.
TEST_F(SettingsTest, AStrayPasswordLineIsNamedWithoutItsValue) {
  Put(ini_, "[BancoSql]\nServer=db\nPassword segredo-do-banco\nUser: segredo-2\n=segredo-3\n[Mensageria]\n"
            "Senha segredo-4\nSenha=segredo-5\n-segredo-6\n");
  std::vector<std::string> warnings;
  LoadSettings(ini_, {}, &warnings);
  const std::string arquivo = "arquivo de configuração " + ini_ + ": ";
  EXPECT_EQ(warnings, (std::vector<std::string>{
                          arquivo + "linha 3: \"Password ...\" não é chave, seção nem comentário; ignorada",
                          arquivo + "linha 4: \"User ...\" não é chave, seção nem comentário; ignorada",
                          arquivo + "linha 5: um valor sem chave antes do \"=\"; ignorado",
                          arquivo + "linha 7: \"Senha ...\" não é chave, seção nem comentário; ignorada",
                          arquivo + "linha 9: uma palavra sem \"=\" logo abaixo da chave Senha (o resto do valor "
                                    "dela?); ignorada"}));
  const SettingsRead r = ReadSettingsForEditing(ini_);
  EXPECT_EQ(r.warnings, warnings);
  for (const std::string& w : warnings) EXPECT_EQ(w.find("segredo"), std::string::npos) << w;
}

// Each key falls back on its own default when its value is outside the range or no number. The
// rows take both ends, then one step past each, such as 1000001 for a maximum of 1000000. Names in
// other cases are mixed in, and the last part saves changed values and reads them back.
TEST_F(SettingsTest, ReassemblyAndTableBoundsStayInTheirRanges) {
  struct Case {
    std::string text;
    int parciais, tabelaMiB, saidaMiB;
  };
  const std::vector<Case> cases = {
      {"", 1000, 64, 16},
      {"MaxMensagensParciais=1\nMaxTabelaMiB=4096\nMaxSaidaMiB=65536", 1, 4096, 65536},
      {"maxmensagensparciais=1000000\nMAXTABELAMIB=1\nmaxsaidamib=1", 1000000, 1, 1},
      {"MaxMensagensParciais=0\nMaxTabelaMiB=0\nMaxSaidaMiB=0", 1000, 64, 16},
      {"MaxMensagensParciais=1000001\nMaxTabelaMiB=4097\nMaxSaidaMiB=65537", 1000, 64, 16},
      {"MaxMensagensParciais=mil\nMaxTabelaMiB=-64\nMaxSaidaMiB=dez", 1000, 64, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Put(ini_, "[Mensageria]\n" + c.text + "\n");
    const ServerSettings s = LoadSettings(ini_);
    EXPECT_EQ(s.maxMensagensParciais, c.parciais);
    EXPECT_EQ(s.maxTabelaMiB, c.tabelaMiB);
    EXPECT_EQ(s.maxSaidaMiB, c.saidaMiB);
  }
  ServerSettings changed;
  changed.maxMensagensParciais = 250;
  changed.maxTabelaMiB = 16;
  changed.maxSaidaMiB = 32;
  SaveSettings(ini_, changed);
  EXPECT_EQ(LoadSettings(ini_), changed);
}

// Here 0 is out of range for two of the keys but a real value for MaxHandlersPorRemetente, whose
// default is 0 as well. The row of zeros therefore gives 10000, 500 and 0, and -1 for the third
// key also ends at 0, this time as the default.
TEST_F(SettingsTest, TheWaitingBoundsStayInTheirRanges) {
  struct Case {
    std::string text;
    int espera, porRemetente, handlersPorRemetente;
  };
  const std::vector<Case> cases = {
      {"", 10000, 500, 0},
      {"MaxEspera=1\nMaxEsperaPorRemetente=1\nMaxHandlersPorRemetente=1", 1, 1, 1},
      {"maxespera=10000000\nMAXESPERAPORREMETENTE=10000000\nmaxhandlersporremetente=1048576", 10000000, 10000000,
       1048576},
      {"MaxEspera=0\nMaxEsperaPorRemetente=0\nMaxHandlersPorRemetente=0", 10000, 500, 0},
      {"MaxEspera=10000001\nMaxEsperaPorRemetente=-3\nMaxHandlersPorRemetente=1048577", 10000, 500, 0},
      {"MaxEspera=muitas\nMaxEsperaPorRemetente=5x\nMaxHandlersPorRemetente=-1", 10000, 500, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Put(ini_, "[Servidor]\n" + c.text + "\n");
    const ServerSettings s = LoadSettings(ini_);
    EXPECT_EQ(s.maxEspera, c.espera);
    EXPECT_EQ(s.maxEsperaPorRemetente, c.porRemetente);
    EXPECT_EQ(s.maxHandlersPorRemetente, c.handlersPorRemetente);
  }
  ServerSettings changed;
  changed.maxEspera = 2000;
  changed.maxEsperaPorRemetente = 50;
  changed.maxHandlersPorRemetente = 3;
  SaveSettings(ini_, changed);
  EXPECT_EQ(LoadSettings(ini_), changed);
}

// The setting keeps the number the file asks for, and the limit is applied only when the settings
// are turned into those of the data module. With 20 idle connections and 4 handlers the field
// reads 20 and 4 are kept.
TEST_F(SettingsTest, IdleConnectionsKeptAreBoundedByTheHandlers) {
  struct Case {
    std::string text;
    int ociosas;        // as read
    size_t mantidas;    // kept per plant
  };
  const std::vector<Case> cases = {
      {"[BancoSql]", 8, 8},
      {"[BancoSql]\nConexoesOciosas=0", 0, 0},
      {"[BancoSql]\nconexoesociosas=20", 20, 20},
      {"[BancoSql]\nConexoesOciosas=20\n[Servidor]\nMaxHandlers=4", 20, 4},
      {"[BancoSql]\nConexoesOciosas=4\n[Servidor]\nMaxHandlers=4", 4, 4},
      {"[Servidor]\nMaxHandlers=2", 8, 2},
      {"[BancoSql]\nConexoesOciosas=-1", 8, 8},
      {"[BancoSql]\nConexoesOciosas=oito", 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Put(ini_, c.text + "\n");
    std::vector<std::string> warnings;
    const ServerSettings s = LoadSettings(ini_, {}, &warnings);
    EXPECT_EQ(s.conexoesOciosas, c.ociosas);
    EXPECT_EQ(ParaDataModule(s, "Log").conexoesOciosas, c.mantidas);
    // More than the handlers is told, when the file asks for it.
    const std::string mais = "arquivo de configuração " + ini_ +
                             ": [BancoSql] ConexoesOciosas: 20 é mais que [Servidor] MaxHandlers (4); valem 4";
    // The warning is for a number the file itself asks for. With MaxHandlers=2 and no
    // ConexoesOciosas, the default 8 is cut to 2 without a word. Of these rows only the one with
    // 20 idle connections and 4 handlers is told, and the loop below checks that no other row
    // gives such a warning.
    const bool told = std::find(warnings.begin(), warnings.end(), mais) != warnings.end();
    EXPECT_EQ(told, c.text.find("ConexoesOciosas=20\n[Servidor]") != std::string::npos);
    for (const std::string& w : warnings)
      if (w != mais) EXPECT_EQ(w.find("é mais que"), std::string::npos) << w;
  }
  ServerSettings changed;
  changed.conexoesOciosas = 3;
  SaveSettings(ini_, changed);
  EXPECT_EQ(LoadSettings(ini_), changed);
}

TEST_F(SettingsTest, UnreadableFileThrows) {
  // A folder in place of the file cannot be read, even by root.
  fs::create_directory(ini_);
  // A missing file gives defaults, but one that is there and cannot be read must be an error for
  // the load, the check and the save alike. Taken for missing, it would start the server on
  // default settings.
  EXPECT_THROW(LoadSettings(ini_), std::runtime_error);
  EXPECT_THROW(SettingsNeedProtection(ini_), std::runtime_error);
  EXPECT_THROW(SaveSettings(ini_, Sample()), std::runtime_error);
}

// The file mixes comments, a blank line, an unknown key and an unknown section with two clear
// passwords. Protecting it, directly or through a save of the loaded values, may change only the
// two password lines. Both ways run on the same text and must pass the same checks.
TEST_F(SettingsTest, ClearPasswordsAreReadThenProtectedKeepingEverythingElse) {
  const std::string original =
      "; settings copied from the old host\n"
      "[BancoSql]\n"
      "DriverName=MSSQL\n"
      "Password=db-clear-9\n"
      "Extra=keep me\n"
      "\n"
      "# broker\n"
      "[Mensageria]\n"
      "Senha=mq-clear-8\n"
      "Endereco=mq\n"
      "[Outra]\n"
      "Chave=1\n";
  struct Case {
    const char* name;
    bool viaSave;  // SaveSettings of the loaded values, or ProtectSettingsFile
  };
  for (const Case c : {Case{"protect", false}, Case{"save", true}}) {
    SCOPED_TRACE(c.name);
    // Removes the key the previous round made, so each round shows the key being created and the
    // check that loading does not write starts from a folder without one.
    fs::remove(key_);
    Put(ini_, original);
    ::chmod(ini_.c_str(), 0640);

    const ServerSettings loaded = LoadSettings(ini_);
    EXPECT_EQ(loaded.password, "db-clear-9");
    EXPECT_EQ(loaded.senha, "mq-clear-8");
    EXPECT_TRUE(SettingsNeedProtection(ini_));
    EXPECT_FALSE(fs::exists(key_));  // loading never writes

    if (c.viaSave)
      SaveSettings(ini_, loaded);
    else
      EXPECT_TRUE(ProtectSettingsFile(ini_));

    const std::string text = Get(ini_);
    EXPECT_EQ(text.find("db-clear-9"), std::string::npos);
    EXPECT_EQ(text.find("mq-clear-8"), std::string::npos);
    EXPECT_EQ(RawValue(text, "Password").rfind("protegido:", 0), 0u);
    EXPECT_EQ(RawValue(text, "Senha").rfind("protegido:", 0), 0u);
    EXPECT_EQ(Mode(ini_), 0640u);
    EXPECT_EQ(Mode(key_), 0600u);
    EXPECT_FALSE(SettingsNeedProtection(ini_));

    // Every other line stays as it was, in the same order; a save adds none
    // of the keys the file lacked, all at their defaults.
    std::vector<std::string> kept;
    // The stored values differ from run to run, so the password lines are reduced to a marker on
    // both sides before comparing. All other lines are compared whole and in order, which also
    // shows that no line was added or lost.
    for (const auto& line : Lines(text)) {
      const std::string name = line.substr(0, line.find('='));
      kept.push_back(name == "Password" || name == "Senha" ? name + "=<protected>" : line);
    }
    std::vector<std::string> expected = Lines(original);
    for (auto& line : expected)
      if (line.rfind("Password=", 0) == 0 || line.rfind("Senha=", 0) == 0)
        line = line.substr(0, line.find('=')) + "=<protected>";
    EXPECT_EQ(kept, expected);

    EXPECT_EQ(LoadSettings(ini_), loaded);
    // The return value tells whether anything was changed, so a second call on a protected file
    // gives false.
    EXPECT_FALSE(ProtectSettingsFile(ini_));  // nothing left to protect
  }
}

TEST_F(SettingsTest, RoundTripKeepsAwkwardPasswordsAndIsStable) {
  // These are the texts an INI value cannot hold as they are: outer blanks, quotes, separators, a
  // line break and a NUL byte. One begins with the very mark of a protected value and must still
  // come back as a plain password. The last is built with its length, 10, since without it the
  // string would end at the NUL and hold three characters.
  const std::vector<std::string> passwords = {
      "simple", "  blanks around  ", "\"quoted\"", "a=b;c#d[e]", "ção €", "line\nbreak",
      "protegido:not-really", std::string("nul\0inside", 10)};
  for (const auto& pw : passwords) {
    SCOPED_TRACE(pw);
    ServerSettings s = Sample();
    s.password = pw;
    s.senha = pw + "2";
    SaveSettings(ini_, s);
    EXPECT_EQ(LoadSettings(ini_), s);
    const std::string text = Get(ini_);
    // The clear password must not occur anywhere in the file, and this covers the second one too,
    // since it starts with the same text.
    EXPECT_EQ(text.find(pw), std::string::npos);

    // Saving the same settings again leaves the file as it is; a new
    // password changes only its own value.
    SaveSettings(ini_, s);
    // Protecting a password again would give another stored text, so an identical file shows that
    // the save kept the stored values whose passwords had not changed. The check after the next
    // save shows this per key: Password keeps its text while Senha gets a new one.
    EXPECT_EQ(Get(ini_), text);
    s.senha = "other";
    SaveSettings(ini_, s);
    const std::string changed = Get(ini_);
    EXPECT_EQ(RawValue(changed, "Password"), RawValue(text, "Password"));
    EXPECT_NE(RawValue(changed, "Senha"), RawValue(text, "Senha"));
    EXPECT_EQ(LoadSettings(ini_), s);
  }
  EXPECT_EQ(Mode(ini_), 0600u);
  EXPECT_EQ(Mode(key_), 0600u);
}

// Equal stored texts would let a reader of the file see that the database and the broker share a
// password, without being able to read it.
TEST_F(SettingsTest, SameClearPasswordNeverGivesTheSameStoredValue) {
  ServerSettings s = Sample();
  s.senha = s.password;
  SaveSettings(ini_, s);
  const std::string text = Get(ini_);
  EXPECT_NE(RawValue(text, "Password"), RawValue(text, "Senha"));
  EXPECT_EQ(LoadSettings(ini_), s);
}

// An empty password has nothing to hide, so it is stored as an empty value without the mark and no
// key file is made for it. A file that lacks the key does not gain it, since empty is the default,
// and one that holds "Password=" keeps the line.
TEST_F(SettingsTest, EmptyPasswordsStayEmptyAndNeedNoKey) {
  ServerSettings s;
  SaveSettings(ini_, s);
  EXPECT_EQ(RawValue(Get(ini_), "Password"), "<absent>");
  Put(ini_, "[BancoSql]\nPassword=\n[Mensageria]\nSenha=\n");
  SaveSettings(ini_, s);
  EXPECT_EQ(RawValue(Get(ini_), "Password"), "");
  EXPECT_EQ(RawValue(Get(ini_), "Senha"), "");
  EXPECT_FALSE(fs::exists(key_));
  EXPECT_EQ(LoadSettings(ini_), s);
}

TEST_F(SettingsTest, KeyFileLocationAndFormat) {
  // An .ini ending is replaced by .key; any other name just gets .key added. That is why "odd.key"
  // becomes "odd.key.key": the key's path must not fall on the settings file itself.
  EXPECT_EQ(DefaultKeyFilePath("/etc/vyn/VYNConnectServer.ini"), "/etc/vyn/VYNConnectServer.key");
  EXPECT_EQ(DefaultKeyFilePath("/etc/vyn/server"), "/etc/vyn/server.key");
  EXPECT_EQ(DefaultKeyFilePath("/etc/vyn/odd.key"), "/etc/vyn/odd.key.key");

  const std::string other = PathOf("elsewhere.key");
  SaveSettings(ini_, Sample(), other);
  EXPECT_FALSE(fs::exists(key_));
  EXPECT_EQ(Mode(other), 0600u);
  // The file holds Base64 text of a 32-byte key. Other tests write key files by hand in this form,
  // so a change of size or encoding affects them too.
  EXPECT_EQ(DecodeBase64Text(Get(other)).size(), 32u);
  EXPECT_EQ(LoadSettings(ini_, other), Sample());
  ExpectLoadError("[BancoSql] Password", {"db-secret-1"});  // default key file is absent
}

TEST_F(SettingsTest, UndecryptableValuesNameTheKey) {
  SaveSettings(ini_, Sample());
  const std::string good = Get(ini_);
  const std::string pw = RawValue(good, "Password");
  const std::string senha = RawValue(good, "Senha");
  // The mark "protegido:" is ten characters long, so substr(10) is the stored text without it. The
  // error may show neither the clear passwords nor these, though it comes from handling them.
  const std::vector<std::string> secrets = {"db-secret-1", "mq-secret-2", pw.substr(10),
                                            senha.substr(10)};
  auto withPassword = [&](const std::string& value) {
    std::string text = good;
    text.replace(text.find(pw), pw.size(), value);
    return text;
  };
  std::string flipped = pw;
  // Index 15 is the sixth character after the ten of the mark. Swapping A and B keeps the text
  // valid Base64, so the decoding succeeds and the change has to be noticed when decrypting.
  flipped[15] = flipped[15] == 'A' ? 'B' : 'A';
  struct Case {
    const char* name;
    std::string text;
  };
  // The truncated case removes four characters, a whole Base64 group, so what is left still
  // decodes and only its content is wrong. The last case puts the broker's stored value under
  // Password: it was made with the same key file, yet must be refused, so a stored value is tied
  // to the setting it was made for.
  const std::vector<Case> cases = {
      {"one character changed", withPassword(flipped)},
      {"truncated", withPassword(pw.substr(0, pw.size() - 4))},
      {"not Base64", withPassword("protegido:***")},
      {"too short", withPassword("protegido:AAAA")},
      {"empty", withPassword("protegido:")},
      {"moved from another key", withPassword(senha)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(ini_, c.text);
    ExpectLoadError("[BancoSql] Password", secrets);
  }

  // Another machine's key: the first protected value fails.
  Put(ini_, good);
  const std::string foreign = PathOf("foreign.key");
  // A well-formed key of 32 bytes with proper permissions, so the key file itself is accepted and
  // the failure comes from a value it cannot open.
  Put(foreign, CodificaBase64(std::string(32, 'k')) + "\n");
  ::chmod(foreign.c_str(), 0600);
  ExpectLoadError("[BancoSql] Password", secrets, foreign);

  // Only the broker password damaged: the message names that key.
  std::string text = good;
  // Sixty A's are valid Base64 for 45 bytes, so the fault is in the content and not in the format.
  // Password is still good, so loading gets past it and the message must name the broker's key.
  text.replace(text.find(senha), senha.size(), "protegido:" + std::string(60, 'A'));
  Put(ini_, text);
  ExpectLoadError("[Mensageria] Senha", secrets);

  // Saving new settings replaces a value that no longer decrypts.
  SaveSettings(ini_, Sample());
  // The save must not insist on reading the old value first, or a damaged password could not be
  // replaced by typing it again.
  EXPECT_EQ(LoadSettings(ini_), Sample());
}

TEST_F(SettingsTest, UnusableKeyFileIsRefusedAndKept) {
  SaveSettings(ini_, Sample());
  const std::string goodKey = Get(key_);
  struct Case {
    const char* name;
    std::string content;
    unsigned mode;
  };
  // The first row is a correct key whose mode lets others read it, so it is refused for its
  // permissions alone. The rest have the right mode and the wrong content: 16 bytes instead of 32,
  // text that is no Base64, and nothing at all.
  const std::vector<Case> cases = {
      {"readable by others", goodKey, 0644},
      {"short key", CodificaBase64(std::string(16, 'k')), 0600},
      {"not Base64", "not a key at all", 0600},
      {"empty", "", 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put(key_, c.content);
    ::chmod(key_.c_str(), c.mode);
    ExpectLoadError("[BancoSql] Password", {"db-secret-1", goodKey});
    ServerSettings changed = Sample();
    changed.password = "new-secret";
    // The changed password has to be protected with this key, so the save fails rather than make a
    // new one. Replacing the key file would leave the values stored with the old key unreadable
    // for good.
    EXPECT_THROW(SaveSettings(ini_, changed), std::runtime_error);
    EXPECT_EQ(Get(key_), c.content);  // never replaced
  }
  // A key readable by its group (root and the service account) is fine.
  Put(key_, goodKey);
  ::chmod(key_.c_str(), 0640);
  EXPECT_EQ(LoadSettings(ini_), Sample());
}

TEST_F(SettingsTest, NewSettingsFileIsOwnerOnlyAndOrdered) {
  SaveSettings(ini_, Sample());
  EXPECT_EQ(Mode(ini_), 0600u);
  // Cutting at the "=" leaves the names of the keys, while a header has none and is kept whole.
  // This gives one list that checks sections and keys together, without the stored passwords that
  // differ from run to run.
  std::vector<std::string> names;
  for (const auto& line : Lines(Get(ini_)))
    if (!line.empty()) names.push_back(line.substr(0, line.find('=')));
  // The keys off their defaults, in the file's order.
  EXPECT_EQ(names, (std::vector<std::string>{"[BancoSql]", "DriverName", "DataBase", "Server", "User", "Password",
                                             "[Mensageria]", "Endereco", "Porta", "Usuario", "Senha", "[Servidor]",
                                             "MaxHandlers", "StopTimeoutSeconds"}));
}

// A server that cannot make its key must still be able to start with the clear passwords it was
// given. Protecting fails with a message naming the key's path, but the file stays untouched and
// loading goes on working.
TEST_F(SettingsTest, ClearPasswordsStayReadableWhereTheyCannotBeProtected) {
  const std::string original = "[BancoSql]\nPassword=db-clear-9\n[Mensageria]\nSenha=mq-clear-8\n";
  struct Case {
    const char* name;
    bool keyIsFolder;  // something that is not a key file stands at the key's path
  };
  // The locked folder last: where it cannot be made, the test stops there.
  for (const Case c : {Case{"key path taken by a folder", true},
                       Case{"folder nobody can write in", false}}) {
    SCOPED_TRACE(c.name);
    Put(ini_, original);
    if (c.keyIsFolder) fs::create_directory(key_);
    {
      // Optional, so that only the second case makes the folder unwritable. The inner block ends
      // its life before the file is compared, the folder is counted and the key path is removed.
      std::optional<test::UnwritableFolder> locked;
      if (!c.keyIsFolder) {
        locked.emplace(dir_.string());
        if (!locked->Ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
      }
      EXPECT_TRUE(SettingsNeedProtection(ini_));
      try {
        ProtectSettingsFile(ini_);
        ADD_FAILURE() << "no error";
      } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find(key_), std::string::npos) << what;
        EXPECT_EQ(what.find("db-clear-9"), std::string::npos) << what;
        EXPECT_EQ(what.find("mq-clear-8"), std::string::npos) << what;
      }
      const ServerSettings s = LoadSettings(ini_);
      EXPECT_EQ(s.password, "db-clear-9");
      EXPECT_EQ(s.senha, "mq-clear-8");
    }
    EXPECT_EQ(Get(ini_), original);
    // Nothing half-made is left beside the settings.
    size_t entries = 0;
    // Whatever stands at the key's path is left out of the count, so 1 means the settings file
    // alone, with no temporary from the failed attempt.
    for (const auto& e : fs::directory_iterator(dir_)) entries += e.path() != key_;
    EXPECT_EQ(entries, 1u);
    fs::remove_all(key_);
  }
}

TEST_F(SettingsTest, StaleKeyTemporariesGoAndOnesBeingMadeStay) {
  // What a process killed while making the key leaves: a locked temporary
  // whose lock went with the process.
  const std::string stale = PathOf(".vynkey.Ab12Cd");
  Put(stale, CodificaBase64(std::string(32, 's')) + "\n");
  // One another process is still making holds its lock.
  const std::string busy = PathOf(".vynkey.Ef34Gh");
  Put(busy, "");
  // Opens the file a second time and holds an exclusive flock on that descriptor. Such a lock
  // belongs to the open file and not to the process, so the clean-up is kept out by it even though
  // it runs in this same process.
  const int held = ::open(busy.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Look-alikes are not ours.
  const std::vector<std::string> others = {".vynkey.toolong1", ".vynkey.short", "vynkey.Ab12Cd",
                                           ".VYNConnectServer.ini.Ab12Cd"};
  // The names taken for temporaries are ".vynkey." and six more characters: these have eight,
  // five, no leading dot, or another prefix. The folder made next does fit the pattern, but it is
  // not a file and must stay as well.
  for (const auto& name : others) Put(PathOf(name), "x");
  fs::create_directory(PathOf(".vynkey.Dir123"));

  EXPECT_EQ(RemoveStaleKeyFiles(ini_), std::vector<std::string>{stale});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(busy));
  for (const auto& name : others) EXPECT_TRUE(fs::exists(PathOf(name))) << name;
  EXPECT_TRUE(fs::exists(PathOf(".vynkey.Dir123")));

  ::close(held);  // its maker died
  // Closing the descriptor released the lock, so the same file that was spared before is now
  // removed and returned. A further call finds nothing and returns an empty list.
  EXPECT_EQ(RemoveStaleKeyFiles(ini_), std::vector<std::string>{busy});
  EXPECT_TRUE(RemoveStaleKeyFiles(ini_).empty());
  // A key file elsewhere is cleaned up in its own folder; no folder, nothing to do.
  EXPECT_TRUE(RemoveStaleKeyFiles(ini_, PathOf("missing/VYNConnectServer.key")).empty());
}

TEST_F(SettingsTest, KeyCreationIsNotUndoneByACleanupRunningAtTheSameTime) {
  // Starts of other instances clean the shared folder while keys are made.
  std::atomic<bool> done{false};
  // An exception leaving a thread's function would end the whole program, so the thread counts it
  // here and the test checks the count after the join.
  std::atomic<int> failures{0};
  std::thread cleaner([&] {
    while (!done) {
      try {
        RemoveStaleKeyFiles(ini_);
      } catch (const std::exception&) {
        ++failures;
      }
      std::this_thread::yield();
    }
  });
  ServerSettings s = Sample();
  // A new key path in each round makes each save create a key while the clean-up runs, which is
  // the moment at risk. The values stored in the round before were made with another key, so the
  // save also has to replace what it cannot read.
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const std::string key = PathOf("k" + std::to_string(i) + ".key");
    EXPECT_NO_THROW(SaveSettings(ini_, s, key));
    EXPECT_EQ(LoadSettings(ini_, key), s);
    s.password = "pw" + std::to_string(i);
  }
  // Must be set before the join, as the clean-up loop ends on nothing else.
  done = true;
  cleaner.join();
  EXPECT_EQ(failures, 0);
}

TEST_F(SettingsTest, KeyMadeByRootBelongsToTheSettingsFileOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  Put(ini_, "[BancoSql]\nPassword=db-clear-9\n");
  // The numbers stand for an account other than root and need not exist on the machine. A key left
  // belonging to root with mode 0600 could not be read by the account that owns the settings file.
  ASSERT_EQ(::chown(ini_.c_str(), 4321, 4322), 0);
  ASSERT_EQ(::chmod(ini_.c_str(), 0640), 0);
  ASSERT_TRUE(ProtectSettingsFile(ini_));
  struct stat st {};
  ASSERT_EQ(::stat(key_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
  // Owner and group follow the settings file but the mode does not: the key is 0600 though the
  // settings are 0640. The rewritten settings file keeps both its owner and its mode.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(ini_.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SettingsTest, SampleFileNamesEveryKeyWithItsDefault) {
  const std::string sample = test::FixturePath("../../packaging/VYNConnectServer.ini");
  ASSERT_TRUE(fs::exists(sample)) << sample;
  const std::string before = Get(sample);
  std::vector<std::string> warnings;
  // The packaged sample must load as plain defaults without a warning, so installing it unchanged
  // behaves as having no file, and a key renamed in the code but not in the sample shows up here
  // as unknown.
  EXPECT_EQ(LoadSettings(sample, key_, &warnings), ServerSettings{});
  // Every section and key of it is one the settings know.
  EXPECT_EQ(warnings, std::vector<std::string>{});
  EXPECT_FALSE(SettingsNeedProtection(sample));
  // Every key a save writes is in the sample, under its section.
  SaveSettings(ini_, Sample());
  std::string section;
  std::vector<std::string> missing;
  const std::vector<std::string> lines = Lines(before);
  for (const auto& line : Lines(Get(ini_))) {
    if (line.starts_with("[")) section = line;
    if (line.starts_with("[") || line.empty()) continue;
    // The "=" is kept in the text searched for, so a name does not match a longer one that begins
    // the same way: "MaxEspera=" is not found in "MaxEsperaPorRemetente=". The search stops at the
    // next header, so a key listed under the wrong section counts as missing.
    const std::string key = line.substr(0, line.find('=') + 1);
    auto at = std::find(lines.begin(), lines.end(), section);
    bool found = false;
    for (++at; at < lines.end() && !at->starts_with("["); ++at) found = found || at->starts_with(key);
    if (!found) missing.push_back(section + " " + key);
  }
  EXPECT_EQ(missing, std::vector<std::string>{});
  // The sample belongs to the source tree and not to the temporary folder, so the test also makes
  // sure that reading and checking it left it unchanged.
  EXPECT_EQ(Get(sample), before);
}

TEST_F(SettingsTest, RouterIdsAreAListAndTheUnroutedBoundKeepsItsRange) {
  // The list splits into four pieces at the commas, of which one is blank and one is empty. Those
  // two are dropped and the others trimmed, leaving two names, and a save writes them back without
  // the blanks.
  Put(ini_, "[Mensageria]\nRouterIDs= ROUTER1 , ,ROUTER2,\nMaxSemRota=0\n");
  ServerSettings s = LoadSettings(ini_, key_);
  EXPECT_EQ(s.routerIds, (std::vector<std::string>{"ROUTER1", "ROUTER2"}));
  EXPECT_EQ(s.maxSemRota, 10000);  // out of range: the default
  s.maxSemRota = 250;
  SaveSettings(ini_, s, key_);
  EXPECT_NE(Get(ini_).find("ROUTER1,ROUTER2\n"), std::string::npos) << Get(ini_);
  EXPECT_EQ(LoadSettings(ini_, key_), s);
  // A key with no value is an empty list, not a list holding one empty name.
  Put(ini_, "[Mensageria]\nRouterIDs=\n");
  EXPECT_TRUE(LoadSettings(ini_, key_).routerIds.empty());
}

TEST_F(SettingsTest, TheScrambleKeyIsReadTrimmedAndWrittenOnlyOnceSet) {
  const std::string chave(50, 'k');
  Put(ini_, "[Framework]\nChaveEmbaralhamento= " + chave + " \n");
  ServerSettings s = LoadSettings(ini_, key_);
  EXPECT_EQ(s.frameworkChaveEmbaralhamento, chave);
  SaveSettings(ini_, s, key_);
  EXPECT_EQ(LoadSettings(ini_, key_), s);
  // A save keeps the keys a file already holds, even at their defaults, so the file is removed
  // first to see what a save adds by itself.
  fs::remove(ini_);
  SaveSettings(ini_, ServerSettings{}, key_);
  EXPECT_EQ(Get(ini_).find("[Framework]"), std::string::npos) << Get(ini_);
}

TEST_F(SettingsTest, AFileThatIsNoSettingsFileIsRefusedByEveryUseAndLeftAsItIs) {
  for (const test::InvalidSettings& c : test::InvalidSettingsFiles()) {
    SCOPED_TRACE(c.name);
    Put(ini_, c.bytes);
    const std::string message = test::InvalidSettingsMessage(ini_, c);
    // Requires this exact exception type, which callers can tell from other failures, and the same
    // message from each use, so the person reads one explanation whichever operation met the file
    // first.
    auto refused = [&](const char* what, const std::function<void()>& use) {
      try {
        use();
        ADD_FAILURE() << what << ": taken";
      } catch (const InvalidSettingsFile& e) {
        EXPECT_EQ(e.what(), message) << what;
      }
    };
    refused("load", [&] { LoadSettings(ini_); });
    refused("save", [&] { SaveSettings(ini_, Sample()); });
    refused("save changes", [&] { SaveSettingsChanges(ini_, ServerSettings{}, Sample()); });
    refused("check", [&] { SettingsNeedProtection(ini_); });
    refused("protect", [&] { ProtectSettingsFile(ini_); });
    // Reading for the editor does not throw; it gives the defaults with the message as its one
    // problem. The bytes are compared after all the uses, which shows that neither the saves nor
    // the protection wrote over a file they could not understand.
    const SettingsRead r = ReadSettingsForEditing(ini_);
    EXPECT_EQ(r.settings, ServerSettings{});
    EXPECT_EQ(r.problems, std::vector<std::string>{message});
    EXPECT_EQ(Get(ini_), c.bytes);
    EXPECT_FALSE(fs::exists(key_));
  }
}

// An editor that could not read a password writes only what was changed:
// everything else stays as the file holds it, byte for byte.
TEST_F(SettingsTest, WhatCouldNotBeReadIsNeverWrittenOver) {
  // Three of these values are stored protected: the two passwords of the sample and the
  // attachments login. That is where the three problems below come from. The other fields show
  // that plain values are still read when the key is unusable.
  ServerSettings full = Sample();
  full.routerIds = {"ROUTER1", "ROUTER2"};
  full.maxSemRota = 777;
  full.maxHandlers = 12;
  full.stopTimeoutSeconds = 9;
  full.anexosFactoryLogin = "fab-login-3";
  SaveSettings(ini_, full);
  const std::string stored = Get(ini_);
  const std::string goodKey = Get(key_);
  struct Case {
    const char* name;
    std::function<void()> breakKey;
    const char* why;  // in each value's reason
  };
  const Case cases[] = {
      {"key file missing", [&] { fs::remove(key_); }, "não existe"},
      {"key file readable by others", [&] { ::chmod(key_.c_str(), 0644); }, "outros usuários podem lê-lo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(ini_, stored);
    Put(key_, goodKey);
    ::chmod(key_.c_str(), 0600);
    // The files and the key's mode are restored just before, so each case breaks a good state in
    // its own way. The last one leaves the key readable by others, and the final part of the test
    // relies on that.
    c.breakKey();
    const std::string keyBefore = fs::exists(key_) ? Get(key_) : "<none>";
    const SettingsRead r = ReadSettingsForEditing(ini_);
    ASSERT_EQ(r.problems.size(), 3u);  // the three protected values
    EXPECT_NE(r.problems[0].find("[BancoSql] Password"), std::string::npos) << r.problems[0];
    EXPECT_EQ(r.settings.password, "");
    EXPECT_EQ(r.settings.senha, "");
    EXPECT_EQ(r.settings.routerIds, full.routerIds);
    EXPECT_EQ(r.settings.maxSemRota, 777);
    EXPECT_EQ(r.settings.server, full.server);
    for (const std::string& p : r.problems) EXPECT_NE(p.find(c.why), std::string::npos) << p;
    for (const std::string& p : r.problems)
      for (const char* secret : {"db-secret-1", "mq-secret-2", "fab-login-3"}) EXPECT_EQ(p.find(secret), std::string::npos);
    // One field changed: only its line differs.
    ServerSettings changed = r.settings;
    changed.server = "db.planta";
    // The save compares the two sets of settings and writes only the fields that differ. The
    // unread passwords are empty in both, so they count as unchanged and their stored text stays.
    // A plain save of the same values would take the empty passwords as wanted.
    SaveSettingsChanges(ini_, r.settings, changed);
    std::vector<std::string> expected = Lines(stored);
    for (std::string& line : expected)
      if (line.rfind("Server=", 0) == 0) line = "Server=db.planta";
    EXPECT_EQ(Lines(Get(ini_)), expected);
    // Changing a plain field needs no key, so a missing key file is not made anew and one with the
    // wrong mode is left as it is.
    EXPECT_EQ(fs::exists(key_) ? Get(key_) : "<none>", keyBefore);
    // Nothing changed: nothing written.
    const std::string now = Get(ini_);
    SaveSettingsChanges(ini_, changed, changed);
    EXPECT_EQ(Get(ini_), now);
  }
  // With a key others can read, a new password is refused, file and key kept.
  ServerSettings before = ReadSettingsForEditing(ini_).settings;
  ServerSettings withPassword = before;
  withPassword.password = "nova";
  const std::string now = Get(ini_);
  // The new password would need the key, which others can read at this point, so the save fails as
  // a whole before the settings file is touched.
  EXPECT_THROW(SaveSettingsChanges(ini_, before, withPassword), std::runtime_error);
  EXPECT_EQ(Get(ini_), now);
  EXPECT_EQ(Get(key_), goodKey);
}

TEST_F(SettingsTest, ASaveKeepsAWindowsFilesEncodingAndLineEnds) {
  // "Fábrica São João" in Windows-1252, as a Windows host saved it.
  const std::string windows =
      "; Configura\xE7\xE3o da f\xE1" "brica\r\n[BancoSql]\r\nDataBase=F\xE1" "brica\r\nUser=sa\r\n";
  Put(ini_, windows);
  ServerSettings s = LoadSettings(ini_);
  // In memory the text is UTF-8 whatever the file uses: the single byte E1 has become C3 A1. The
  // literal is split before "brica" because b is a hexadecimal digit and would otherwise be taken
  // as part of the escape.
  EXPECT_EQ(s.dataBase, "F\xC3\xA1" "brica");
  s.user = "Jo\xC3\xA3o";
  s.server = "S\xC3\xA3o Paulo";
  SaveSettings(ini_, s);
  // The new and the changed values are turned back into Windows-1252, with ã as the byte E3, and
  // the added line ends in CRLF like the others. Writing them as UTF-8 would leave a file in two
  // encodings, which no editor could show correctly.
  EXPECT_EQ(Get(ini_), "; Configura\xE7\xE3o da f\xE1" "brica\r\n[BancoSql]\r\nDataBase=F\xE1" "brica\r\n"
                       "User=Jo\xE3o\r\nServer=S\xE3o Paulo\r\n");
  EXPECT_EQ(LoadSettings(ini_), s);
  // And a UTF-8 one with LF stays so.
  Put(ini_, "[BancoSql]\nDataBase=F\xC3\xA1" "brica\n");
  s = LoadSettings(ini_);
  s.user = "Jo\xC3\xA3o";
  SaveSettings(ini_, s);
  EXPECT_EQ(Get(ini_), "[BancoSql]\nDataBase=F\xC3\xA1" "brica\nUser=Jo\xC3\xA3o\n");
}

}  // namespace
}  // namespace vyn
