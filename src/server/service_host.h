#pragma once
// The systemd side of the service: the unit file, "/install" and
// "/uninstall". The service runs the executable in the foreground; SIGTERM
// is its stop, and a non-zero exit has systemd start it again.
#include <functional>
#include <string>
#include <vector>

namespace vyn {

inline constexpr const char* kServiceName = "VYNConnectServerSvc";
inline constexpr const char* kServiceDisplayName = "VYN Connect Server Svc";
inline constexpr const char* kSystemdUnitDir = "/etc/systemd/system";

// Runs argv[0] (searched in PATH) with its arguments, without a shell, and
// waits for it. Returns its exit status, 128 + the signal that ended it, 127
// when it could not be run and -1 when no process could be made (both with a
// message on stderr).
int RunCommand(const std::vector<std::string>& argv);

using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;

// Throws when the server would refuse to start on the settings file.
using SettingsCheck = std::function<void(const std::string& configPath)>;

// The check a start makes: the settings file read as the server reads it.
void CheckSettingsAsAStart(const std::string& configPath);

struct ServiceHostOptions {
  std::string unitDir = kSystemdUnitDir;
  CommandRunner runner = RunCommand;
  SettingsCheck checkSettings = CheckSettingsAsAStart;
};

// "<unitDir>/VYNConnectServerSvc.service".
std::string SystemdUnitPath(const std::string& unitDir);

// What the unit in unitDir runs, as systemd reads its ExecStart line, and
// the account a drop-in (<unit>.d/*.conf) gives it.
struct InstalledUnit {
  bool exists = false;
  std::string execStart;   // the line after "ExecStart=", as written; empty: none
  std::string executable;  // its first word, unquoted
  std::string configPath;  // the word after --config, unquoted; empty: none
  std::string user;        // the last User= of the unit and its drop-ins; empty: root
  std::string userFrom;    // the file that line is in
};
InstalledUnit ReadInstalledUnit(const std::string& unitDir);

// The unit: runs the executable (as root, unless a drop-in names an account)
// with "--config <configPath> logtela",
// so the log also reaches the journal; restarts it 3 s after a failed exit.
// Both paths absolute and UTF-8, quoted and escaped for systemd's
// command-line syntax. Throws std::invalid_argument for a path it cannot
// carry.
std::string SystemdUnitText(const std::string& executablePath, const std::string& configPath);

// Checks the settings file as a start would (a unit that could only fail
// and be restarted every 3 s is not written: 2 for a file that is no
// settings file, 1 for one the start cannot use), writes the unit (mode
// 0644), then "systemctl daemon-reload" and "systemctl enable
// VYNConnectServerSvc". A relative configPath is taken from the current
// folder. Returns 0 after printing what it did (also which unit it replaced)
// and how to start the service, or non-zero after a message on stderr.
//
// Without --config (configGiven false) the unit gets the file a start
// without --config reads, which must then exist (exit 2 otherwise: the unit
// could never start). Over a unit that runs another executable or settings
// file it says which and writes nothing (exit 2) unless force is set.
struct InstallRequest {
  bool configGiven = true;
  bool force = false;
};
int InstallService(const std::string& executablePath, const std::string& configPath,
                   const ServiceHostOptions& options = {}, const InstallRequest& request = {});

// "systemctl disable VYNConnectServerSvc", removes the unit, then
// "systemctl daemon-reload". A running service is not stopped. Returns 0
// after saying so on stdout, or non-zero after a message on stderr (also when
// the unit is not there).
int UninstallService(const ServiceHostOptions& options = {});

}  // namespace vyn
