#pragma once
// A stand-in for the suite's message router, for tests and local runs only.
// It speaks the router's side of the router protocol on a broker: it keeps
// the descriptors that clients register, answers searches and pings, and
// passes registrations and departures on to the others. Routes are handed out
// as "LOCAL" (clients publish to each other directly), but for clients that
// register with the stand-in's ID as their RouterID: those stand for clients
// behind a router, and what is published towards the stand-in for them (or
// by them, for another client) is passed on from the stand-in's own topic.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "messaging/protmsg.h"

struct mosquitto;
struct mosquitto_message;

namespace vyn::tools {

class RouterStandIn {
 public:
  static constexpr const char* kDefaultId = "ROUTERSTANDIN";

  RouterStandIn(std::string host, int port, std::string id = kDefaultId);
  ~RouterStandIn();
  RouterStandIn(const RouterStandIn&) = delete;
  RouterStandIn& operator=(const RouterStandIn&) = delete;

  // Connects, subscribes and broadcasts "credencial". True once the broker has
  // confirmed the subscriptions; false when that does not happen within
  // `wait` or the broker refuses the account (the stand-in is stopped again
  // then). libmosquitto's own loop
  // thread reconnects after a lost connection, and each new connection
  // forgets the known clients and broadcasts "credencial" again.
  bool Start(std::chrono::milliseconds wait = std::chrono::seconds(60));
  // The broker account to connect with; before Start.
  void SetCredentials(std::string user, std::string password);
  void Stop();

  const std::string& ID() const { return id_; }
  // The descriptor the stand-in answers pings with.
  ProClienteDescricao Descricao() const;

  // The known clients in order of registration, as routes.
  std::vector<ProClienteDescricao> Clients() const;
  // Waits until a client with that instance name is known.
  bool WaitForClient(const std::string& nomeInstancia,
                     std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  // How many "pesq" requests asked for that instance name.
  int PesqCount(const std::string& nomeInstancia) const;
  // How many "pesq" requests came in all.
  long PesqTotal() const;

 private:
  struct Known {
    std::string clientId;
    ProClienteDescricao descricao;  // as the client sent it, its ID filled in
  };
  using Outgoing = std::vector<std::pair<std::string, std::string>>;  // topic, text

  static void OnConnect(mosquitto*, void* obj, int rc);
  static void OnSubscribe(mosquitto*, void* obj, int mid, int, const int*);
  static void OnMessage(mosquitto*, void* obj, const mosquitto_message* msg);

  void HandleText(const std::string& topic, std::string text);
  void Forward(const std::string& topic, const ProtMsg& msg, const std::string& text);
  void HandleAdd(const std::string& sender, const ProtMsg& msg, Outgoing& out);
  void HandleDel(const std::string& sender, const ProtMsg& msg, Outgoing& out);
  void HandlePesq(const ProtMsg& msg, bool porGrupo, const std::string& sender, Outgoing& out);
  void HandlePing(const std::string& sender, const ProtMsg& msg, Outgoing& out);

  ProtMsg NewMessage(const std::string& acao) const;
  void Queue(Outgoing& out, ProtMsg msg, const std::string& clientId) const;
  void Publish(const Outgoing& out);

  const std::string host_;
  const int port_;
  const std::string id_;
  std::string user_, password_;

  mosquitto* mosq_ = nullptr;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool ready_ = false;
  bool refused_ = false;  // the broker refused the account: Start gives up at once
  int subscribeMid_ = -1;
  std::vector<Known> clients_;
  std::map<std::string, int> pesqCount_;
  long pesqTotal_ = 0;
};

}  // namespace vyn::tools
