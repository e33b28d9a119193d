#pragma once
// One ordered send: while one is alive on a thread, the sends of that thread
// with the same client collect into it, and when the outermost one ends the
// whole list leaves as one ordered send of the client (from this thread
// when no other is under way), in the order handed over (also when it
// ends by an exception). Peers pair a task list with its status row, and a
// reply with the pushes before it, by order alone. Nested ones on the same
// client join the outermost; every handler run is one.
#include <vector>

#include "messaging/protmsg.h"

namespace vyn {

class ClientProtocol;

class EnvioOrdenado {
 public:
  explicit EnvioOrdenado(ClientProtocol& AMensageria);
  ~EnvioOrdenado();
  EnvioOrdenado(const EnvioOrdenado&) = delete;
  EnvioOrdenado& operator=(const EnvioOrdenado&) = delete;

  // Collects msg when an ordered send of this client is open on this
  // thread; false otherwise.
  static bool Coletar(ClientProtocol& AMensageria, const ProtMsg& msg);
  // msg into the ordered send open on this thread, else to the client.
  static void Enviar(ClientProtocol& AMensageria, const ProtMsg& msg);
  // The list, kept together, the same way.
  static void Enviar(ClientProtocol& AMensageria, std::vector<ProtMsg> msgs);
  // Sends what the outermost one of this client collected so far, in
  // order; the sends stay open.
  void Enviar();

 private:
  EnvioOrdenado* Coletor();

  ClientProtocol& mensageria_;
  EnvioOrdenado* anterior_;
  bool externo_;  // the outermost of its client on this thread
  std::vector<ProtMsg> lista_;
};

}  // namespace vyn
