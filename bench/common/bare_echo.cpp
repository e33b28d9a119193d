/*
 * Echoes messages on libmosquitto's network thread, while the constructor's thread only sets up
 * the client and waits. Once the broker accepts the connection, OnConnect subscribes to the inbox,
 * and OnSubscribe sets the flag under the mutex and wakes the constructor. From then on OnMessage
 * answers without a lock, since it reads only the constant id.
 */
#include "common/bare_echo.h"

#include <mosquitto.h>

#include <chrono>
#include <string_view>

#include "common/server_process.h"

namespace vyn::bench {

BareEcho::BareEcho(int port, std::string id) : id_(std::move(id)), inbox_("/MSG/+/" + id_) {
  mosq_ = mosquitto_new(("echo-" + id_).c_str(), true, this);
  if (mosq_ == nullptr) throw Failure("bare echo: mosquitto_new failed");
  mosquitto_connect_callback_set(mosq_, &BareEcho::OnConnect);
  mosquitto_subscribe_callback_set(mosq_, &BareEcho::OnSubscribe);
  mosquitto_message_callback_set(mosq_, &BareEcho::OnMessage);
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(mosq_);
    throw Failure("bare echo: cannot connect to the broker");
  }
  std::unique_lock l(mu_);
  if (!cv_.wait_for(l, std::chrono::seconds(60), [&] { return subscribed_; })) {
    // The lock goes first: Close joins the network thread, which may be waiting for this mutex in
    // OnSubscribe, and holding it would deadlock.
    l.unlock();
    Close();
    throw Failure("bare echo: no subscription acknowledgement from the broker");
  }
}

BareEcho::~BareEcho() { Close(); }

void BareEcho::Close() {
  if (mosq_ == nullptr) return;
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, true);
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
}

void BareEcho::OnConnect(mosquitto* m, void* obj, int rc) {
  if (rc == 0) mosquitto_subscribe(m, nullptr, static_cast<BareEcho*>(obj)->inbox_.c_str(), 0);
}

void BareEcho::OnSubscribe(mosquitto*, void* obj, int, int, const int*) {
  auto* self = static_cast<BareEcho*>(obj);
  {
    std::lock_guard l(self->mu_);
    self->subscribed_ = true;
  }
  self->cv_.notify_all();
}

void BareEcho::OnMessage(mosquitto* m, void* obj, const mosquitto_message* msg) {
  auto* self = static_cast<BareEcho*>(obj);
  // "/MSG/<sender>/<id>"
  const std::string_view topic(msg->topic);
  // For id "E", "/MSG/T1/E" has its last slash at 7, so the two characters from 5 give "T1" and
  // the reply goes to "/MSG/E/T1". An empty sender puts that slash at 5 and gets no reply.
  const size_t end = topic.rfind('/');
  if (topic.size() < 6 || end <= 5) return;
  const std::string reply = "/MSG/" + self->id_ + "/" + std::string(topic.substr(5, end - 5));
  mosquitto_publish(m, nullptr, reply.c_str(), msg->payloadlen, msg->payload, 0, false);
}

}  // namespace vyn::bench
