// The tests' outside servers: a child is only taken as started once the
// listener on its port is its own, since another test may hold the port
// it was given.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/mosquitto_broker.h"

namespace vyn::test {
namespace {

// A broker on the loopback address only, as the tests' brokers are.
std::string Configuracao(int port) {
  const std::string path = ::testing::TempDir() + "/test_servers_" + std::to_string(port) + ".conf";
  std::ofstream(path) << "listener " << port << " 127.0.0.1\nallow_anonymous true\n";
  return path;
}

TEST(TestServers, AChildIsStartedOnlyWhenItsOwnListenerIsThere) {
  const int port = FreeLoopbackPort();
  const int other = ListenLoopback(port);
  ASSERT_GE(other, 0);
  ASSERT_TRUE(LoopbackPortAccepts(port));
  pid_t pid = SpawnQuiet({"mosquitto", "-c", Configuracao(port)});
  EXPECT_THROW(WaitListening(pid, port, "mosquitto"), ChildExitedAtStart) << "the port accepts, but not for it";
  EXPECT_EQ(pid, -1);
  ::close(other);

  // on a port of its own it is
  const int free = FreeLoopbackPort();
  pid = SpawnQuiet({"mosquitto", "-c", Configuracao(free)});
  WaitListening(pid, free, "mosquitto");
  EXPECT_GT(pid, 0);
  StopChild(pid, SIGTERM);
}

}  // namespace
}  // namespace vyn::test
