/*
 * Turns the program's arguments into a CommandLine and builds the usage text from it.
 * ParseCommandLine first fills in the paths derived from the executable, then looks for a help
 * word, and only then reads the arguments strictly. Problems are not thrown: they come back in
 * cmd.error, with showUsage set when the arguments themselves are wrong. UsageText needs a
 * CommandLine that has been through ParseCommandLine, since it prints its paths.
 */
#include "server/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/regional.h"
#include "core/versao.h"

namespace vyn {

namespace {

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h" || arg == "/?"; }

// The flag a mode word sets, or null for an argument the program does not know.
bool* Word(CommandLine& cmd, std::string_view arg) {
  // Lower-casing lets "CFG" or "/Install" match; the help words and --config are compared as
  // typed.
  const std::string word = LowerCase(arg);
  if (word == "cfg") return &cmd.cfg;
  if (word == "logtela") return &cmd.logtela;
  if (word == "/install") return &cmd.install;
  if (word == "/uninstall") return &cmd.uninstall;
  if (word == "--force") return &cmd.force;
  return nullptr;
}

// A settings file named on the command line must be there: serving on the
// defaults instead would hide the mistake.
std::string CheckConfigFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Saved at once, because building the message strings may change errno.
    const int err = errno;
    if (err == ENOENT) return "the settings file " + path + " does not exist";
    return "cannot use the settings file " + path + ": " + std::strerror(err);
  }
  // stat follows symbolic links, so a link to a regular file passes while a folder or a device
  // does not.
  if (!S_ISREG(st.st_mode)) return "the settings file " + path + " is not a regular file";
  return {};
}

// Reads the arguments after the program path into cmd; false after setting
// cmd.error. configGiven tells whether --config was among them.
bool ReadArguments(int argc, char** argv, CommandLine& cmd, bool& configGiven) {
  // Returns false so that each check below can record its error and leave in a single statement.
  auto wrong = [&cmd](std::string text) {
    cmd.error = std::move(text);
    cmd.showUsage = true;
    return false;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Tells "no --config here" (no value) from "--config=" with nothing after it (an empty value,
    // refused below).
    std::optional<std::string> config;
    if (arg == "--config") {
      if (i + 1 >= argc) return wrong("--config needs the path of the settings file");
      // Steps over the path so that it is not read as an argument itself: "--config cfg" names a
      // file called cfg and does not set the mode.
      config = argv[++i];
    } else if (arg.starts_with("--config=")) {
      // 9 is the length of "--config=", so "--config=a.ini" leaves "a.ini".
      config = std::string(arg.substr(9));
    }
    if (config) {
      if (config->empty()) return wrong("--config needs the path of the settings file");
      if (configGiven) return wrong("--config is given more than once");
      configGiven = true;
      cmd.configPath = std::move(*config);
    } else if (bool* flag = Word(cmd, arg)) {
      *flag = true;
    } else {
      return wrong("unknown argument \"" + std::string(arg) + "\"");
    }
  }
  // Checked after the loop, so the order of the words does not matter. Flags are summed, not
  // words: "cfg /install" gives 2 and fails, while "cfg cfg" gives 1 and passes.
  if (int(cmd.cfg) + int(cmd.install) + int(cmd.uninstall) > 1)
    return wrong("cfg, /install and /uninstall exclude each other");
  if (cmd.force && !cmd.install) return wrong("--force goes only with /install");
  return true;
}

}  // namespace

std::string ExecutablePath(const char* argv0) {
  // The error code overloads keep a failed lookup from throwing; argv0 is then made absolute
  // against the current folder.
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec && !self.empty()) return self.string();
  return std::filesystem::absolute(argv0 ? argv0 : "VYNConnectServer", ec).string();
}

CommandLine ParseCommandLine(int argc, char** argv) {
  SetCommandLine(argc, argv);
  CommandLine cmd;
  cmd.executablePath = ExecutablePath(argc > 0 ? argv[0] : nullptr);
  const std::filesystem::path exe(cmd.executablePath);
  // For /opt/vyn/server this gives /opt/vyn/server.ini; an extension of the executable is dropped
  // by stem(). A --config argument replaces it later.
  cmd.configPath = (exe.parent_path() / (exe.stem().string() + ".ini")).string();
  cmd.logFolder = (exe.parent_path() / "Log").string();

  // A pass of its own ahead of the strict reading, so that "bogus --help" still gives help and no
  // error.
  for (int i = 1; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      cmd.help = true;
      return cmd;
    }
  }
  // The file is checked only when --config named it and the arguments were accepted; the default
  // path may be absent at this point. An error set here leaves showUsage false, since the
  // arguments were well formed.
  if (ReadArguments(argc, argv, cmd, cmd.configGiven) && cmd.configGiven)
    cmd.error = CheckConfigFile(cmd.configPath);
  return cmd;
}

std::string UsageText(const CommandLine& cmd) {
  // Only the file name, so the usage lines follow a renamed executable.
  const std::string name = std::filesystem::path(cmd.executablePath).filename().string();
  std::string t;
  t += "usage: " + name + " [--config PATH] [logtela]\n";
  t += "       " + name + " /install [--config PATH] [--force]\n";
  t += "       " + name + " /uninstall\n";
  t += "       " + name + " cfg [--config PATH]\n";
  t += "       " + name + " --help | -h | /?\n";
  t += "\n";
  t += "Without a mode word the server runs in the foreground, as its systemd unit runs\n"
       "it: it starts every plant and serves until SIGTERM or SIGINT. The words match\n"
       "in any letter case.\n"
       "\n"
       "  logtela          also write each log line to standard output, in UTF-8\n"
       "                   (coloured on a terminal); the unit uses it for the journal\n"
       "  /install         write and enable the systemd unit VYNConnectServerSvc,\n"
       "                   which runs this executable with this settings file\n"
       "                   (without --config, the one below, which must exist)\n"
       "  --force          let /install replace a unit that runs another executable\n"
       "                   or settings file (without it: told, exit 2)\n"
       "  /uninstall       disable and remove that unit (a running service goes on\n"
       "                   until it is stopped)\n"
       "  cfg              the configuration window (VYNConnectServerCfg beside this\n"
       "                   executable, run in its place with these arguments)\n"
       "  --config PATH    the settings file, which must exist\n"
       "  --help, -h, /?   print this text and do nothing else\n"
       "\n";
  // The paths in effect for this run are shown; when help was asked for they are the defaults,
  // because --config has not been read then.
  t += "Settings file: " + cmd.configPath + "\n";
  t += "  passwords in it are protected with the key file beside it (same name, .key)\n";
  t += "  one server at a time per settings file (it holds the lock file beside it, .lock)\n";
  t += "Log folder:    " + cmd.logFolder + "\n";
  t += "  one file a day in Windows-1252, 30 kept; read one with iconv -f cp1252 FILE\n";
  t += "\n"
       "Exit status:\n"
       "  0  stopped by SIGTERM or SIGINT; help printed; unit installed or removed\n"
       "  1  the settings file cannot be used, the start failed or the server stopped\n"
       "     to be started again (systemd does so); /install or /uninstall failed\n"
       "  2  a wrong command line (unknown or repeated argument, a --config file that\n"
       "     does not exist); a settings file that is none (empty, not text, without\n"
       "     a section or with a broken section header); another server already\n"
       "     serving with this settings file; cfg without the configuration window\n"
       "     installed or without a display; /install without --config beside no\n"
       "     settings file, or over a unit that runs another file, without --force\n";
  return t;
}

}  // namespace vyn
