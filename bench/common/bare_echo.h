#pragma once
// The baseline of the benchmarks that weigh the server against the broker:
// a bare libmosquitto client that republishes every message on
// "/MSG/<sender>/<id>" to "/MSG/<id>/<sender>", the topic its sender listens
// on, from libmosquitto's own thread: the least any answering client can do
// per message. A terminal reaches it through a direct route to its ID.
#include <condition_variable>
#include <mutex>
#include <string>

struct mosquitto;
struct mosquitto_message;

namespace vyn::bench {

class BareEcho {
 public:
  // Connected and subscribed on 127.0.0.1:`port` (within 60 s), or throws
  // Failure.
  BareEcho(int port, std::string id);
  ~BareEcho();
  BareEcho(const BareEcho&) = delete;
  BareEcho& operator=(const BareEcho&) = delete;

  const std::string& ID() const { return id_; }

 private:
  void Close();
  static void OnConnect(mosquitto* m, void* obj, int rc);
  static void OnSubscribe(mosquitto*, void* obj, int, int, const int*);
  static void OnMessage(mosquitto* m, void* obj, const mosquitto_message* msg);

  const std::string id_, inbox_;
  mosquitto* mosq_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool subscribed_ = false;
};

}  // namespace vyn::bench
