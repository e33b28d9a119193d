#pragma once
// A plain libmosquitto client for tests: publishes raw texts and records what
// arrives on its subscriptions.
#include <chrono>
#include <condition_variable>
#include <cstddef>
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
// Polls `count` until it reaches `target`. The time allowed counts from its
// last rise: work done one piece at a time on a busy machine takes as long
// as it takes, while work that stopped fails after `stall`.
bool EventuallyReaches(const std::function<size_t()>& count, size_t target,
                       std::chrono::milliseconds stall = kWaitLimit);

}  // namespace vyn::test
