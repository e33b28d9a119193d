#pragma once
// The broker connection under the messaging client: one MQTT 3.1.1 session
// on libmosquitto, with the library's own keep-alive and reconnection off.
// A network thread of its own drives the socket and reports received
// publications and status changes through the events; the session logic
// (endpoints, client IDs, retries, pings) belongs to the client above it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vyn {

enum class MqttConnectionStatus {
  csNotConnected,
  csConnectionRejected_InvalidProtocolVersion,
  csConnectionRejected_InvalidIdentifier,
  csConnectionRejected_ServerUnavailable,
  csConnectionRejected_InvalidCredentials,
  csConnectionRejected_ClientNotAuthorized,
  csConnectionLost,
  csConnecting,
  csReconnecting,
  csConnected,
};

std::string_view MqttConnectionStatusName(MqttConnectionStatus status);

class MqttComponent {
 public:
  struct Events {
    // Both run on the component's network thread, one at a time.
    std::function<void(std::string topic, std::string payload)> publishReceived;
    std::function<void(MqttConnectionStatus status)> statusChanged;
    // Publications still waiting in the queues when a session ends, which
    // the end drops: their count, bytes and destination clients.
    std::function<void(size_t messages, size_t bytes, size_t destinations)> outputDropped;
  };

  // `connectTimeoutMs`: an attempt without a broker answer by then fails as
  // server unavailable (an unanswered TCP connect would otherwise wait for
  // minutes, since the session sends no keep-alive).
  // `outputLink`: whose share of the output bound its queues count to (one
  // per plant's session, kept across the components that carry it; see
  // NewOutputLink); 0 is shared by the components given none.
  explicit MqttComponent(Events events, int connectTimeoutMs = 20000, uint64_t outputLink = 0);
  // Never blocks: the network thread closes the session and frees the
  // library handle on its own. No event is raised after this returns.
  ~MqttComponent();
  // No event is raised after this returns (one running now is waited for).
  // Senders may keep the component alive for a while after its owner is gone.
  void ClearEvents();
  MqttComponent(const MqttComponent&) = delete;
  MqttComponent& operator=(const MqttComponent&) = delete;

  void SetClientID(std::string id);
  std::string ClientID() const;
  void SetBroker(std::string host, int port);
  std::string BrokerHostName() const;
  void SetCredentials(std::string user, std::string password);
  // Published by the broker at QoS 0, not retained, when the connection dies.
  void SetLastWill(std::string topic, std::string message);

  // Starts an attempt with the settings above; csConnecting, then
  // csConnected or a rejection follow as events.
  void Connect(bool cleanSession);
  // Ends the session with an MQTT DISCONNECT: csNotConnected follows.
  void Disconnect();
  // Drops the network connection: csConnectionLost follows (and the broker
  // publishes the last will).
  void CloseConnection();

  // QoS 0. Both throw std::runtime_error on a library error; when the
  // session is not connected (or just dropped) they do nothing.
  void Subscribe(const std::string& topic);
  // Publications wait here, one queue per `lane` (the destination client),
  // and the network thread hands them to the library a few hundred KB at a
  // time, taking the lanes in turn: a lane keeps its order, and another
  // lane's publication waits behind about one turn of a backlog, never
  // behind all of it. A lane past its bound holds the sender of what fills
  // it (OutputHolds) until its own share there is down to one hand-over, or
  // the lane to half. `ahead` skips the queues (liveness
  // answers), so it never stands behind bulk output.
  //
  // All the components of the process share one bound too (OutputBound):
  // past it, a link holding more than its share of the bound (the bound
  // among the links with output waiting) holds its senders that have more
  // than one hand-over of their own queued, each until its own share is
  // down to one hand-over (or the total to half). So one plant's stalled
  // link never holds another plant's senders, and a sender is never held
  // for what others keep queued.
  void Publish(const std::string& topic, std::string payload, bool ahead = false,
               std::string_view lane = {});

  // A link of its own, for the components of one session (one plant).
  static uint64_t NewOutputLink();
  // Where a sender hands over its output to a link: while it would be held
  // there (see Publish) and has more than one hand-over waiting for the
  // link itself, it waits here (senders that send nothing yet go on at once).
  static void WaitForOutputRoom(uint64_t link, const std::string& sender);
  // Output on its way to a link's component (a sender's list waiting for
  // its turn, a message waiting for its route) counts to the bound as well;
  // what waits for a route holds its sender but is never waited for here.
  static void CountOutput(uint64_t link, const std::string& sender, size_t bytes, bool waitingForRoute = false);
  static void UncountOutput(uint64_t link, const std::string& sender, size_t bytes, bool waitingForRoute = false);
  // The bound of the bytes waiting in every component's queues, and what
  // waits now.
  static void SetOutputBound(size_t bytes);
  static size_t OutputBound();
  static size_t OutputBytes();
  static size_t OutputBytes(uint64_t link);  // of one link

  bool IsConnected() const;
  MqttConnectionStatus ConnectionStatus() const;
  // Whether the session still holds packets not yet written to the socket
  // (or waiting to be handed to the library).
  bool HasOutgoingPackets() const;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace vyn
