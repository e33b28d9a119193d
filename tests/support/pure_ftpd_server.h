#pragma once
// A private pure-ftpd for tests: a free loopback port, a root folder of its
// own, one virtual user in a private account database (pure-pw), a passive
// port range, and only the processes it started are stopped (by the process
// group of the pid it started). What the user sees as "/" is Root().
#include <sys/types.h>

#include <string>

namespace vyn::test {

class PureFtpdServer {
 public:
  PureFtpdServer();   // starts; waits until the port accepts connections
  ~PureFtpdServer();  // stops and removes its folders
  PureFtpdServer(const PureFtpdServer&) = delete;
  PureFtpdServer& operator=(const PureFtpdServer&) = delete;

  int Port() const { return port_; }
  const std::string& User() const { return user_; }
  const std::string& Password() const { return password_; }
  const std::string& Root() const { return root_; }

  // Files as the server's user owns them (relative to Root(); folders made
  // on the way).
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  void MakeDir(const std::string& relative) const;
  std::string ReadFile(const std::string& relative) const;

  // A new password for the user; sessions logged in already keep theirs.
  void ChangePassword(const std::string& password);

  void Start();
  void Stop();    // SIGTERM to its group, SIGKILL after a bound
  void Pause();   // SIGSTOP to its group: connections stay open, nothing is answered
  void Resume();  // SIGCONT

 private:
  void Chown(const std::string& path) const;
  void WriteAccount() const;

  std::string dir_, root_;
  std::string user_ = "vyn";
  std::string password_;
  int port_ = 0;
  int passiveLow_ = 0, passiveHigh_ = 0;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t pid_ = -1;
};

}  // namespace vyn::test
