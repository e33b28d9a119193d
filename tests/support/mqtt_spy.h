#pragma once
// A plain libmosquitto client for tests: publishes raw texts and records what
// arrives on its subscriptions.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/wait.h"

struct mosquitto;
struct mosquitto_message;

namespace vyn::test {

struct SpyMessage {
  std::string topic, payload;
};

class MqttSpy {
 public:
  MqttSpy(int port, std::string clientId = "spy");
  ~MqttSpy();

  void Subscribe(const std::string& topic);
  void Publish(const std::string& topic, const std::string& payload);

  // The first recorded message that satisfies `match`, waiting up to `timeout`.
  std::optional<SpyMessage> WaitFor(const std::function<bool(const SpyMessage&)>& match,
                                    std::chrono::milliseconds timeout = kWaitLimit);
  std::vector<SpyMessage> Messages() const;
  void Clear();

 private:
  static void OnMessage(mosquitto*, void*, const mosquitto_message*);
  mosquitto* mosq_ = nullptr;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SpyMessage> messages_;
};

// Polls `pred` until it holds or the time is up.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kWaitLimit);

}  // namespace vyn::test
