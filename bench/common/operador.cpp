/*
 * Turns the client's asynchronous messages into a blocking request and answer. The receive
 * callback stores each message except "sys.router" ones under the mutex and wakes the waiter,
 * which searches the stored list by action. Since each Send empties that list, one instance serves
 * one request at a time.
 */
#include "common/operador.h"

#include <algorithm>

namespace vyn::bench {

using namespace std::chrono_literals;

Operador::Operador(EventLoop& loop, int port, const std::string& name) {
  ClientProtocol::Options o;
  o.port = port;
  o.timing.connectInterval = 100ms;
  o.sendPool = &sends_;
  client_ = std::make_unique<ClientProtocol>(loop, o);
  client_->SetGrupo("TERMINAL");
  client_->SetSubGrupo("CONNECT");
  client_->SetNome(name);
  client_->SetNomeInstancia(name);
  client_->SetConexaoExterna(false);
  client_->SetListaConexao({"127.0.0.1::"});
  client_->OnReciveMsg = [this](const ProtMsg& m) {
    if (m.Tipo == "sys.router") return;
    {
      std::lock_guard l(mu_);
      got_.push_back(m);
    }
    cv_.notify_all();
  };
}

// The client is declared before the mutex, the condition and the list, so by default it would be
// destroyed after them, while its callback still uses them.
Operador::~Operador() { client_.reset(); }

bool Operador::Send(const std::string& destino, ProtMsg m, const std::string& acao, Clock::duration limit,
                    ProtMsg* answer) {
  m.IDOrigem = client_->NomeInstancia();
  m.IDDestino = destino;
  {
    std::lock_guard l(mu_);
    // Emptied before sending, as clearing afterwards could discard a quick answer.
    got_.clear();
  }
  client_->SendMessage(m);
  std::unique_lock l(mu_);
  auto it = got_.end();
  const bool ok = cv_.wait_for(l, limit, [&] {
    it = std::find_if(got_.begin(), got_.end(), [&](const ProtMsg& g) { return g.Acao == acao; });
    return it != got_.end();
  });
  if (ok && answer != nullptr) *answer = *it;
  return ok;
}

ProtMsg Operador::Recebida(const std::string& acao) {
  std::lock_guard l(mu_);
  for (const ProtMsg& g : got_)
    if (g.Acao == acao) return g;
  return {};
}

}  // namespace vyn::bench
