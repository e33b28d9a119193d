/*
 * Installs and removes the server's systemd unit, and reads back what an installed unit runs and
 * under which account. An install checks the settings file, compares the unit already there with
 * the new one, writes the file and then has systemctl reload and enable it; if systemctl fails,
 * the former file is put back. ExecWord and ExecWords are a pair: what one quotes into the
 * ExecStart line the other must split again, or the comparison sees paths that differ. Commands go
 * through options.runner when it is set and through RunCommand otherwise. Nothing is kept in
 * memory between calls; the unit folder holds the state.
 */
#include "server/service_host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include "core/codepage.h"
#include "core/file_replace.h"
#include "server/settings.h"

namespace vyn {

namespace {

std::string ErrnoText(int err) { return std::strerror(err); }

// For messages only: words are joined without quotes, so one with a space in it can't be told from
// two.
std::string Joined(const std::vector<std::string>& argv) {
  std::string text;
  for (const auto& a : argv) {
    if (!text.empty()) text += ' ';
    text += a;
  }
  return text;
}

// One word of an Exec line, in double quotes. Specifiers are expanded in
// every word, environment variables only in the arguments, so "$" is doubled
// there and left alone in the program's own path.
std::string ExecWord(const std::string& word, bool program) {
  // Example: /srv/50%/$a becomes "/srv/50%%/$$a" as an argument and "/srv/50%%/$a" as the program.
  std::string out = "\"";
  for (const char ch : word) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (ch == '%') {
      out += "%%";
    } else if (ch == '$' && !program) {
      out += "$$";
    } else if (c < 0x20 || c == 0x7f) {
      // A raw line break would end the Exec line in the middle of the word; it is written as \x0a
      // instead. Four characters and the terminator fit in the buffer.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  return out + '"';
}

// Throws std::invalid_argument, which InstallService reports as a failed install before anything
// is written.
void CheckPath(const std::string& path, const char* what) {
  // The empty test comes first because front() may not be called on an empty string.
  if (path.empty() || path.front() != '/')
    throw std::invalid_argument(std::string(what) + " must be an absolute path: " + path);
  if (path.find('\0') != std::string::npos || !IsValidUtf8(path))
    throw std::invalid_argument(std::string(what) + " is not a valid UTF-8 path");
}

void WriteUnitFile(const std::string& path, const std::string& text) {
  try {
    ReplaceFileContents(path, text, 0644);
  } catch (const std::runtime_error& e) {
    // The path is added here so that the message InstallService prints names the file; other
    // exception types pass through unchanged.
    throw std::runtime_error("cannot write " + path + ": " + e.what());
  }
}

// True only for status 0. The action is a Portuguese infinitive that has to fit the sentence
// below, such as "instalar".
bool Run(const ServiceHostOptions& options, const std::vector<std::string>& argv,
         const char* action) {
  const int rc = options.runner ? options.runner(argv) : RunCommand(argv);
  if (rc == 0) return true;
  std::fprintf(stderr, "Não foi possível %s o serviço %s: \"%s\" falhou (status %d)\n", action, kServiceName,
               Joined(argv).c_str(), rc);
  return false;
}

// The unit file as it was before an install, to put back when the install fails.
struct PreviousUnit {
  bool existed = false;
  std::string text;
};

PreviousUnit ReadPreviousUnit(const std::string& path) {
  PreviousUnit p;
  // A path that can't be opened reads as no previous unit. With O_NOFOLLOW that includes a
  // symbolic link as the last part of the path.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return p;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) p.text.append(buf, static_cast<size_t>(n));
  // The loop ends with n at 0 at the end of the file and at -1 on a read error; only the first
  // counts as having the unit's text.
  p.existed = n == 0;
  ::close(fd);
  return p;
}

// The lines of a unit file, a backslash at the end joining the next one.
std::vector<std::string> UnitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    // Without a further line break, end is the text's size; at then moves past it and the loop
    // stops.
    const size_t end = std::min(text.find('\n', at), text.size());
    std::string part = text.substr(at, end - at);
    at = end + 1;
    // The carriage return goes before the backslash test, so continuations also work in files with
    // CRLF line ends.
    if (!part.empty() && part.back() == '\r') part.pop_back();
    if (!part.empty() && part.back() == '\\') {
      part.pop_back();
      // The backslash and line break become one space: "--config \" followed by "/etc/a" gives a
      // single line holding both words.
      line += part + ' ';
      continue;
    }
    lines.push_back(line + part);
    line.clear();
  }
  // Text that ends in a continuation still yields what was gathered so far.
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The words of an Exec line as systemd splits them: ExecWord undone.
std::vector<std::string> ExecWords(const std::string& line) {
  // Quotes may open and close anywhere in a word and are dropped: "/opt/a b" --config gives the
  // two words /opt/a b and --config. An empty pair of quotes gives an empty word.
  std::vector<std::string> words;
  size_t i = 0;
  const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string word;
    char quote = 0;
    for (; i < line.size(); ++i) {
      const char c = line[i];
      // Blanks end a word only outside quotes; inside them they belong to it, which is how a path
      // with spaces survives.
      if (!quote && (c == ' ' || c == '\t')) break;
      if (!quote && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote && c == quote) {
        quote = 0;
      } else if (c == '\\' && i + 1 < line.size()) {
        const char n = line[++i];
        // At \x41, i stands on the x: the two digits are read as hexadecimal 65, the letter A, and
        // i moves onto the last digit, since the loop's own step passes it.
        if (n == 'x' && i + 2 < line.size() && hex(line[i + 1]) && hex(line[i + 2])) {
          word += static_cast<char>(std::stoi(line.substr(i + 1, 2), nullptr, 16));
          i += 2;
        } else if (n == 'n') {
          word += '\n';
        } else if (n == 't') {
          word += '\t';
        } else {
          word += n;
        }
      } else if ((c == '%' || c == '$') && i + 1 < line.size() && line[i + 1] == c) {
        // Only a doubled sign is reduced, so %% gives % while a specifier such as %h stays as
        // written: nothing is expanded here.
        word += c;
        ++i;
      } else {
        word += c;
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

// The value of each "Key=" line of the [Service] section, in order.
void ServiceValues(const std::string& text, const char* key, const std::function<void(const std::string&)>& take) {
  bool service = false;
  // The equals sign is part of the prefix, so asking for ExecStart does not also take ExecStartPre
  // lines.
  const std::string prefix = std::string(key) + "=";
  for (std::string line : UnitLines(text)) {
    // On a blank line the search finds nothing and returns npos, so the erase empties the line. A
    // comment line never matches, because the key has to come first.
    line.erase(0, line.find_first_not_of(" \t"));
    // Every section header sets the flag anew, so a [Service] section that appears twice is read
    // both times.
    if (line.starts_with('[')) service = line.starts_with("[Service]");
    else if (service && line.starts_with(prefix)) take(line.substr(prefix.size()));
  }
}

std::string ReadText(const std::string& path, bool* existed = nullptr) {
  const PreviousUnit p = ReadPreviousUnit(path);
  if (existed) *existed = p.existed;
  return p.text;
}

// What an install over an existing unit tells: that it replaced it, and
// what that one ran (another executable or settings file, maybe).
std::string Replaced(const InstalledUnit& previous) {
  // Starts with a comma because InstallService prints it straight after the unit's path; empty
  // when nothing was replaced.
  if (!previous.exists) return {};
  return ", replacing the unit that was there" +
         (previous.execStart.empty() ? std::string() : ", which ran " + previous.execStart);
}

// Who the unit runs as: the drop-ins of `systemctl edit` may name an account.
std::string RunsAs(const InstalledUnit& unit) {
  if (unit.user.empty()) return "as root (no User= in the unit or a drop-in)";
  return "as " + unit.user + " (User= in " + unit.userFrom + ")";
}

// Compares the text of the paths, not the files: /etc/a/../b equals /etc/b, neither has to exist,
// and symbolic links are not followed.
bool SamePath(const std::string& a, const std::string& b) {
  return std::filesystem::path(a).lexically_normal() == std::filesystem::path(b).lexically_normal();
}

// A failed install takes back what it wrote, and tells what it did.
void UndoInstall(const ServiceHostOptions& options, const std::string& unitPath, const PreviousUnit& previous) {
  // Holds the outcome for the closing message. Restoring or removing the file may fail too, and
  // that is reported instead of thrown, so the caller still returns its own status.
  std::string done;
  if (previous.existed) {
    try {
      ReplaceFileContents(unitPath, previous.text, 0644);
      done = "o arquivo " + unitPath + " anterior foi restaurado";
    } catch (const std::runtime_error& e) {
      done = "o arquivo " + unitPath + " anterior não pôde ser restaurado: " + e.what();
    }
  } else if (::unlink(unitPath.c_str()) == 0 || errno == ENOENT) {
    done = "o arquivo " + unitPath + " foi removido";
  } else {
    done = "o arquivo " + unitPath + " não pôde ser removido: " + ErrnoText(errno);
  }
  // So systemd forgets a unit it may have read meanwhile.
  const std::vector<std::string> reload{"systemctl", "daemon-reload"};
  // The status is not looked at: the install has already failed, and the message tells only what
  // became of the file.
  if (options.runner) options.runner(reload);
  else RunCommand(reload);
  std::fprintf(stderr, "Instalação desfeita: %s.\n", done.c_str());
}

}  // namespace

// Returns the command's exit status, 127 when exec failed, 128 plus the signal number when a
// signal ended it (SIGKILL, 9, gives 137), and -1 when it could not be started or waited for.
// Blocks until the command ends.
int RunCommand(const std::vector<std::string>& argv) {
  if (argv.empty()) {
    std::fprintf(stderr, "Cannot run an empty command\n");
    return -1;
  }
  // Everything the child needs is made before fork: after it, in a process
  // with threads, only async-signal-safe calls are allowed.
  std::vector<char*> args;
  // The pointers lead into argv's own strings, which must stay unchanged until exec. The cast only
  // meets execvp's signature, which does not write to them.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);

  // Tells the parent why exec failed; closes by itself when exec succeeds.
  int report[2];
  // Close-on-exec also keeps both ends out of the command itself; otherwise the parent's read
  // would last as long as the command holds the write end.
  if (::pipe2(report, O_CLOEXEC) != 0) {
    std::fprintf(stderr, "Cannot run %s: %s\n", argv[0].c_str(), ErrnoText(errno).c_str());
    return -1;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    const int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    std::fprintf(stderr, "Cannot run %s: %s\n", argv[0].c_str(), ErrnoText(err).c_str());
    return -1;
  }
  if (pid == 0) {
    ::close(report[0]);
    // The server blocks signals for its own handling; the command must not
    // inherit that.
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvp(args[0], args.data());
    // Saved at once, since the write may change errno. The child leaves with _exit, as a plain
    // exit would flush stdio buffers copied from the parent and run its exit handlers a second
    // time.
    const int err = errno;
    ssize_t ignored = ::write(report[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(report[1]);
  // The parent has closed its own write end, without which this read would never see the end of
  // the pipe. It gets 0 bytes once exec succeeds and a whole int when it failed; so small a pipe
  // write arrives in one piece.
  int execError = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &execError, sizeof execError);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);

  int status = 0;
  // The child is waited for even when exec failed, so that it doesn't stay behind as a zombie;
  // only then is the reported error looked at.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "Cannot wait for %s: %s\n", argv[0].c_str(), ErrnoText(errno).c_str());
      return -1;
    }
  }
  if (n == static_cast<ssize_t>(sizeof execError)) {
    std::fprintf(stderr, "Cannot run %s: %s\n", argv[0].c_str(), ErrnoText(execError).c_str());
    return 127;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string SystemdUnitPath(const std::string& unitDir) {
  return unitDir + "/" + kServiceName + ".service";
}

InstalledUnit ReadInstalledUnit(const std::string& unitDir) {
  InstalledUnit unit;
  const std::string unitPath = SystemdUnitPath(unitDir);
  const std::string text = ReadText(unitPath, &unit.exists);
  // Makes a callback that remembers which file the value came from. As each call overwrites the
  // last, the order in which files are read decides the account.
  const auto user = [&unit](const std::string& from) {
    return [&unit, from](const std::string& value) {
      unit.user = value;
      unit.userFrom = from;
    };
  };
  if (unit.exists) {
    // An empty ExecStart= clears the ones before it.
    ServiceValues(text, "ExecStart", [&unit](const std::string& value) { unit.execStart = value; });
    std::vector<std::string> words = ExecWords(unit.execStart);
    // Prefixes such as "-" or "@" belong to systemd, not to the path.
    if (!words.empty()) {
      // Several prefixes may stand together: -@/opt/x is stripped to /opt/x, the form that
      // InstallService compares.
      while (!words[0].empty() && std::string_view("-@:+!").find(words[0][0]) != std::string_view::npos)
        words[0].erase(0, 1);
      unit.executable = words[0];
    }
    // The separate form needs a word after it, so the last word is not tested. The joined form is
    // looked for afterwards and wins if both are present; its prefix is 9 characters long.
    for (size_t i = 1; i + 1 < words.size(); ++i)
      if (words[i] == "--config") unit.configPath = words[i + 1];
    for (size_t i = 1; i < words.size(); ++i)
      if (words[i].starts_with("--config=")) unit.configPath = words[i].substr(9);
    ServiceValues(text, "User", user(unitPath));
  }
  // With the error code, a missing drop-in folder gives no entries instead of an exception.
  std::error_code ec;
  std::vector<std::string> dropIns;
  for (const auto& entry : std::filesystem::directory_iterator(unitPath + ".d", ec))
    if (entry.path().extension() == ".conf") dropIns.push_back(entry.path().string());
  // Directory entries come in no fixed order, while systemd applies drop-ins by name; sorted, the
  // last User= read is the one in force.
  std::sort(dropIns.begin(), dropIns.end());
  for (const std::string& d : dropIns) ServiceValues(ReadText(d), "User", user(d));
  return unit;
}

// Throws std::invalid_argument for a path that is not absolute or not valid UTF-8. For /opt/s and
// /etc/s.ini the command becomes "/opt/s" --config "/etc/s.ini" logtela.
std::string SystemdUnitText(const std::string& executablePath, const std::string& configPath) {
  CheckPath(executablePath, "The executable");
  CheckPath(configPath, "The settings file");
  std::string text;
  text += "[Unit]\n";
  text += std::string("Description=") + kServiceDisplayName + "\n";
  text += "Wants=network-online.target\n";
  text += "After=network-online.target\n";
  text += "\n";
  text += "[Service]\n";
  text += "Type=simple\n";
  // "logtela" puts the log on standard output, which systemd sends to the journal.
  text += "ExecStart=" + ExecWord(executablePath, true) + " --config " +
          ExecWord(configPath, false) + " logtela\n";
  // Ties in with the exit codes of Serve: 1 after a requested restart brings the service back, 0
  // after SIGTERM leaves it stopped.
  text += "Restart=on-failure\n";
  text += "RestartSec=3\n";
  text += "\n";
  // Read by systemctl enable, which links the unit into the target named here; without this
  // section enabling would not start it with the system.
  text += "[Install]\n";
  text += "WantedBy=multi-user.target\n";
  return text;
}

// The settings are dropped: what counts is whether loading throws, and InstallService turns the
// exception's type into its exit code.
void CheckSettingsAsAStart(const std::string& configPath) { (void)LoadSettings(configPath); }

// Returns 0 when installed, 2 when refused or when the settings file is invalid, and 1 for other
// failures. Up to the write of the unit file a return leaves the unit folder as it was.
int InstallService(const std::string& executablePath, const std::string& configPath,
                   const ServiceHostOptions& options, const InstallRequest& request) {
  const std::string unitPath = SystemdUnitPath(options.unitDir);
  std::string config = configPath;
  // Both are read before the write: previous keeps the exact text for UndoInstall, before holds
  // the parsed values for the comparison and the final message.
  const PreviousUnit previous = ReadPreviousUnit(unitPath);
  const InstalledUnit before = ReadInstalledUnit(options.unitDir);
  const auto refuse = [](const std::string& why) {
    std::fprintf(stderr, "Serviço %s não instalado: %s\n", kServiceName, why.c_str());
    return 2;
  };
  // A start without --config runs on the defaults when that file is missing;
  // a unit naming it with --config would be refused at every start.
  std::error_code ec;
  if (!request.configGiven && !std::filesystem::is_regular_file(config, ec))
    return refuse("não há arquivo de configuração em " + config +
                  ", o que um início sem --config lê; informe o arquivo do serviço com --config PATH");
  try {
    // The unit has no use for the caller's working folder, so a relative path is resolved now:
    // conf/s.ini given in /opt becomes /opt/conf/s.ini.
    if (!config.empty() && config.front() != '/')
      config = std::filesystem::absolute(config).lexically_normal().string();
    if (options.checkSettings) options.checkSettings(config);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Serviço %s não instalado: %s\n", kServiceName, e.what());
    return dynamic_cast<const InvalidSettingsFile*>(&e) ? 2 : 1;
  }
  // The plant's unit may serve another file: replacing it takes the admin's word.
  if (before.exists && !before.execStart.empty() && !request.force) {
    // Differences are gathered so that one refusal names them all. It stays empty when executable
    // and settings file both match, so repeating the same install needs no --force.
    std::string differs;
    if (!SamePath(before.executable, executablePath))
      differs = "executa " + before.executable + ", não " + executablePath;
    if (before.configPath.empty())
      differs += (differs.empty() ? "" : " e ") + std::string("roda ") + before.execStart + ", sem --config";
    else if (!SamePath(before.configPath, config))
      differs += (differs.empty() ? "" : " e ") + std::string("usa o arquivo de configuração ") + before.configPath +
                 ", não " + config;
    if (!differs.empty())
      return refuse("a unidade " + unitPath + " já instalada " + differs + "; para substituí-la, repita com --force");
  }
  try {
    // The text is built before the file is touched, so a path refused by CheckPath leaves the old
    // unit in place.
    WriteUnitFile(unitPath, SystemdUnitText(executablePath, config));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Não foi possível instalar o serviço %s: %s\n", kServiceName, e.what());
    return 1;
  }
  // Enabling is tried only after a successful reload, and a failure of either undoes the install.
  if (!Run(options, {"systemctl", "daemon-reload"}, "instalar") ||
      !Run(options, {"systemctl", "enable", kServiceName}, "instalar")) {
    UndoInstall(options, unitPath, previous);
    return 1;
  }
  // Read again after the write: a User= in the replaced unit is gone, while one in a drop-in still
  // applies.
  const InstalledUnit now = ReadInstalledUnit(options.unitDir);
  std::printf(
      "Installed service %s:\n"
      "  unit     %s%s\n"
      "  runs     %s --config %s logtela, %s\n"
      "  restart  on failure, 3 s after the exit\n"
      "  enabled  starts with the system (multi-user.target)\n"
      "Start it now with:   systemctl start %s\n"
      "Follow its log with: journalctl -u %s -f\n",
      kServiceName, unitPath.c_str(), Replaced(before).c_str(), executablePath.c_str(), config.c_str(),
      RunsAs(now).c_str(), kServiceName, kServiceName);
  std::fflush(stdout);
  return 0;
}

// The order matters: disable runs while the unit file and its [Install] section still exist, then
// the file goes, and the reload makes systemd notice. When disabling fails the file stays, so the
// command can be repeated.
int UninstallService(const ServiceHostOptions& options) {
  const std::string unitPath = SystemdUnitPath(options.unitDir);
  struct stat st {};
  // lstat looks at the path itself, so a symbolic link whose target is gone still counts as
  // installed, and unlink then removes the link.
  if (::lstat(unitPath.c_str(), &st) != 0) {
    const int err = errno;
    if (err == ENOENT)
      std::fprintf(stderr, "Não foi possível desinstalar o serviço %s: ele não está instalado (não há %s)\n",
                   kServiceName, unitPath.c_str());
    else
      std::fprintf(stderr, "Não foi possível desinstalar o serviço %s: %s: %s\n", kServiceName,
                   unitPath.c_str(), ErrnoText(err).c_str());
    return 1;
  }
  if (!Run(options, {"systemctl", "disable", kServiceName}, "desinstalar")) return 1;
  if (::unlink(unitPath.c_str()) != 0) {
    std::fprintf(stderr, "Não foi possível desinstalar o serviço %s: %s não pôde ser removido: %s\n",
                 kServiceName, unitPath.c_str(), ErrnoText(errno).c_str());
    return 1;
  }
  if (!Run(options, {"systemctl", "daemon-reload"}, "desinstalar")) return 1;
  // Disabling without --now does not stop a running process, hence the hint about systemctl stop.
  std::printf(
      "Removed service %s: disabled, %s deleted.\n"
      "A service still running goes on until: systemctl stop %s\n",
      kServiceName, unitPath.c_str(), kServiceName);
  std::fflush(stdout);
  return 0;
}

}  // namespace vyn
