#pragma once
// A private mosquitto broker for tests: its own configuration in a temporary
// folder, a free loopback port, and only the process it started is stopped.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vyn::test {

class MosquittoBroker {
 public:
  struct Account {
    std::string user, password;
  };
  // With accounts, anonymous clients are refused. With an ACL file (the
  // broker's acl_file format), each account reaches only what it grants.
  explicit MosquittoBroker(std::vector<Account> accounts = {}, std::string aclFile = {});
  ~MosquittoBroker();
  MosquittoBroker(const MosquittoBroker&) = delete;
  MosquittoBroker& operator=(const MosquittoBroker&) = delete;

  int Port() const { return port_; }
  // The configuration it runs with.
  std::string ConfigFile() const { return dir_ + "/mosquitto.conf"; }
  // Its errors, warnings and notices (a slow client's dropped messages among them).
  std::string LogFile() const { return dir_ + "/mosquitto.log"; }
  void Start();    // waits until the port accepts connections
  void Stop();     // SIGTERM, then waits for the process
  void Restart();  // same port
  void Pause();    // SIGSTOP: connections stay open but nothing is answered
  void Resume();   // SIGCONT

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// The broker-wide tuning lines of the sample configuration
// (packaging/mosquitto/vyn.conf) that every MosquittoBroker runs with.
std::string SampleBrokerTuning();

// A free TCP port on 127.0.0.1 (free when asked).
int FreeLoopbackPort();
// A listening socket on 127.0.0.1:port, for stand-in servers.
int ListenLoopback(int port);
// The next connection on a listening socket, or -1 after the wait.
int AcceptWithin(int listener, std::chrono::milliseconds wait);

}  // namespace vyn::test
