/*
 * Checks how the server is installed as a systemd service: the unit text, the install with its
 * refusals and its undo, the read-back of an installed unit, the uninstall, and the helper that
 * runs a command. The fixture points the unit folder at a temporary one and swaps the command
 * runner and the settings check for recorders, so the install and uninstall tests run no systemctl
 * and judge by the files left, the recorded commands, the return code and the captured output. The
 * unit text is pinned literally first, because later tests take SystemdUnitText as the expected
 * content of the file.
 */
#include "server/service_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/invalid_settings.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;

using Commands = std::vector<std::vector<std::string>>;

// googletest builds a new fixture for each test, so the records start empty. Within one test they
// add up over the calls, so a test that counts the commands of a later call clears commands_
// before it.
class ServiceHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "service_host_test.XXXXXX").string();
    // mkdtemp writes the unique name over the X's in place, so tmpl must be a writable string and
    // holds the real path only after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Records every command; the one whose second word is failWord fails.
  ServiceHostOptions Options(std::string failWord = {}) {
    ServiceHostOptions o;
    o.unitDir = dir_.string();
    // The command is recorded before its result is chosen, so a failing one counts too. The second
    // word is the systemctl verb: with failWord "enable", `systemctl daemon-reload` gives 0 and
    // `systemctl enable ...` gives 1. failWord is captured by copy because the runner is called
    // after Options has returned.
    o.runner = [this, failWord](const std::vector<std::string>& argv) {
      commands_.push_back(argv);
      return argv.size() > 1 && argv[1] == failWord ? 1 : 0;
    };
    // The settings files named here do not exist; the real check has a test of its own.
    o.checkSettings = [this](const std::string& path) { checked_.push_back(path); };
    return o;
  }
  // Must match the file name the service code derives from the service name; the tests look for
  // the unit only here.
  std::string UnitPath() const { return (dir_ / "VYNConnectServerSvc.service").string(); }

  // Binary, so the comparison is byte for byte. A file that cannot be opened gives an empty
  // string, which then differs from the unit text a test expects.
  static std::string Get(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path dir_;
  Commands commands_;
  std::vector<std::string> checked_;
};

TEST(SystemdUnitTextTest, PlainPaths) {
  // The whole text is compared, so a change to a line or to the order of the sections shows here.
  // The ExecStart literal is split in two but is one line in the unit, with logtela as its last
  // word.
  EXPECT_EQ(SystemdUnitText("/opt/vyn/VYNConnectServer", "/etc/vyn/VYNConnectServer.ini"),
            "[Unit]\n"
            "Description=VYN Connect Server Svc\n"
            "Wants=network-online.target\n"
            "After=network-online.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"/opt/vyn/VYNConnectServer\" --config \"/etc/vyn/VYNConnectServer.ini\" "
            "logtela\n"
            "Restart=on-failure\n"
            "RestartSec=3\n"
            "\n"
            "[Install]\n"
            "WantedBy=multi-user.target\n");
}

TEST(SystemdUnitTextTest, PathsAreQuotedAndEscaped) {
  struct Case {
    std::string exe, config, execStart;
  };
  // A percent sign is doubled in both words, a dollar sign only after the executable:
  // /opt/100%/$HOME becomes /opt/100%%/$HOME, while /etc/%i/$HOME becomes /etc/%%i/$$HOME. A line
  // break is written as \x0a, since a raw one would end the ExecStart line in the middle of the
  // path. UTF-8 letters stay as they are.
  const std::vector<Case> cases = {
      {"/opt/my vyn/VYN", "/etc/a b.ini", R"("/opt/my vyn/VYN" --config "/etc/a b.ini")"},
      {"/opt/a\"b\\c", "/etc/\"x\"\\y", R"("/opt/a\"b\\c" --config "/etc/\"x\"\\y")"},
      // Specifiers in every word, variables only in the arguments.
      {"/opt/100%/$HOME", "/etc/%i/$HOME/${X}.ini",
       R"("/opt/100%%/$HOME" --config "/etc/%%i/$$HOME/$${X}.ini")"},
      {"/opt/line\nbreak", "/etc/tab\there;.ini", R"("/opt/line\x0abreak" --config "/etc/tab\x09here;.ini")"},
      {"/opt/ação/VYN", "/etc/configuração.ini", R"("/opt/ação/VYN" --config "/etc/configuração.ini")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.exe);
    const std::string text = SystemdUnitText(c.exe, c.config);
    // The line break in front and " logtela\n" behind tie the match to one complete line, so extra
    // words or a wrongly closed quote fail it.
    EXPECT_NE(text.find("\nExecStart=" + c.execStart + " logtela\n"), std::string::npos) << text;
  }
}

TEST(SystemdUnitTextTest, RefusesPathsItCannotCarry) {
  // In turn: a relative and an empty executable, a relative settings path, a byte that is not
  // valid UTF-8, and a NUL inside the path. The length 8 keeps that NUL and the b after it;
  // without it the string would end at /etc/a, which is a path the unit can carry.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"VYNConnectServer", "/etc/x.ini"},
      {"", "/etc/x.ini"},
      {"/opt/x", "x.ini"},
      {"/opt/\xff", "/etc/x.ini"},
      {"/opt/x", std::string("/etc/a\0b", 8)},
  };
  for (const auto& [exe, config] : cases) {
    SCOPED_TRACE(exe + " " + config);
    EXPECT_THROW(SystemdUnitText(exe, config), std::invalid_argument);
  }
}

TEST_F(ServiceHostTest, InstallWritesTheUnitThenReloadsAndEnables) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(InstallService("/opt/vyn/VYNConnectServer", "/etc/vyn/VYNConnectServer.ini",
                           Options()),
            0);
  // What was done, and the next command to run.
  const std::string said = testing::internal::GetCapturedStdout();
  for (const std::string& part : std::vector<std::string>{
           "Installed service VYNConnectServerSvc", UnitPath(),
        "/opt/vyn/VYNConnectServer --config /etc/vyn/VYNConnectServer.ini logtela, as root",
        "restart  on failure", "systemctl start VYNConnectServerSvc\n",
        "journalctl -u VYNConnectServerSvc"})
    EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
  EXPECT_EQ(Get(UnitPath()),
            SystemdUnitText("/opt/vyn/VYNConnectServer", "/etc/vyn/VYNConnectServer.ini"));
  struct stat st {};
  ASSERT_EQ(::stat(UnitPath().c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky, so the mode must be exactly 0644.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // The order matters: systemd must read the new unit before it is asked to enable it.
  EXPECT_EQ(commands_, (Commands{{"systemctl", "daemon-reload"},
                                 {"systemctl", "enable", "VYNConnectServerSvc"}}));
  // Nothing but the unit is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);

  EXPECT_EQ(said.find("replacing"), std::string::npos) << said;
  // One entry: the settings file is checked once, under the same path the unit names.
  EXPECT_EQ(checked_, std::vector<std::string>{"/etc/vyn/VYNConnectServer.ini"});

  // Installing again replaces the unit, and says so, and what the old one ran.
  commands_.clear();
  testing::internal::CaptureStdout();
  // The request's first flag stands for a --config that was given, the second for --force. Force
  // is needed here because the unit in place runs another executable and another settings file,
  // which is otherwise refused with 2.
  ASSERT_EQ(InstallService("/opt/other/VYNConnectServer", "/etc/x.ini", Options(), {true, true}), 0);
  const std::string again = testing::internal::GetCapturedStdout();
  EXPECT_NE(again.find("  unit     " + UnitPath() +
                       ", replacing the unit that was there, which ran \"/opt/vyn/VYNConnectServer\" --config "
                       "\"/etc/vyn/VYNConnectServer.ini\" logtela\n"),
            std::string::npos)
      << again;
  EXPECT_EQ(Get(UnitPath()), SystemdUnitText("/opt/other/VYNConnectServer", "/etc/x.ini"));
  EXPECT_EQ(commands_.size(), 2u);
}

// The settings file is read as a start reads it: a unit on a file the
// server refuses would only fail and be started again every 3 s.
TEST_F(ServiceHostTest, InstallChecksTheSettingsFileAsAStartDoes) {
  const std::string ini = (dir_ / "VYNConnectServer.ini").string();
  ServiceHostOptions o = Options();
  // Only the recorder of the settings check is replaced by the real one; the commands still go to
  // the recording runner.
  o.checkSettings = CheckSettingsAsAStart;
  for (const test::InvalidSettings& c : test::InvalidSettingsFiles()) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before
    // InstallService reads them.
    std::ofstream(ini, std::ios::binary | std::ios::trunc) << c.bytes;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(InstallService("/opt/vyn/VYNConnectServer", ini, o), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Serviço VYNConnectServerSvc não instalado: " + test::InvalidSettingsMessage(ini, c) + "\n");
    EXPECT_FALSE(fs::exists(UnitPath()));
    EXPECT_TRUE(commands_.empty());
  }
  // An existing unit stays as it was.
  std::ofstream(UnitPath()) << "[Unit]\n";
  testing::internal::CaptureStderr();
  // The settings file still holds the last invalid case of the loop above, which is why this
  // install is refused as well.
  EXPECT_EQ(InstallService("/opt/vyn/VYNConnectServer", ini, o), 2);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(Get(UnitPath()), "[Unit]\n");

  // Now a file the check accepts. The unit in place has no ExecStart, so it names no other program
  // or settings file, and it is replaced without force.
  std::ofstream(ini, std::ios::trunc) << "[BancoSql]\nServer=db.planta\n";
  testing::internal::CaptureStdout();
  EXPECT_EQ(InstallService("/opt/vyn/VYNConnectServer", ini, o), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(Get(UnitPath()), SystemdUnitText("/opt/vyn/VYNConnectServer", ini));
}

// The unit runs the file that was checked, and a unit that runs another
// file is replaced only on the admin's word.
TEST_F(ServiceHostTest, InstallNeverPointsTheServiceAtAnotherFileUnasked) {
  const std::string exe = "/opt/vyn/VYNConnectServer";
  const std::string beside = (dir_ / "VYNConnectServer.ini").string();
  const std::string plant = "/etc/vyn/VYNConnectServer.ini";
  struct Case {
    const char* name;
    std::string program;
    // Written as the installed unit before the call; a refusal must leave exactly this text
    // behind.
    std::string previousUnit;  // empty: none
    bool besideExists;
    std::string config;
    // First whether --config was given, then whether --force was.
    InstallRequest request;
    int rc;
    // For a refusal, a text that ends in a line break is the whole message; one without it only
    // has to occur in the message.
    std::string said;  // on stderr for a refusal, on stdout otherwise
  };
  const std::string plantUnit = SystemdUnitText(exe, plant);
  const std::vector<Case> cases = {
      {"no --config, no file beside the server", exe, "", false, beside, {false, false}, 2,
       "Serviço VYNConnectServerSvc não instalado: não há arquivo de configuração em " + beside +
           ", o que um início sem --config lê; informe o arquivo do serviço com --config PATH\n"},
      {"no --config, the file beside the server", exe, "", true, beside, {false, false}, 0,
       "runs     " + exe + " --config " + beside + " logtela"},
      {"over a unit on another settings file", exe, plantUnit, true, beside, {true, false}, 2,
       "Serviço VYNConnectServerSvc não instalado: a unidade " + UnitPath() +
           " já instalada usa o arquivo de configuração " + plant + ", não " + beside +
           "; para substituí-la, repita com --force\n"},
      {"over a unit of another executable", "/home/x/VYNConnectServer", plantUnit, false, plant, {true, false}, 2,
       "a unidade " + UnitPath() + " já instalada executa " + exe + ", não /home/x/VYNConnectServer;"},
      {"over a hand-made unit without --config", exe, "[Service]\nExecStart=/usr/bin/true\n", false, plant, {true, false},
       2, "já instalada executa /usr/bin/true, não " + exe + " e roda /usr/bin/true, sem --config;"},
      {"over a unit on another settings file, forced", exe, plantUnit, true, beside, {true, true}, 0,
       "replacing the unit that was there, which ran \"" + exe + "\" --config \"" + plant + "\" logtela\n"},
      // The upgrade: the same executable and file.
      {"over the same unit", exe, plantUnit, false, plant, {true, false}, 0, "replacing the unit that was there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case can leave a unit or a settings file behind, and either would change the outcome of
    // the next one. Removing a file that is not there is no error.
    fs::remove(UnitPath());
    fs::remove(beside);
    commands_.clear();
    if (!c.previousUnit.empty()) std::ofstream(UnitPath()) << c.previousUnit;
    if (c.besideExists) std::ofstream(beside) << "[BancoSql]\n";
    const std::string& program = c.program;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The settings check is the recorder here, so the refusal for a missing file comes from
    // InstallService itself, and only when --config was not given: the plant's file does not have
    // to exist for the upgrade case to succeed.
    EXPECT_EQ(InstallService(program, c.config, Options(), c.request), c.rc);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.rc == 0) {
      EXPECT_NE(out.find(c.said), std::string::npos) << out;
      EXPECT_EQ(Get(UnitPath()), SystemdUnitText(program, c.config));
    } else {
      EXPECT_EQ(out, "");
      if (c.said.back() == '\n') EXPECT_EQ(err, c.said);
      else EXPECT_NE(err.find(c.said), std::string::npos) << err;
      // Nothing changed, and systemd was not told anything.
      EXPECT_EQ(fs::exists(UnitPath()), !c.previousUnit.empty());
      if (!c.previousUnit.empty()) EXPECT_EQ(Get(UnitPath()), c.previousUnit);
      // A refusal comes before the first systemctl call, so there is nothing to undo.
      EXPECT_TRUE(commands_.empty());
    }
  }
}

// The account it runs as comes from the drop-ins of `systemctl edit`.
TEST_F(ServiceHostTest, InstallSaysWhichAccountTheServiceRunsAs) {
  // systemd reads the drop-ins of a unit from the folder named after the unit file plus .d.
  const fs::path dropIns = UnitPath() + ".d";
  struct Case {
    std::vector<std::pair<std::string, std::string>> files;  // drop-in name, text
    std::string runsAs;
  };
  // In the last case b.conf beats a.conf by name, its User=no is skipped because it stands under
  // [Unit], and " User=second" counts despite the leading space. c.conf.bak is passed over because
  // its name does not end in .conf.
  const std::vector<Case> cases = {
      {{}, "logtela, as root (no User= in the unit or a drop-in)\n"},
      {{{"account.conf", "[Service]\nUser=vyn\nGroup=vyn\n"}},
       "logtela, as vyn (User= in " + (dropIns / "account.conf").string() + ")\n"},
      // The last drop-in in name order wins; a User= outside [Service] and other files count for nothing.
      {{{"a.conf", "[Service]\nUser=first\n"}, {"b.conf", "[Unit]\nUser=no\n[Service]\n User=second\n"},
        {"c.conf.bak", "[Service]\nUser=ignored\n"}},
       "logtela, as second (User= in " + (dropIns / "b.conf").string() + ")\n"},
  };
  for (const auto& c : cases) {
    // Starts each case without the drop-ins of the one before. The unit itself stays, so the cases
    // after the first are reinstalls over the same executable and settings file.
    fs::remove_all(dropIns);
    fs::create_directories(dropIns);
    for (const auto& [name, text] : c.files) std::ofstream(dropIns / name) << text;
    testing::internal::CaptureStdout();
    EXPECT_EQ(InstallService("/opt/vyn/VYNConnectServer", "/etc/x.ini", Options(), {true, true}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(c.runsAs), std::string::npos) << out;
  }
}

// What the installed unit runs is read back as systemd splits its words.
TEST_F(ServiceHostTest, ReadInstalledUnitReadsBackWhatWasWritten) {
  // A folder without the unit is reported through exists, not as an error.
  EXPECT_FALSE(ReadInstalledUnit(dir_.string()).exists);
  // The same awkward paths as in the escaping test, now the other way round:
  // /etc/%i/$HOME/${X}.ini stands in the unit as /etc/%%i/$$HOME/$${X}.ini and must come back with
  // single signs. A change to the escaping therefore needs its match in the reader, or the install
  // compares wrong paths with the unit in place.
  const std::vector<std::pair<std::string, std::string>> paths = {
      {"/opt/vyn/VYNConnectServer", "/etc/vyn/VYNConnectServer.ini"},
      {"/opt/my vyn/VYN", "/etc/a b.ini"},
      {"/opt/a\"b\\c", "/etc/\"x\"\\y"},
      {"/opt/100%/$HOME", "/etc/%i/$HOME/${X}.ini"},
      {"/opt/line\nbreak", "/etc/tab\there;.ini"},
      {"/opt/ação/VYN", "/etc/configuração.ini"},
  };
  for (const auto& [exe, config] : paths) {
    SCOPED_TRACE(exe);
    std::ofstream(UnitPath(), std::ios::trunc) << SystemdUnitText(exe, config);
    const InstalledUnit unit = ReadInstalledUnit(dir_.string());
    EXPECT_TRUE(unit.exists);
    EXPECT_EQ(unit.executable, exe);
    EXPECT_EQ(unit.configPath, config);
    // SystemdUnitText writes no User= line, so the account stays empty.
    EXPECT_EQ(unit.user, "");
  }
  // Written by hand: a prefix, a continued line, the last ExecStart.
  std::ofstream(UnitPath(), std::ios::trunc)
      << "[Service]\nExecStart=/bin/old\nExecStart=-/opt/vyn/VYNConnectServer \\\n  --config=/etc/v.ini\nUser=vyn\n";
  // The leading minus is a systemd prefix and not part of the path, the backslash joins the next
  // line to the command, and --config=PATH in one word counts like the two-word form. /bin/old
  // loses to the later ExecStart.
  const InstalledUnit unit = ReadInstalledUnit(dir_.string());
  EXPECT_EQ(unit.executable, "/opt/vyn/VYNConnectServer");
  EXPECT_EQ(unit.configPath, "/etc/v.ini");
  EXPECT_EQ(unit.user, "vyn");
  // With no drop-in, the unit file itself is named as the source of the account.
  EXPECT_EQ(unit.userFrom, UnitPath());
}

TEST_F(ServiceHostTest, InstallTakesARelativeSettingsPathFromTheCurrentFolder) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(InstallService("/opt/vyn/VYNConnectServer", "conf/./a.ini", Options()), 0);
  // The path is made absolute, which the unit text requires, and its "." step is dropped:
  // conf/./a.ini becomes conf/a.ini under the current folder.
  const std::string expected = (fs::current_path() / "conf/a.ini").string();
  // The path is searched for unescaped, so this holds only while the current folder's name has no
  // character that the unit text escapes, such as a percent sign.
  EXPECT_NE(Get(UnitPath()).find("--config \"" + expected + "\" logtela\n"), std::string::npos);
  // The summary names the path the unit uses.
  EXPECT_NE(testing::internal::GetCapturedStdout().find("--config " + expected + " logtela"),
            std::string::npos);
}

TEST_F(ServiceHostTest, InstallFailures) {
  struct Case {
    const char* name;
    std::string exe;
    std::string unitDir;
    std::string failWord;
    // Counts the failing command and the reload of the undo.
    size_t commandsRun;
    bool unitWritten;
  };
  // When daemon-reload fails, the undo calls it again, which makes 2. When enable fails, the
  // sequence is daemon-reload, enable, daemon-reload, which makes 3. The first two cases fail
  // before a unit is written, so no command runs.
  const std::vector<Case> cases = {
      {"relative executable", "VYNConnectServer", dir_.string(), "", 0, false},
      {"no unit folder", "/opt/vyn/VYNConnectServer", (dir_ / "missing").string(), "", 0, false},
      // What it wrote goes, and systemd is told again.
      {"daemon-reload fails", "/opt/vyn/VYNConnectServer", dir_.string(), "daemon-reload", 2, false},
      {"enable fails", "/opt/vyn/VYNConnectServer", dir_.string(), "enable", 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(UnitPath());
    commands_.clear();
    ServiceHostOptions o = Options(c.failWord);
    // Overrides the fixture's folder, so the second case aims at a folder that does not exist.
    o.unitDir = c.unitDir;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int rc = InstallService(c.exe, "/etc/x.ini", o);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // no "Installed" after a failure
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(rc, 0);
    EXPECT_NE(err.find("Não foi possível instalar o serviço VYNConnectServerSvc"), std::string::npos) << err;
    EXPECT_EQ(commands_.size(), c.commandsRun);
    EXPECT_EQ(fs::exists(UnitPath()), c.unitWritten);
    // The undo is reported only where a unit had been written; the cases without commands have
    // nothing to take back.
    if (c.commandsRun > 1)
      EXPECT_NE(err.find("Instalação desfeita: o arquivo " + UnitPath() + " foi removido."), std::string::npos) << err;
  }
}

TEST_F(ServiceHostTest, AFailedReinstallPutsThePreviousUnitBack) {
  // Without an ExecStart this unit does not conflict with the new one, so the install gets past
  // the refusals and reaches the failing enable.
  const std::string previous = "[Unit]\nDescription=the one installed before\n";
  std::ofstream(UnitPath()) << previous;
  testing::internal::CaptureStderr();
  EXPECT_NE(InstallService("/opt/vyn/VYNConnectServer", "/etc/x.ini", Options("enable")), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Instalação desfeita: o arquivo " + UnitPath() + " anterior foi restaurado."), std::string::npos)
      << err;
  EXPECT_EQ(Get(UnitPath()), previous);
  // The undo ends with a reload, or systemd would keep the new unit in memory while the old one is
  // back on disk.
  EXPECT_EQ(commands_.back(), (std::vector<std::string>{"systemctl", "daemon-reload"}));
}

TEST_F(ServiceHostTest, UninstallDisablesRemovesAndReloads) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(InstallService("/opt/vyn/VYNConnectServer", "/etc/x.ini", Options()), 0);
  // Drops the commands of the install, so that the list below holds those of the uninstall alone.
  commands_.clear();
  ASSERT_EQ(UninstallService(Options()), 0);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("Removed service VYNConnectServerSvc"), std::string::npos) << said;
  // Uninstalling does not stop a running service, as the command list below shows; the output
  // gives the admin the command for it.
  EXPECT_NE(said.find("systemctl stop VYNConnectServerSvc"), std::string::npos) << said;
  EXPECT_FALSE(fs::exists(UnitPath()));
  EXPECT_EQ(commands_, (Commands{{"systemctl", "disable", "VYNConnectServerSvc"},
                                 {"systemctl", "daemon-reload"}}));

  // Not installed: an error, and systemctl is left alone.
  commands_.clear();
  testing::internal::CaptureStderr();
  EXPECT_NE(UninstallService(Options()), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("não está instalado"), std::string::npos) << err;
  // The missing unit is noticed before systemctl is called.
  EXPECT_TRUE(commands_.empty());
}

TEST_F(ServiceHostTest, UninstallKeepsTheUnitWhenDisableFails) {
  testing::internal::CaptureStdout();
  ASSERT_EQ(InstallService("/opt/vyn/VYNConnectServer", "/etc/x.ini", Options()), 0);
  testing::internal::GetCapturedStdout();
  commands_.clear();
  testing::internal::CaptureStderr();
  EXPECT_NE(UninstallService(Options("disable")), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("systemctl disable VYNConnectServerSvc"), std::string::npos) << err;
  // The file is removed only after disable has succeeded, so a failure leaves the service
  // installed and the uninstall can be repeated.
  EXPECT_TRUE(fs::exists(UnitPath()));
  // Only the failed disable ran: the unit did not change, so no reload is needed.
  EXPECT_EQ(commands_.size(), 1u);
}

TEST(RunCommandTest, ReportsExitStatusSignalAndFailureToRun) {
  struct Case {
    std::vector<std::string> argv;
    int rc;
  };
  // A command ended by a signal reports 128 plus the signal number, as shells do: SIGTERM is 15,
  // so 143. A program that cannot be run gives 127 and an empty command -1. In the 'a b' case the
  // second "sh" becomes $0 and "a b" becomes $1; joining the words into one shell line would split
  // it and fail the test.
  const std::vector<Case> cases = {
      {{"true"}, 0},
      {{"false"}, 1},
      {{"sh", "-c", "exit 7"}, 7},
      {{"sh", "-c", "test \"$1\" = 'a b'", "sh", "a b"}, 0},  // arguments pass untouched
      {{"sh", "-c", "kill -TERM $$"}, 128 + 15},
      {{"/nonexistent/program"}, 127},
      {{}, -1},
  };
  for (const auto& c : cases) {
    // back() on an empty vector is undefined, so the empty command needs a label of its own.
    SCOPED_TRACE(c.argv.empty() ? "(empty)" : c.argv.back());
    // The capture redirects the file descriptor itself, so it also takes in what a child process
    // writes to stderr.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCommand(c.argv), c.rc);
    const std::string err = testing::internal::GetCapturedStderr();
    // 127 alone does not tell why the program did not run, so the system's reason must be printed
    // too.
    if (c.rc == 127) {
      EXPECT_NE(err.find("No such file"), std::string::npos) << err;
    }
  }
}

}  // namespace
}  // namespace vyn
