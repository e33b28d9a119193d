/*
 * Records the messages a broker delivers to a test's own MQTT client and lets the test wait for
 * them. The library's network thread calls OnMessage, which stores a copy under mu_ and wakes the
 * waiters; the test's threads read the same list through WaitFor and Messages until Clear empties
 * it. Two polling helpers cover conditions that no message announces.
 */
#include "support/mqtt_spy.h"

#include <mosquitto.h>

#include <stdexcept>
#include <thread>

namespace vyn::test {

MqttSpy::MqttSpy(int port, std::string clientId) {
  mosquitto_lib_init();
  mosq_ = mosquitto_new(clientId.c_str(), true, this);
  // Set before the network thread starts, so no message arrives without a handler; `this`, given
  // to mosquitto_new, comes back as `obj`.
  mosquitto_message_callback_set(mosq_, &MqttSpy::OnMessage);
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("spy cannot connect");
  mosquitto_loop_start(mosq_);
}

MqttSpy::~MqttSpy() {
  mosquitto_disconnect(mosq_);
  // The thread must have ended before the client is destroyed, or a callback could still use it.
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
}

void MqttSpy::Subscribe(const std::string& topic) {
  // A round trip through the broker makes sure the subscription is in place:
  // the broker handles the probe's subscription and publication after it.
  const std::string probe = "spy-probe/" + std::to_string(reinterpret_cast<uintptr_t>(this));
  if (mosquitto_subscribe(mosq_, nullptr, topic.c_str(), 0) != MOSQ_ERR_SUCCESS ||
      mosquitto_subscribe(mosq_, nullptr, probe.c_str(), 0) != MOSQ_ERR_SUCCESS ||
      mosquitto_publish(mosq_, nullptr, probe.c_str(), 1, "x", 0, false) != MOSQ_ERR_SUCCESS)
    throw std::runtime_error("spy cannot subscribe to " + topic);
  if (!WaitFor([&](const SpyMessage& m) { return m.topic == probe; }))
    throw std::runtime_error("spy: the broker never confirmed the subscription to " + topic);
  mosquitto_unsubscribe(mosq_, nullptr, probe.c_str());
  std::lock_guard l(mu_);
  // The probe is the spy's own traffic and must not show up in Messages.
  std::erase_if(messages_, [&](const SpyMessage& m) { return m.topic == probe; });
}

void MqttSpy::Publish(const std::string& topic, const std::string& payload) {
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                    payload.data(), 0, false);
}

void MqttSpy::OnMessage(mosquitto*, void* obj, const mosquitto_message* msg) {
  auto* self = static_cast<MqttSpy*>(obj);
  // The library frees the message after the callback, so it is copied; the explicit length keeps
  // zero bytes in the payload.
  SpyMessage m{msg->topic,
               std::string(static_cast<const char*>(msg->payload),
                           static_cast<size_t>(msg->payloadlen))};
  {
    std::lock_guard l(self->mu_);
    self->messages_.push_back(std::move(m));
  }
  self->cv_.notify_all();
}

// Messages already stored count too, and the oldest match is returned. It stays in the list, so
// the same wait finds it again until Clear. `match` runs with mu_ held and must not call the spy's
// methods.
std::optional<SpyMessage> MqttSpy::WaitFor(const std::function<bool(const SpyMessage&)>& match,
                                           std::chrono::milliseconds timeout) {
  std::unique_lock l(mu_);
  std::optional<SpyMessage> found;
  cv_.wait_for(l, timeout, [&] {
    for (const auto& m : messages_)
      if (match(m)) {
        found = m;
        return true;
      }
    return false;
  });
  return found;
}

std::vector<SpyMessage> MqttSpy::Messages() const {
  std::lock_guard l(mu_);
  return messages_;
}

void MqttSpy::Clear() {
  std::lock_guard l(mu_);
  messages_.clear();
}

// The condition is tested before the clock, so it gets one check even with a zero timeout.
bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// `stall` limits the time without growth, not the whole wait. With target 100 and a stall of 2 s,
// a count rising by one each second passes after about 100 s, while one stuck at 60 fails about 2
// s after its last rise.
bool EventuallyReaches(const std::function<size_t()>& count, size_t target, std::chrono::milliseconds stall) {
  size_t seen = count();
  auto deadline = std::chrono::steady_clock::now() + stall;
  while (seen < target) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const size_t now = count();
    if (now > seen) deadline = std::chrono::steady_clock::now() + stall;
    // Follows a falling count too: after 5 then 3, a 4 counts as growth and renews the deadline.
    seen = now;
  }
  return true;
}

}  // namespace vyn::test
