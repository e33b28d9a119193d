/*
 * Collects the messages a thread sends while an EnvioOrdenado is open and passes them on as one
 * list, in order. Open objects are chained per thread through atual and anterior_, so they must be
 * destroyed in reverse order of creation. Only the outermost one for a given ClientProtocol
 * collects; it sends on destruction or when Enviar() is called, also from a nested one. With none
 * open, messages go out directly.
 */
#include "runtime/envio_ordenado.h"

#include <utility>

#include "messaging/client_protocol.h"

namespace vyn {
namespace {

// The innermost ordered send open on this thread.
thread_local EnvioOrdenado* atual = nullptr;

}  // namespace

EnvioOrdenado::EnvioOrdenado(ClientProtocol& AMensageria)
    : mensageria_(AMensageria), anterior_(atual), externo_(true) {
  for (const EnvioOrdenado* e = atual; e != nullptr; e = e->anterior_)
    if (&e->mensageria_ == &AMensageria) externo_ = false;
  atual = this;
}

EnvioOrdenado::~EnvioOrdenado() {
  atual = anterior_;
  if (!externo_) return;
  // Also while an error unwinds: what was handed over before it still goes.
  try {
    Enviar();
  } catch (...) {
  }
}

bool EnvioOrdenado::Coletar(ClientProtocol& AMensageria, const ProtMsg& msg) {
  for (EnvioOrdenado* e = atual; e != nullptr; e = e->anterior_) {
    if (&e->mensageria_ != &AMensageria || !e->externo_) continue;
    e->lista_.push_back(msg);
    return true;
  }
  return false;
}

void EnvioOrdenado::Enviar(ClientProtocol& AMensageria, const ProtMsg& msg) {
  if (!Coletar(AMensageria, msg)) AMensageria.SendMessage(msg);
}

void EnvioOrdenado::Enviar(ClientProtocol& AMensageria, std::vector<ProtMsg> msgs) {
  for (EnvioOrdenado* e = atual; e != nullptr; e = e->anterior_) {
    if (&e->mensageria_ != &AMensageria || !e->externo_) continue;
    for (ProtMsg& m : msgs) e->lista_.push_back(std::move(m));
    return;
  }
  AMensageria.SendMessage(std::move(msgs));
}

EnvioOrdenado* EnvioOrdenado::Coletor() {
  for (EnvioOrdenado* e = this; e != nullptr; e = e->anterior_)
    if (&e->mensageria_ == &mensageria_ && e->externo_) return e;
  return nullptr;
}

void EnvioOrdenado::Enviar() {
  EnvioOrdenado* coletor = Coletor();
  if (coletor == nullptr || coletor->lista_.empty()) return;
  // Emptied before sending, so if SendMessage throws, the destructor does not send the same
  // messages again.
  std::vector<ProtMsg> lista = std::exchange(coletor->lista_, {});
  mensageria_.SendMessage(std::move(lista));
}

}  // namespace vyn
