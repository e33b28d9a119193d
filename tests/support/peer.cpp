/*
 * Keeps a test client's incoming messages in one list, so a test can wait for them, take them out
 * or count them. The client's callback appends under a mutex and the readers take the same mutex,
 * so both may run at once. Waiting is polling, with the lock released between looks.
 */
#include "support/peer.h"

#include <chrono>
#include <utility>

namespace vyn::test {

Peer::Peer(EventLoop& loop, int port, const std::string& name, const std::string& grupo)
    : describe_([](const ProtMsg& m) { return " [" + m.Parametro1 + "]"; }) {
  ClientProtocol::Options o;
  o.port = port;
  o.timing.connectInterval = std::chrono::milliseconds(100);
  o.sendPool = &sends_;
  client_ = std::make_unique<ClientProtocol>(loop, o);
  client_->SetGrupo(grupo);
  client_->SetSubGrupo("CONNECT");
  client_->SetNome(name);
  client_->SetNomeInstancia(name);
  client_->SetConexaoExterna(false);
  client_->SetListaConexao({"127.0.0.1::"});
  client_->OnReciveMsg = [this](const ProtMsg& m) {
    if (m.Tipo == "sys.router") return;
    std::lock_guard l(m_);
    if (ignored_.count(m.Tipo) == 0) received_.push_back(m);
  };
}

// Members die in reverse order of declaration, so without this the list, the mutex and the ignored
// set would go before the client whose callback uses them.
Peer::~Peer() { client_.reset(); }

void Peer::Ignore(const std::string& tipo) {
  std::lock_guard l(m_);
  ignored_.insert(tipo);
}

void Peer::DescribeWith(std::function<std::string(const ProtMsg&)> describe) {
  std::lock_guard l(m_);
  describe_ = std::move(describe);
}

ProtMsg Peer::Until(const std::string& tipo, const std::string& acao) {
  return TakeMatching([&](const ProtMsg& m) { return m.Tipo == tipo && m.Acao == acao; }).value_or(ProtMsg{});
}

// Takes the whole list once it holds at least `count`: with 5 arrived, Take(3) returns 5. On
// timeout the test fails and gets what did come.
std::vector<ProtMsg> Peer::Take(size_t count) {
  std::vector<ProtMsg> got;
  // Looked at and taken under one lock: nothing arriving between is lost.
  const bool ok = Eventually([&] {
    return WithReceived([&](std::vector<ProtMsg>& received) {
      if (received.size() < count) return false;
      got.swap(received);
      return true;
    });
  });
  if (!ok) got = Taken();
  EXPECT_TRUE(ok) << "got " << got.size() << " of " << count;
  return got;
}

std::vector<ProtMsg> Peer::Taken() {
  return WithReceived([](std::vector<ProtMsg>& received) {
    std::vector<ProtMsg> out;
    out.swap(received);
    return out;
  });
}

size_t Peer::Count() {
  return WithReceived([](const std::vector<ProtMsg>& received) { return received.size(); });
}

size_t Peer::Count(const std::string& acao) {
  return WithReceived([&](const std::vector<ProtMsg>& received) {
    size_t n = 0;
    for (const ProtMsg& m : received) n += m.Acao == acao;
    return n;
  });
}

std::string Peer::Dump() {
  std::string out = Client().NomeInstancia() + " got:";
  // The mutex is not recursive and describe_ runs under it, so that function must not call this
  // object's locking methods.
  std::lock_guard l(m_);
  for (const ProtMsg& m : received_) out += "\n  " + m.Tipo + " " + m.Acao + describe_(m);
  return out;
}

}  // namespace vyn::test
