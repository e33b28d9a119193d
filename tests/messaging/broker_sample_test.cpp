// The sample broker configuration as shipped, and the brokers the tests and
// run-local.sh start with its tuning.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/mosquitto_broker.h"

namespace vyn {
namespace {

std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Without it the second message of a two-message answer waits for the
// client's acknowledgement of the first.
TEST(BrokerSample, SendsSmallMessagesWithoutDelayAndTheLocalBrokersDoToo) {
  const std::string sample = ReadAll(std::filesystem::path(VYN_SOURCE_DIR) / "packaging/mosquitto/vyn.conf");
  EXPECT_NE(sample.find("\nset_tcp_nodelay true\n"), std::string::npos) << sample;
  EXPECT_EQ(test::SampleBrokerTuning(), "set_tcp_nodelay true\n");
  test::MosquittoBroker broker;
  EXPECT_NE(ReadAll(broker.ConfigFile()).find("set_tcp_nodelay true\n"), std::string::npos);
}

}  // namespace
}  // namespace vyn
