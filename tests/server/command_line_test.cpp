/*
 * Checks how the server reads its command line and what the built executable then does with it.
 * The first tests call ParseCommandLine in this process through Parse; the later ones start the
 * program, mostly through RunServer, and judge its exit status, its two output streams and the
 * files it leaves. Each test has a private folder with a settings file, to which the program is
 * pointed with --config. Servers that are meant to start get a database that does not answer, so
 * they stay in their retry loop until a signal ends them.
 */
#include "server/command_line.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "server/unwritable_folder.h"
#include "support/child_process.h"
#include "support/invalid_settings.h"
#include "support/mqtt_spy.h"
#include "support/silent_server.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Puts a program path in front, as a real argv has. The pointers lead into args, which must not
// change once they are taken. No null pointer closes the array, so the parser has to go by the
// count.
CommandLine Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/vyn/VYNConnectServer");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "command_line_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ini_ = (dir_ / "VYNConnectServer.ini").string();
    // The file must exist, because --config with a missing path is an error; its content does not
    // matter to the parser.
    std::ofstream(ini_) << "[BancoSql]\n";
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw, so a folder that cannot be removed does not fail the
    // test.
    fs::remove_all(dir_, ec);
  }

  fs::path dir_;
  std::string ini_;
};

TEST_F(CommandLineTest, SettingsFileAndLogBesideTheExecutableByDefault) {
  const CommandLine cmd = Parse({});
  EXPECT_TRUE(cmd.error.empty());
  // The running program is the test binary: its own name with ".ini".
  EXPECT_EQ(cmd.configPath, cmd.executablePath + ".ini");
  EXPECT_EQ(cmd.logFolder, (fs::path(cmd.executablePath).parent_path() / "Log").string());
  // No argument means no mode at all: a plain start of the server.
  EXPECT_FALSE(cmd.cfg || cmd.logtela || cmd.install || cmd.uninstall || cmd.help);
}

TEST_F(CommandLineTest, WordsConfigAndHelp) {
  struct Case {
    std::vector<std::string> args;
    bool cfg, logtela, install, uninstall, help;
    // Compared with both the path and the configGiven flag, since a path equal to ini_ can come
    // only from --config here.
    bool configGiven;
    bool force = false;
  };
  // Words and slash options match in either case, --config takes its path as the next argument or
  // after "=", and a repeated logtela does no harm.
  const std::vector<Case> cases = {
      {{"--config", ini_}, false, false, false, false, false, true},
      {{"--config=" + ini_, "LOGTELA"}, false, true, false, false, false, true},
      {{"logtela", "CFG"}, true, true, false, false, false, false},
      {{"/install"}, false, false, true, false, false, false},
      {{"/Install", "--config", ini_, "logtela", "logtela"}, false, true, true, false, false, true},
      {{"/UNINSTALL"}, false, false, false, true, false, false},
      {{"/install", "--force", "--config", ini_}, false, false, true, false, false, true, true},
      {{"--help"}, false, false, false, false, true, false},
      {{"-h"}, false, false, false, false, true, false},
      {{"/?"}, false, false, false, false, true, false},
      // Help is all that is done: nothing else is looked at.
      {{"/install", "--bogus", "--config", "/nonexistent.ini", "--help"}, false, false, false, false,
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine cmd = Parse(c.args);
    EXPECT_EQ(cmd.error, "");
    EXPECT_EQ(cmd.cfg, c.cfg);
    EXPECT_EQ(cmd.logtela, c.logtela);
    EXPECT_EQ(cmd.install, c.install);
    EXPECT_EQ(cmd.uninstall, c.uninstall);
    EXPECT_EQ(cmd.help, c.help);
    EXPECT_EQ(cmd.configPath == ini_, c.configGiven);
    EXPECT_EQ(cmd.configGiven, c.configGiven);
    EXPECT_EQ(cmd.force, c.force);
  }
}

TEST_F(CommandLineTest, WrongCommandLines) {
  // A folder with a settings file's name exists but is not a regular file, which reaches the last
  // message in the table.
  fs::create_directory(dir_ / "folder.ini");
  struct Case {
    std::vector<std::string> args;
    std::string error;  // part of the message
    // True where the command line itself is wrong. A well-formed line that names an unusable file
    // gets the message alone, as the usage text would not help there.
    bool showUsage;
  };
  // Spelling is strict where it could be mistaken: cfg is a bare word, so "-cfg" and "/cfg" are
  // unknown, and "-H" is not "-h". A second --config is refused even when it names the same file,
  // and --force is refused without /install, also beside /uninstall.
  const std::vector<Case> cases = {
      {{"--bogus"}, "unknown argument \"--bogus\"", true},
      {{"-cfg"}, "unknown argument \"-cfg\"", true},
      {{"/cfg"}, "unknown argument \"/cfg\"", true},
      {{"cfg2"}, "unknown argument \"cfg2\"", true},
      {{"-H"}, "unknown argument \"-H\"", true},
      {{"/install", "now"}, "unknown argument \"now\"", true},
      {{"--config", ini_, "other.ini"}, "unknown argument \"other.ini\"", true},
      {{"--config"}, "--config needs the path", true},
      {{"--config="}, "--config needs the path", true},
      {{"--config", ini_, "--config=" + ini_}, "--config is given more than once", true},
      {{"cfg", "/install"}, "exclude each other", true},
      {{"/install", "/uninstall"}, "exclude each other", true},
      {{"--force"}, "--force goes only with /install", true},
      {{"/uninstall", "--force"}, "--force goes only with /install", true},
      {{"--config", (dir_ / "missing.ini").string()}, "missing.ini does not exist", false},
      {{"/install", "--config", (dir_ / "missing.ini").string()}, "does not exist", false},
      {{"--config", (dir_ / "folder.ini").string()}, "is not a regular file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const CommandLine cmd = Parse(c.args);
    EXPECT_NE(cmd.error.find(c.error), std::string::npos) << cmd.error;
    EXPECT_EQ(cmd.showUsage, c.showUsage);
    // A refused line must not pass for a request for help, which ends with status 0.
    EXPECT_FALSE(cmd.help);
  }
}

TEST_F(CommandLineTest, UsageNamesEveryModeAndThisExecutablesFiles) {
  const CommandLine cmd = Parse({});
  const std::string text = UsageText(cmd);
  for (const std::string part :
       {"usage: ", "logtela", "/install", "/uninstall", "cfg", "--config PATH", "--help, -h, /?",
        "VYNConnectServerSvc", "iconv -f cp1252", "Exit status"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_NE(text.find("Settings file: " + cmd.configPath + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Log folder:    " + cmd.logFolder + "\n"), std::string::npos) << text;
  // The leading line break and the spaces pin each code to the start of a line in the status list;
  // a bare digit could match elsewhere in the text.
  for (const std::string code : {"\n  0  ", "\n  1  ", "\n  2  "})
    EXPECT_NE(text.find(code), std::string::npos) << code;
}

// ---- the executable ----------------------------------------------------------

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  // Goes on behind each match, so matches do not overlap: "aa" is found twice in "aaaa". The part
  // must not be empty, or the search would never move on.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Runs the server with args. When `until` is given, sends SIGTERM once its
// standard output holds that text `times` times.
test::ChildRun RunServer(const std::vector<std::string>& args, const std::string& until = {}, size_t times = 1) {
  test::ChildOptions o;
  o.args = {VYN_SERVER_EXE};
  o.args.insert(o.args.end(), args.begin(), args.end());
  // Without a text to wait for, the program has to end by itself, so this suits only command lines
  // that are answered or refused.
  if (until.empty()) return test::RunChild(o);
  test::ChildProcess server(o);
  test::ChildRun run;
  // Also stops waiting when the server has already ended, so an early exit shows up as its status
  // and output instead of a long wait.
  if (test::Eventually([&] { return Occurrences(server.Out(), until) >= times || !server.Running(); }))
    server.Signal(SIGTERM);
  // Wait gives only the exit part of the run, so the base is assigned alone. The streams are read
  // after it to include what the server wrote while stopping.
  static_cast<test::ChildExit&>(run) = server.Wait();
  run.out = server.Out();
  run.err = server.Err();
  return run;
}

TEST_F(CommandLineTest, TheExecutableAnswersEachCommandLine) {
  const std::string missing = (dir_ / "missing.ini").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    // An empty text demands an empty stream: help leaves standard error untouched, and a refusal
    // prints nothing on standard output.
    std::string out, err;  // parts of standard output and error; empty: nothing at all
    bool usageOnStderr;
  };
  // Help ends with 0 and each refusal with 2. The /install rows are all refused, so running them
  // writes no unit.
  const std::vector<Case> cases = {
      {{"--help"}, 0, "usage: VYNConnectServer", "", false},
      {{"-h"}, 0, "usage: VYNConnectServer", "", false},
      {{"/?"}, 0, "usage: VYNConnectServer", "", false},
      // A settings file that would start a server: help starts nothing.
      {{"--config", ini_, "--help"}, 0, "Exit status", "", false},
      {{"--bogus"}, 2, "", "VYNConnectServer: unknown argument \"--bogus\"", true},
      {{"logtela", "surplus"}, 2, "", "unknown argument \"surplus\"", true},
      {{"--config", ini_, "second.ini"}, 2, "", "unknown argument \"second.ini\"", true},
      {{"/install", "/uninstall"}, 2, "", "exclude each other", true},
      {{"--config"}, 2, "", "--config needs the path", true},
      {{"--config", missing}, 2, "", missing + " does not exist", false},
      {{"/install", "--config", missing}, 2, "", missing + " does not exist", false},
      // cfg runs the configuration window (tests/cfg); with a second mode it is refused.
      {{"cfg", "/install"}, 2, "", "exclude each other", true},
      {{"--force", "--config", ini_}, 2, "", "--force goes only with /install", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const test::ChildRun run = RunServer(c.args);
    EXPECT_EQ(run.Status(), c.status) << run.Describe() << "\n" << run.out << run.err;
    if (c.out.empty())
      EXPECT_EQ(run.out, "");
    else
      EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    if (c.err.empty())
      EXPECT_EQ(run.err, "");
    else
      EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    // Checked in both directions, so the missing-file rows also prove that no usage text was
    // added.
    EXPECT_EQ(run.err.find("usage: ") != std::string::npos, c.usageOnStderr) << run.err;
  }
  // The usage names this executable's own files.
  const std::string exeDir = fs::path(VYN_SERVER_EXE).parent_path().string();
  // Here the running program is the server itself, so the default paths carry its own name and
  // folder, not those of the test binary.
  const std::string help = RunServer({"--help"}).out;
  EXPECT_NE(help.find("Settings file: " + exeDir + "/VYNConnectServer.ini\n"), std::string::npos);
  EXPECT_NE(help.find("Log folder:    " + exeDir + "/Log\n"), std::string::npos);
}

// Without --config the unit would name the file beside the server, which a
// start with --config refuses when it is missing: refused before any unit
// is written (the unit folder is the real one here, so only when no such
// file is there).
TEST_F(CommandLineTest, InstallWithoutConfigBesideNoSettingsFileIsRefused) {
  const fs::path beside = fs::path(VYN_SERVER_EXE).parent_path() / "VYNConnectServer.ini";
  if (fs::exists(beside)) GTEST_SKIP() << beside << " is there: /install would write the system's unit";
  const test::ChildRun run = RunServer({"/install"});
  EXPECT_EQ(run.Status(), 2) << run.Describe() << "\n" << run.out << run.err;
  EXPECT_EQ(run.out, "");
  // The whole message is compared, and standard output is empty, so nothing else was reported
  // before the refusal.
  EXPECT_EQ(run.err, "Serviço VYNConnectServerSvc não instalado: não há arquivo de configuração em " +
                         beside.string() +
                         ", o que um início sem --config lê; informe o arquivo do serviço com --config PATH\n");
}

TEST_F(CommandLineTest, ServesWithClearPasswordsItCannotProtect) {
  // A database nobody answers on: the start goes on to its retries, which
  // shows that the settings did not stop it.
  const std::string original =
      "[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\n"
      "Password=db-clear-9\n[Mensageria]\nEndereco=127.0.0.1\nPorta=1\nSenha=mq-clear-8\n";
  // Two clear passwords, one for the database and one for the broker, so that both are looked for
  // in the output later.
  std::ofstream(ini_, std::ios::trunc) << original;
  std::ofstream(ini_ + ".lock").flush();  // from an earlier run: the folder takes no new file
  // Declared outside the block because the folder is to be locked only while the server runs; the
  // checks and TearDown come after the lock's scope has ended.
  std::optional<test::ChildRun> run;
  {
    test::UnwritableFolder locked(dir_.string());
    // Where the folder cannot be made unwritable the case cannot be produced, so the test is
    // skipped, not failed.
    if (!locked.Ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
    run = RunServer({"--config", ini_, "logtela"},
                    "Serviço tentará iniciar novamente em 3 segundos...");
  }
  // The server took the signal during its retries and stopped in good order: status 0, with the
  // closing line looked for below.
  EXPECT_EQ(run->Status(), 0) << run->Describe() << "\n" << run->out << run->err;
  EXPECT_NE(run->out.find("Senhas em texto claro em " + ini_ + " não puderam ser protegidas"),
            std::string::npos)
      << run->out;
  EXPECT_NE(run->out.find("Serviço parado"), std::string::npos) << run->out;
  for (const std::string secret : {"db-clear-9", "mq-clear-8"}) {
    EXPECT_EQ(run->out.find(secret), std::string::npos) << "a secret reached the log";
    EXPECT_EQ(run->err.find(secret), std::string::npos) << "a secret reached the log";
  }
  std::ifstream in(ini_);
  // Failing to protect the passwords must leave the settings file as it was, byte for byte, with
  // no half-written result.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);
}

// A SQL Server that takes the connection and never answers (as an instance
// name nobody resolves keeps the driver waiting): SIGTERM does not wait for
// the driver to give up.
TEST_F(CommandLineTest, SigtermDuringADatabaseLoginThatGetsNoAnswerStopsAtOnce) {
  test::SilentServer database;
  // The port belongs to the silent server, so the connection itself succeeds and only the login
  // stays unanswered.
  std::ofstream(ini_, std::ios::trunc) << "[BancoSql]\nDriverName=MSSQL\nDataBase=JUV\nServer=127.0.0.1,"
                                       << database.Port() << "\nUser=u\nPassword=p\n";
  test::ChildOptions o;
  o.args = {VYN_SERVER_EXE, "--config", ini_, "logtela"};
  test::ChildProcess server(o);
  // The driver is connected and waits for the login's answer.
  ASSERT_TRUE(database.WaitConnected([&] { return !server.Running(); })) << server.Out() << server.Err();
  server.Signal(SIGTERM);
  const test::ChildExit exit = server.Wait();
  EXPECT_EQ(exit.Status(), 0) << exit.Describe() << "\n" << server.Out() << server.Err();
  const std::string out = server.Out();
  EXPECT_NE(out.find("Teste de conexão ao banco de dados abandonado pela parada do serviço"), std::string::npos)
      << out;
  // A login given up because of the stop must not be logged as a failed connection, which would
  // send the admin looking for a database fault.
  EXPECT_EQ(out.find("Não conectou ao banco de dados"), std::string::npos) << out;
  EXPECT_NE(out.find("Serviço parado"), std::string::npos) << out;
}

// Root passes over permissions: a folder where the key file should be keeps
// it from being made. The start reads the file again at every retry; the
// admin is told once.
TEST_F(CommandLineTest, PasswordsItCannotProtectAreToldOncePerProcess) {
  std::ofstream(ini_, std::ios::trunc) << "[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\n"
                                          "Password=db-clear-9\n";
  // The key file belongs beside the settings file. With a folder of that name in its place it
  // cannot be created, whoever runs the test.
  fs::create_directories(dir_ / "VYNConnectServer.key");
  const std::string retry = "Serviço tentará iniciar novamente em 3 segundos...";
  // Stopping after the third retry line means several readings of the same clear password, enough
  // for a repeated warning to show.
  const test::ChildRun run = RunServer({"--config", ini_, "logtela"}, retry, 3);
  EXPECT_EQ(run.Status(), 0) << run.Describe() << "\n" << run.out << run.err;
  // At least three, since another retry may be logged before the signal takes effect.
  EXPECT_GE(Occurrences(run.out, retry), 3u) << run.out;
  EXPECT_EQ(Occurrences(run.out, "Senhas em texto claro em " + ini_ + " não puderam ser protegidas"), 1u) << run.out;
  EXPECT_EQ(run.out.find("db-clear-9"), std::string::npos) << "a secret reached the log";
}

TEST_F(CommandLineTest, StartRemovesWhatAnInterruptedStartLeftAndProtectsPasswords) {
  std::ofstream(ini_, std::ios::trunc)
      << "[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\n"
         "Password=db-clear-9\n";
  // A temporary key whose maker was killed: nobody holds its lock.
  const std::string stale = (dir_ / ".vynkey.Zx81Qw").string();
  // Only the file is written and no lock is taken, which is what lets the server treat it as left
  // over and remove it.
  std::ofstream(stale) << "c3RhbGU=\n";
  const test::ChildRun run = RunServer({"--config", ini_, "logtela"},
                                       "Serviço tentará iniciar novamente em 3 segundos...");
  EXPECT_EQ(run.Status(), 0) << run.Describe() << "\n" << run.out << run.err;
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_NE(run.out.find("removido: " + stale), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Senhas do arquivo de configuração protegidas"), std::string::npos)
      << run.out;
  std::ifstream in(ini_);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text.find("db-clear-9"), std::string::npos) << text;
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "VYNConnectServer.key").c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits along with setuid, setgid and
  // sticky. 0600 leaves the key readable and writable by its owner alone.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The folder holds the settings, the key and the one-server lock, nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
  EXPECT_TRUE(fs::exists(ini_ + ".lock"));
}

static std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(CommandLineTest, AFileThatIsNoSettingsFileIsRefusedBeforeAnythingStarts) {
  std::vector<test::InvalidSettings> casos = test::InvalidSettingsFiles();
  // The second list is a temporary that lives until the loop ends, so its elements can be moved
  // out. Both lists then go through the same checks.
  for (test::InvalidSettings& c : test::RefusedSettingsFiles()) casos.push_back(std::move(c));
  for (const test::InvalidSettings& c : casos) {
    SCOPED_TRACE(c.name);
    // Binary mode writes the bytes as given, which matters for content that is not plain text and
    // for the comparison below.
    std::ofstream(ini_, std::ios::binary | std::ios::trunc) << c.bytes;
    const test::ChildRun run = RunServer({"--config", ini_, "logtela"});
    EXPECT_EQ(run.Status(), 2) << run.Describe() << "\n" << run.out << run.err;
    EXPECT_NE(run.err.find("VYNConnectServer: " + test::InvalidSettingsMessage(ini_, c) + "\n"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.out.find("Iniciando serviço"), std::string::npos) << run.out;
    // Refusal comes before password protection: the file is unchanged and no key has been made.
    EXPECT_EQ(FileBytes(ini_), c.bytes);
    EXPECT_FALSE(fs::exists(dir_ / "VYNConnectServer.key"));
  }
}

// Each mistake the start gets past is one line in the log, however often
// the waiting start reads the file again.
TEST_F(CommandLineTest, EveryMistakeInTheSettingsIsLoggedOnce) {
  std::ofstream(ini_, std::ios::trunc) << "Porta=1884\n"
                                          "[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\n"
                                          "Password=p\nConexoesOciosas=oito\n"
                                          "[Servidor]\nMaxHandlers=-5\nStopTimeoutSeconds=xyz\n"
                                          "SuporteRemoto]\n[SuporteRemoto]\nComandos=talvez\n[Servidor]\n"
                                          "[Servidores]\nMaxHandlers=3\n[Anexos]\nMaxArquivoMB=5\nMaxArquivoMiB=5\n"
                                          "maxarquivomib=5\nFactoryLogin segredo-da-fabrica\n";
  test::ChildOptions o;
  o.args = {VYN_SERVER_EXE, "--config", ini_, "logtela"};
  test::ChildProcess server(o);
  // Two attempts, each reading the file again.
  ASSERT_TRUE(test::Eventually([&] {
    const std::string out = server.Out();
    const size_t first = out.find("Serviço tentará iniciar novamente em 3 segundos...");
    return first != std::string::npos &&
           out.find("Serviço tentará iniciar novamente em 3 segundos...", first + 1) != std::string::npos;
  })) << server.Out() << server.Err();
  server.Signal(SIGTERM);
  test::ChildRun run;
  // Only the exit part and standard output are filled in; standard error is taken from the process
  // object below.
  static_cast<test::ChildExit&>(run) = server.Wait();
  run.out = server.Out();
  EXPECT_EQ(run.Status(), 0) << run.Describe() << "\n" << run.out << server.Err();
  // Part of every text searched for, so a count of one means one complete message for this file.
  const std::string arquivo = "arquivo de configuração " + ini_ + ": ";
  // Twelve mistakes, and the start survives them all: a bad number falls back to its default, a
  // repeated section is ignored, and of a key given twice the first counts. Unknown names close to
  // a known one get a suggestion, as Servidores does with Servidor.
  for (const std::string linha :
       {"linha 1: a chave Porta está antes de qualquer seção; ignorada",
        "[BancoSql] ConexoesOciosas: \"oito\" não é um número de 0 a 1048576; usado 8",
        "[Servidor] MaxHandlers: \"-5\" não é um número de 1 a 1048576; usado 64",
        "[Servidor] StopTimeoutSeconds: \"xyz\" não é um número de 1 a 86400; usado 30",
        "linha 12: \"SuporteRemoto]\" não é chave, seção nem comentário; ignorada",
        "[SuporteRemoto] Comandos: \"talvez\" não é 0 nem 1; usado 0",
        "linha 15: a seção [Servidor] repete a da linha 9; o que está nela é ignorado",
        "falta a seção [Mensageria]; valem os padrões dela",
        "[Servidores]: seção desconhecida, ignorada (Servidor?)",
        "[Anexos] MaxArquivoMB: chave desconhecida, ignorada (MaxArquivoMiB?)",
        "[Anexos] maxarquivomib: repetida na linha 21; vale a da linha 20",
        "linha 22: \"FactoryLogin ...\" não é chave, seção nem comentário; ignorada"}) {
    size_t vezes = 0;
    for (size_t at = run.out.find(arquivo + linha); at != std::string::npos; at = run.out.find(arquivo + linha, at + 1))
      ++vezes;
    EXPECT_EQ(vezes, 1u) << linha << "\n" << run.out;
  }
  // The line typed without its "=" is named, its value not.
  EXPECT_EQ(run.out.find("segredo"), std::string::npos) << run.out;
  EXPECT_EQ(server.Err().find("segredo"), std::string::npos) << server.Err();
}

TEST_F(CommandLineTest, OneServerPerSettingsFileUntilItsProcessIsGoneKillMinusNineIncluded) {
  // A database nobody answers on: the first server keeps retrying.
  std::ofstream(ini_, std::ios::trunc)
      << "[BancoSql]\nDriverName=PG\nDataBase=juv\nServer=127.0.0.1,1\nUser=u\nPassword=p\n";
  const std::string link = (dir_ / "outro-nome.ini").string();
  // A second name for the same file: the lock has to follow the file itself, not the path it was
  // opened by.
  fs::create_symlink(ini_, link);
  test::ChildOptions o;
  o.args = {VYN_SERVER_EXE, "--config", ini_, "logtela"};
  test::ChildProcess first(o);
  // The retry line proves that the first server is past its start and holds the file, so the
  // second one cannot get in before it.
  ASSERT_TRUE(test::Eventually([&] {
    return first.Out().find("Serviço tentará iniciar novamente em 3 segundos...") != std::string::npos;
  })) << first.Out() << first.Err();
  // By either name the same file: refused, naming the holder.
  for (const std::string& path : {ini_, link}) {
    SCOPED_TRACE(path);
    const test::ChildRun second = RunServer({"--config", path, "logtela"});
    EXPECT_EQ(second.Status(), 2) << second.Describe() << "\n" << second.out << second.err;
    // The message repeats the path as the second caller typed it, link included, and gives the
    // process id of the first server.
    EXPECT_NE(second.err.find("VYNConnectServer: outra instância do VYNConnectServer já usa " + path + " (pid " +
                              std::to_string(first.Pid()) + ")\n"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.out.find("Iniciando serviço"), std::string::npos) << second.out;
  }
  // The refused starts must not have disturbed the server that holds the file.
  EXPECT_TRUE(first.Running());
  ASSERT_TRUE(first.Signal(SIGKILL));
  // Death by a signal is reported as 128 plus its number, so SIGKILL, which is 9, gives 137.
  EXPECT_EQ(first.Wait().Status(), 128 + SIGKILL);
  // A killed process cannot clean up after itself. That the third server starts shows that the
  // hold ends with the process and does not rest on a file left behind.
  const test::ChildRun third =
      RunServer({"--config", ini_, "logtela"}, "Serviço tentará iniciar novamente em 3 segundos...");
  EXPECT_EQ(third.Status(), 0) << third.Describe() << "\n" << third.out << third.err;
  EXPECT_NE(third.out.find("Serviço tentará iniciar novamente"), std::string::npos) << third.out;
}

}  // namespace
}  // namespace vyn
