#include "messaging/mqtt_component.h"

#include <algorithm>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "messaging/output_holds.h"

namespace vyn {

namespace {
using Clock = std::chrono::steady_clock;
constexpr int kKeepAliveSeconds = 65535;
// What the library is handed at a time, once it has written what it held;
// the rest waits in our queues, one per destination, so that another
// destination's answer waits behind about this much, not behind a backlog.
constexpr size_t kLibraryBacklogBytes = 256 * 1024;
// Bytes the socket may hold not yet sent before the library's writes wait:
// without it the kernel takes megabytes while the broker reads slowly, and
// every later publication, liveness answers too, stands behind them.
constexpr int kSocketUnsentBytes = 128 * 1024;
// A destination's queue past this holds the senders whose answers fill it
// (OutputHolds) until it is down to half.
constexpr size_t kLaneBytes = 4 * 1024 * 1024;
// Packets read in one turn of the loop beyond the first.
constexpr int kBurstPackets = 256;
using S = MqttConnectionStatus;

// What waits in the queues of every component of the process, counted per
// link (the broker session of one plant, whatever component carries it) and
// per sender on it (empty: sends made outside any sender's scope).
//
// Past the bound, a link holding more than its share of it (the bound among
// the links with output waiting) holds its senders that have more than one
// hand-over of their own waiting: one plant's stalled link never holds
// another plant's senders. A held sender goes as soon as its own share is
// down to one hand-over, whatever the others keep queued (or when the total
// is down to half).
class OutputTotal {
 public:
  static OutputTotal& Instance() {
    static OutputTotal* total = new OutputTotal();  // network threads may outlive static destruction
    return *total;
  }

  uint64_t NewLink() { return nextLink_.fetch_add(1) + 1; }

  // `parked`: waiting for a route, not for the link (see Wait).
  void Add(uint64_t link, const std::string& sender, size_t size, bool parked = false) {
    if (size == 0) return;
    std::lock_guard l(mu_);
    bytes_ += size;
    Link& k = links_[link];
    k.bytes += size;
    Share& share = k.bySender[sender];
    share.bytes += size;
    if (parked) share.parked += size;
    if (!sender.empty() && Over(k, share.bytes) && k.held.insert(sender).second) OutputHolds::Instance().Hold(sender);
  }

  void Remove(uint64_t link, const std::vector<std::pair<std::string, size_t>>& sent, bool parked = false) {
    std::vector<std::string> released;
    {
      std::lock_guard l(mu_);
      const auto lit = links_.find(link);
      if (lit != links_.end()) {
        Link& k = lit->second;
        for (const auto& [sender, size] : sent) {
          const auto it = k.bySender.find(sender);
          if (it == k.bySender.end() || size == 0) continue;
          Share& share = it->second;
          const size_t taken = std::min(size, share.bytes);
          bytes_ -= taken;
          k.bytes -= taken;
          if (parked) share.parked -= std::min(taken, share.parked);
          if ((share.bytes -= taken) == 0) k.bySender.erase(it);
        }
        std::erase_if(k.held, [&](const std::string& sender) {
          if (Own(k, sender) > kLibraryBacklogBytes) return false;
          released.push_back(sender);
          return true;
        });
        if (k.bytes == 0 && k.held.empty()) links_.erase(lit);
      }
      if (bytes_ <= bound_ / 2)
        for (auto& [id, k] : links_) {
          released.insert(released.end(), k.held.begin(), k.held.end());
          k.held.clear();
        }
      drained_.notify_all();  // a sender's own share may be down too
    }
    for (const std::string& sender : released) OutputHolds::Instance().Release(sender);
  }

  // While the sender would be held (see Add), with what it has already,
  // and more than one hand-over of it waits for the link: what waits for a
  // route drains only when the route comes, and a handler waiting for that
  // would keep its turn and its database connection meanwhile (the hold
  // already gives the sender no new turn).
  void Wait(uint64_t link, const std::string& sender) {
    std::unique_lock l(mu_);
    drained_.wait(l, [&] {
      const auto it = links_.find(link);
      if (it == links_.end()) return true;
      const auto own = it->second.bySender.find(sender);
      if (own == it->second.bySender.end()) return true;
      const Share& share = own->second;
      return !Over(it->second, share.bytes) || share.bytes - share.parked <= kLibraryBacklogBytes;
    });
  }

  void SetBound(size_t bytes) {
    {
      std::lock_guard l(mu_);
      bound_ = std::max<size_t>(bytes, 1);
    }
    // A larger bound may let senders go.
    std::vector<uint64_t> links;
    {
      std::lock_guard l(mu_);
      for (const auto& [id, k] : links_) links.push_back(id);
    }
    for (uint64_t link : links) Remove(link, {});
  }
  size_t Bound() const {
    std::lock_guard l(mu_);
    return bound_;
  }
  size_t Bytes() const {
    std::lock_guard l(mu_);
    return bytes_;
  }
  size_t Bytes(uint64_t link) const {
    std::lock_guard l(mu_);
    const auto it = links_.find(link);
    return it == links_.end() ? 0 : it->second.bytes;
  }

 private:
  struct Share {
    size_t bytes = 0;
    size_t parked = 0;  // of them, waiting for a route
  };
  struct Link {
    size_t bytes = 0;
    std::map<std::string, Share> bySender;
    std::set<std::string> held;
  };

  static size_t Own(const Link& k, const std::string& sender) {
    const auto it = k.bySender.find(sender);
    return it == k.bySender.end() ? 0 : it->second.bytes;
  }
  // Under mu_.
  bool Over(const Link& k, size_t own) const {
    return bytes_ > bound_ && own > kLibraryBacklogBytes && k.bytes > bound_ / std::max<size_t>(links_.size(), 1);
  }

  mutable std::mutex mu_;
  std::condition_variable drained_;
  std::atomic<uint64_t> nextLink_{0};
  size_t bound_ = 4 * kLaneBytes;
  size_t bytes_ = 0;
  std::map<uint64_t, Link> links_;  // those with output waiting (or senders held)
};

void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

MqttConnectionStatus StatusOfConnack(int rc) {
  switch (rc) {
    case 0: return S::csConnected;
    case 1: return S::csConnectionRejected_InvalidProtocolVersion;
    case 2: return S::csConnectionRejected_InvalidIdentifier;
    case 3: return S::csConnectionRejected_ServerUnavailable;
    case 4: return S::csConnectionRejected_InvalidCredentials;
    case 5: return S::csConnectionRejected_ClientNotAuthorized;
    default: return S::csConnectionRejected_ServerUnavailable;
  }
}
}  // namespace

std::string_view MqttConnectionStatusName(MqttConnectionStatus status) {
  switch (status) {
    case S::csNotConnected: return "csNotConnected";
    case S::csConnectionRejected_InvalidProtocolVersion:
      return "csConnectionRejected_InvalidProtocolVersion";
    case S::csConnectionRejected_InvalidIdentifier: return "csConnectionRejected_InvalidIdentifier";
    case S::csConnectionRejected_ServerUnavailable: return "csConnectionRejected_ServerUnavailable";
    case S::csConnectionRejected_InvalidCredentials:
      return "csConnectionRejected_InvalidCredentials";
    case S::csConnectionRejected_ClientNotAuthorized:
      return "csConnectionRejected_ClientNotAuthorized";
    case S::csConnectionLost: return "csConnectionLost";
    case S::csConnecting: return "csConnecting";
    case S::csReconnecting: return "csReconnecting";
    case S::csConnected: return "csConnected";
  }
  return "?";
}

struct MqttComponent::Core {
  enum class Cmd { Connect, Disconnect, Close };

  Core(Events ev, int timeoutMs, uint64_t outputLink)
      : events(std::move(ev)), connectTimeoutMs(timeoutMs), link(outputLink) {}

  // Settings, from any thread.
  mutable std::mutex settingsMu;
  std::string clientId, host, user, password, willTopic, willMessage;
  int port = 1883;
  bool cleanSession = true;

  std::recursive_mutex eventsMu;
  Events events;
  bool eventsOn = true;
  const int connectTimeoutMs;
  const uint64_t link;  // whose share of the output bound (OutputTotal)

  // Publishers share the handle; the network thread alone replaces it.
  mutable std::shared_mutex handleMu;
  mosquitto* mosq = nullptr;
  std::atomic<MqttConnectionStatus> status{S::csNotConnected};

  // Publications waiting until the library has room (see Feed), one queue
  // per destination, and the destinations with some waiting in the order
  // of their next turn.
  struct Outgoing {
    std::string topic, payload;
    std::string sender;  // whom it counts to (OutputHolds)
    uint64_t seq = 0;    // order of arrival, across the destinations
    size_t Size() const { return topic.size() + payload.size(); }
  };
  struct Lane {
    std::deque<Outgoing> queue;
    size_t bytes = 0;
    std::map<std::string, size_t> bySender;
    std::set<std::string> held;  // senders held for this lane
  };
  std::mutex outMu;
  std::map<std::string, Lane> lanes;
  std::deque<std::string> turns;
  uint64_t nextSeq = 0;
  size_t queuedBytes = 0;  // in every lane
  // Some lane holds a publication: read without the lock, so the network
  // thread takes it only when there is something to hand over.
  std::atomic<bool> pending{false};
  // A batch (or a sender's publication) is being handed to the library
  // outside the lock: meanwhile publications queue, so none overtakes it.
  bool feeding = false;
  // The session's queues take publications: from the connection until the
  // drop at its end, so that none queues after that drop and stays counted.
  bool accepting = false;

  std::mutex cmdMu;
  std::condition_variable cmdCv;
  std::deque<Cmd> cmds;
  bool quit = false;

  // Network thread only.
  bool socketActive = false;
  bool connackSeen = false;
  bool closing = false;        // a close we asked for: not a loss
  bool closeReported = false;  // the end of this connection was reported
  Clock::time_point attemptDeadline;

  void Queue(Cmd c) {
    {
      std::lock_guard l(cmdMu);
      cmds.push_back(c);
    }
    cmdCv.notify_one();
  }

  void Report(MqttConnectionStatus s) {
    status.store(s);
    std::lock_guard l(eventsMu);
    if (eventsOn && events.statusChanged) events.statusChanged(s);
  }

  void Received(std::string topic, std::string payload) {
    std::lock_guard l(eventsMu);
    if (eventsOn && events.publishReceived) events.publishReceived(std::move(topic), std::move(payload));
  }

  void SocketClosed() {
    socketActive = false;
    DropOutgoing();
    if (closeReported) return;
    closeReported = true;
    Report(closing ? S::csNotConnected
                   : connackSeen ? S::csConnectionLost : S::csConnectionRejected_ServerUnavailable);
  }

  // Ends the current socket without reporting it (a new attempt replaces it).
  void DropSilently() {
    if (!socketActive) return;
    closeReported = true;
    mosquitto_disconnect(mosq);
    for (int i = 0; i < 10 && mosquitto_loop(mosq, 10, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
    socketActive = false;
  }

  static void OnConnect(mosquitto* m, void* obj, int rc) {
    auto* core = static_cast<Core*>(obj);
    if (rc == 0) {
      core->connackSeen = true;
      core->Report(S::csConnected);
      return;
    }
    core->closeReported = true;
    core->closing = true;
    core->Report(StatusOfConnack(rc));
    mosquitto_disconnect(m);
  }

  static void OnDisconnect(mosquitto*, void* obj, int) { static_cast<Core*>(obj)->SocketClosed(); }

  static void OnMessage(mosquitto*, void* obj, const mosquitto_message* msg) {
    if (msg == nullptr) return;
    std::string payload;
    if (msg->payload != nullptr && msg->payloadlen > 0)
      payload.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
    static_cast<Core*>(obj)->Received(msg->topic != nullptr ? msg->topic : "", std::move(payload));
  }

  bool Readable() const {
    pollfd p{mosquitto_socket(mosq), POLLIN, 0};
    return p.fd >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }

  // When the library has written all it held, hands it the next waiting
  // publications, one per destination in turn, up to the backlog bound (one
  // at least). The payloads are handed over outside the lock, so senders
  // never wait for the library's copies. Whoever ends a hand-over (the
  // network thread, or a sender after its own) looks again: once the library
  // has written everything nothing wakes the network thread, and what queued
  // behind the hand-over would wait for its next poll.
  void Feed() {
    while (FeedOnce()) {
    }
  }

  // One hand-over; false when there was none to make.
  bool FeedOnce() {
    if (!pending.load(std::memory_order_acquire) || mosquitto_want_write(mosq)) return false;
    std::vector<Outgoing> batch;
    std::vector<std::string> released;
    {
      std::lock_guard l(outMu);
      if (turns.empty() || feeding) return false;
      // All that waits fits in one hand-over: nobody waits behind a backlog,
      // so it leaves in the order it came, across destinations too.
      if (queuedBytes <= kLibraryBacklogBytes) {
        for (auto& [dest, lane] : lanes) {
          for (Outgoing& o : lane.queue) batch.push_back(std::move(o));
          released.insert(released.end(), lane.held.begin(), lane.held.end());
        }
        lanes.clear();
        turns.clear();
        queuedBytes = 0;
        std::sort(batch.begin(), batch.end(), [](const Outgoing& a, const Outgoing& b) { return a.seq < b.seq; });
      }
      size_t bytes = 0;
      while (!turns.empty() && bytes < kLibraryBacklogBytes) {
        std::string dest = std::move(turns.front());
        turns.pop_front();
        Lane& lane = lanes[dest];
        Outgoing o = std::move(lane.queue.front());
        lane.queue.pop_front();
        const size_t size = o.Size();
        bytes += size;
        lane.bytes -= size;
        queuedBytes -= size;
        if (const auto own = lane.bySender.find(o.sender); own != lane.bySender.end() && (own->second -= size) == 0)
          lane.bySender.erase(own);
        batch.push_back(std::move(o));
        // A held sender goes once its own share is down to one hand-over,
        // whatever the others keep queued here.
        std::erase_if(lane.held, [&](const std::string& sender) {
          const auto own = lane.bySender.find(sender);
          if (lane.bytes > kLaneBytes / 2 && own != lane.bySender.end() && own->second > kLibraryBacklogBytes)
            return false;
          released.push_back(sender);
          return true;
        });
        if (lane.queue.empty())
          lanes.erase(dest);
        else
          turns.push_back(std::move(dest));
      }
      pending.store(!turns.empty(), std::memory_order_release);
      feeding = true;
    }
    std::vector<std::pair<std::string, size_t>> sent;
    sent.reserve(batch.size());
    for (Outgoing& o : batch) {
      // A failure here has nobody to report to; the session's end follows.
      mosquitto_publish(mosq, nullptr, o.topic.c_str(), static_cast<int>(o.payload.size()), o.payload.data(), 0,
                        false);
      sent.emplace_back(std::move(o.sender), o.Size());
    }
    {
      std::lock_guard l(outMu);
      feeding = false;
    }
    OutputTotal::Instance().Remove(link, sent);
    for (const std::string& sender : released) OutputHolds::Instance().Release(sender);
    return true;
  }

  // Under outMu: a publication waits in its destination's queue; a queue
  // past its bound holds the sender of this one, when more than one
  // hand-over of it waits there. The bound of every queue together may hold
  // the sender too (OutputTotal). Once the session's queues were dropped, a
  // publication is dropped too: nobody would drop it later.
  void Enqueue(const std::string& dest, Outgoing o) {
    if (!accepting) return;
    auto [it, added] = lanes.try_emplace(dest);
    Lane& lane = it->second;
    if (lane.queue.empty()) turns.push_back(dest);
    const size_t size = o.Size();
    lane.bytes += size;
    queuedBytes += size;
    const size_t own = lane.bySender[o.sender] += size;
    o.seq = nextSeq++;
    OutputTotal::Instance().Add(link, o.sender, size);
    if (lane.bytes > kLaneBytes && own > kLibraryBacklogBytes && !o.sender.empty() && lane.held.insert(o.sender).second)
      OutputHolds::Instance().Hold(o.sender);
    lane.queue.push_back(std::move(o));
    pending.store(true, std::memory_order_release);
  }

  // What the queues still hold is dropped (the session it was meant for is
  // gone), and told.
  void DropOutgoing() {
    std::vector<std::string> released;
    std::vector<std::pair<std::string, size_t>> dropped;
    size_t bytes = 0, destinations = 0;
    {
      std::lock_guard l(outMu);
      for (auto& [dest, lane] : lanes) {
        released.insert(released.end(), lane.held.begin(), lane.held.end());
        for (Outgoing& o : lane.queue) dropped.emplace_back(std::move(o.sender), o.Size());
        bytes += lane.bytes;
        ++destinations;
      }
      lanes.clear();
      turns.clear();
      queuedBytes = 0;
      accepting = false;
      pending.store(false, std::memory_order_release);
    }
    OutputTotal::Instance().Remove(link, dropped);
    for (const std::string& sender : released) OutputHolds::Instance().Release(sender);
    if (dropped.empty()) return;
    std::lock_guard l(eventsMu);
    if (eventsOn && events.outputDropped) events.outputDropped(dropped.size(), bytes, destinations);
  }

  // Writes wait while the socket holds this much unsent (see kSocketUnsentBytes).
  void BoundSocket() {
    const int fd = mosquitto_socket(mosq);
    const int lowat = kSocketUnsentBytes;
    if (fd >= 0) ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &lowat, sizeof lowat);
  }

  void DoConnect() {
    DropSilently();
    DropOutgoing();  // meant for the session before
    std::string id, h, u, p, wt, wm;
    int prt;
    bool clean;
    {
      std::lock_guard l(settingsMu);
      id = clientId, h = host, u = user, p = password, wt = willTopic, wm = willMessage;
      prt = port, clean = cleanSession;
    }
    {
      std::unique_lock l(handleMu);
      if (mosq == nullptr) {
        mosq = mosquitto_new(id.empty() ? nullptr : id.c_str(), clean || id.empty(), this);
      } else if (mosquitto_reinitialise(mosq, id.empty() ? nullptr : id.c_str(),
                                        clean || id.empty(), this) != MOSQ_ERR_SUCCESS) {
        mosquitto_destroy(mosq);
        mosq = nullptr;
      }
      if (mosq != nullptr) {
        mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
        // Small messages leave at once: a reply right behind another would
        // otherwise wait for the broker's delayed acknowledgement (~40 ms).
        mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_threaded_set(mosq, true);
        mosquitto_connect_callback_set(mosq, &Core::OnConnect);
        mosquitto_disconnect_callback_set(mosq, &Core::OnDisconnect);
        mosquitto_message_callback_set(mosq, &Core::OnMessage);
        mosquitto_username_pw_set(mosq, u.empty() ? nullptr : u.c_str(),
                                  u.empty() ? nullptr : p.c_str());
        if (!wt.empty())
          mosquitto_will_set(mosq, wt.c_str(), static_cast<int>(wm.size()), wm.data(), 0, false);
      }
    }
    connackSeen = false;
    closing = false;
    closeReported = false;
    Report(S::csConnecting);
    // The client runs its own pings. Keep-alive 0 would switch the library's
    // off, but libmosquitto 2.0 then computes a zero wait in mosquitto_loop
    // and spins a core; the largest keep-alive is never reached, because the
    // client's own ping traffic (every 60 s) counts as activity.
    if (mosq == nullptr || h.empty() ||
        mosquitto_connect_async(mosq, h.c_str(), prt, kKeepAliveSeconds) != MOSQ_ERR_SUCCESS) {
      closeReported = true;
      Report(S::csConnectionRejected_ServerUnavailable);
      return;
    }
    socketActive = true;
    {
      std::lock_guard l(outMu);
      accepting = true;
    }
    BoundSocket();
    attemptDeadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs);
  }

  void DoDisconnect() {
    if (!socketActive) return;
    closing = true;
    if (mosquitto_disconnect(mosq) != MOSQ_ERR_SUCCESS) SocketClosed();
  }

  void DoClose() {
    if (!socketActive) return;
    closing = false;
    const int fd = mosquitto_socket(mosq);
    if (fd < 0 || ::shutdown(fd, SHUT_RDWR) != 0) SocketClosed();
  }

  void Run() {
    for (;;) {
      std::deque<Cmd> pending;
      bool quitting;
      {
        std::unique_lock l(cmdMu);
        if (!socketActive) cmdCv.wait(l, [&] { return quit || !cmds.empty(); });
        quitting = quit;
        pending.swap(cmds);
      }
      // Commands given before the end still count: a close asked for just
      // before destruction must drop the socket (and so send the will).
      for (Cmd c : pending) {
        if (c == Cmd::Connect && !quitting) DoConnect();
        if (c == Cmd::Disconnect) DoDisconnect();
        if (c == Cmd::Close) DoClose();
      }
      if (quitting) {
        if (socketActive) mosquitto_loop(mosq, 10, 1);  // let a close take effect
        break;
      }
      if (!socketActive) continue;
      Feed();
      int rc = mosquitto_loop(mosq, 50, 1);
      // The library reads one packet a loop at QoS 0, each after a wait of
      // its own: under a burst it reads on while the socket has more, up to
      // a bound so that commands get their turn, and writes what the
      // answers queued meanwhile as it goes.
      for (int k = 0; rc == MOSQ_ERR_SUCCESS && k < kBurstPackets && Readable(); ++k) {
        rc = mosquitto_loop_read(mosq, 1);
        Feed();
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(mosq)) rc = mosquitto_loop_write(mosq, 1);
      }
      if (rc != MOSQ_ERR_SUCCESS) {
        SocketClosed();
      } else if (!connackSeen && !closeReported && Clock::now() > attemptDeadline) {
        closeReported = true;
        Report(S::csConnectionRejected_ServerUnavailable);
        DropSilently();
      }
    }
    {
      std::lock_guard l(eventsMu);
      eventsOn = false;
    }
    DropOutgoing();  // no sender stays held for a session that is gone
    if (mosq != nullptr) {
      if (socketActive) DropSilently();
      std::unique_lock l(handleMu);
      mosquitto_destroy(mosq);
      mosq = nullptr;
    }
  }
};

MqttComponent::MqttComponent(Events events, int connectTimeoutMs, uint64_t outputLink)
    : core_(std::make_shared<Core>(std::move(events), connectTimeoutMs, outputLink)) {
  InitLibrary();
  std::thread([core = core_] { core->Run(); }).detach();
}

void MqttComponent::ClearEvents() {
  std::lock_guard l(core_->eventsMu);
  core_->eventsOn = false;
}

MqttComponent::~MqttComponent() {
  ClearEvents();
  {
    std::lock_guard l(core_->cmdMu);
    core_->quit = true;
  }
  core_->cmdCv.notify_one();
}

void MqttComponent::SetClientID(std::string id) {
  std::lock_guard l(core_->settingsMu);
  core_->clientId = std::move(id);
}

std::string MqttComponent::ClientID() const {
  std::lock_guard l(core_->settingsMu);
  return core_->clientId;
}

void MqttComponent::SetBroker(std::string host, int port) {
  std::lock_guard l(core_->settingsMu);
  core_->host = std::move(host);
  core_->port = port;
}

std::string MqttComponent::BrokerHostName() const {
  std::lock_guard l(core_->settingsMu);
  return core_->host;
}

void MqttComponent::SetCredentials(std::string user, std::string password) {
  std::lock_guard l(core_->settingsMu);
  core_->user = std::move(user);
  core_->password = std::move(password);
}

void MqttComponent::SetLastWill(std::string topic, std::string message) {
  std::lock_guard l(core_->settingsMu);
  core_->willTopic = std::move(topic);
  core_->willMessage = std::move(message);
}

void MqttComponent::Connect(bool cleanSession) {
  {
    std::lock_guard l(core_->settingsMu);
    core_->cleanSession = cleanSession;
  }
  // The attempt counts as under way from now on, not from when the network
  // thread takes it up, so nobody takes the client for idle in between.
  core_->status.store(S::csConnecting);
  core_->Queue(Core::Cmd::Connect);
}

void MqttComponent::Disconnect() { core_->Queue(Core::Cmd::Disconnect); }
void MqttComponent::CloseConnection() { core_->Queue(Core::Cmd::Close); }

void MqttComponent::Subscribe(const std::string& topic) {
  if (!IsConnected()) return;
  std::shared_lock l(core_->handleMu);
  if (core_->mosq == nullptr) return;
  const int rc = mosquitto_subscribe(core_->mosq, nullptr, topic.c_str(), 0);
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
    throw std::runtime_error(mosquitto_strerror(rc));
}

void MqttComponent::Publish(const std::string& topic, std::string payload, bool ahead,
                            std::string_view lane) {
  // The largest payload an MQTT packet can carry.
  if (payload.size() > 268435455 - topic.size() - 2)
    throw std::runtime_error("payload too large for one MQTT packet");
  if (!IsConnected()) return;
  const std::string& sender = OutputHolds::Current();
  std::shared_lock l(core_->handleMu);
  if (core_->mosq == nullptr) return;
  // What the library would refuse is refused here too, to the caller, even
  // when the publication waits for the network thread.
  int check = mosquitto_validate_utf8(topic.c_str(), static_cast<int>(topic.size()));
  if (check == MOSQ_ERR_SUCCESS) check = mosquitto_pub_topic_check(topic.c_str());
  if (check != MOSQ_ERR_SUCCESS) throw std::runtime_error(mosquitto_strerror(check));
  if (!ahead) {
    // Made before the lock: the payload is moved in, never copied under it.
    Core::Outgoing o{topic, std::move(payload), sender};
    std::string dest(lane);
    std::unique_lock out(core_->outMu);
    // Straight to the library only while it has nothing unwritten: that
    // also wakes the network thread, which otherwise feeds the queues itself.
    if (!core_->turns.empty() || core_->feeding || mosquitto_want_write(core_->mosq)) {
      core_->Enqueue(dest, std::move(o));
      return;
    }
    // The library copies it outside the lock; what others publish meanwhile
    // queues behind it.
    core_->feeding = true;
    out.unlock();
    payload = std::move(o.payload);
  }
  const int rc = mosquitto_publish(core_->mosq, nullptr, topic.c_str(),
                                   static_cast<int>(payload.size()), payload.data(), 0, false);
  if (!ahead) {
    {
      std::lock_guard out(core_->outMu);
      core_->feeding = false;
    }
    // What queued behind this one, if the network thread has already
    // written this one and gone back to its poll.
    core_->Feed();
  }
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_NO_CONN)
    throw std::runtime_error(mosquitto_strerror(rc));
}

uint64_t MqttComponent::NewOutputLink() { return OutputTotal::Instance().NewLink(); }
void MqttComponent::WaitForOutputRoom(uint64_t link, const std::string& sender) {
  OutputTotal::Instance().Wait(link, sender);
}
void MqttComponent::CountOutput(uint64_t link, const std::string& sender, size_t bytes, bool waitingForRoute) {
  OutputTotal::Instance().Add(link, sender, bytes, waitingForRoute);
}
void MqttComponent::UncountOutput(uint64_t link, const std::string& sender, size_t bytes, bool waitingForRoute) {
  OutputTotal::Instance().Remove(link, {{sender, bytes}}, waitingForRoute);
}
void MqttComponent::SetOutputBound(size_t bytes) { OutputTotal::Instance().SetBound(bytes); }
size_t MqttComponent::OutputBound() { return OutputTotal::Instance().Bound(); }
size_t MqttComponent::OutputBytes() { return OutputTotal::Instance().Bytes(); }
size_t MqttComponent::OutputBytes(uint64_t link) { return OutputTotal::Instance().Bytes(link); }

bool MqttComponent::IsConnected() const { return core_->status.load() == S::csConnected; }

MqttConnectionStatus MqttComponent::ConnectionStatus() const { return core_->status.load(); }

bool MqttComponent::HasOutgoingPackets() const {
  std::shared_lock l(core_->handleMu);
  if (core_->mosq == nullptr) return false;
  std::lock_guard out(core_->outMu);
  return !core_->turns.empty() || mosquitto_want_write(core_->mosq);
}

}  // namespace vyn
