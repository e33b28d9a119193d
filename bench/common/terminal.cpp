/*
 * Builds messaging clients and times single requests through the broker. RoundTrip notes the ID
 * and action it wants, sends, and sleeps on cv_; Received, the client's message callback, stores
 * the matching answer with its arrival time and wakes it. The two share their state under mu_,
 * which has room for one outstanding request per Terminal.
 */
#include "common/terminal.h"

#include <thread>
#include <utility>

namespace vyn::bench {

using namespace std::chrono_literals;

std::unique_ptr<vyn::ClientProtocol> TerminalClient(vyn::EventLoop& loop, int port, const std::string& name,
                                                    vyn::ThreadPool* sends) {
  vyn::ClientProtocol::Options o;
  o.port = port;
  o.timing.connectInterval = 100ms;
  o.sendPool = sends;
  auto client = std::make_unique<vyn::ClientProtocol>(loop, o);
  client->SetGrupo("TERMINAL");
  client->SetSubGrupo("CONNECT");
  client->SetNome(name);
  client->SetNomeInstancia(name);
  client->SetConexaoExterna(false);
  client->SetListaConexao({"127.0.0.1::"});
  return client;
}

Terminal::Terminal(int port, std::string name) : name_(std::move(name)) {
  loop_.Start();
  client_ = TerminalClient(loop_, port, name_);
  client_->OnReciveMsg = [this](const vyn::ProtMsg& m) { Received(m); };
}

Terminal::~Terminal() {
  // The client goes before the loop it runs on stops, and before mu_ and cv_, which are declared
  // after it and would otherwise be destroyed while its callback could still use them.
  client_.reset();
  loop_.Stop();
}

void WaitRegistered(vyn::ClientProtocol& client, const vyn::tools::RouterStandIn& router, const std::string& name,
                    std::chrono::seconds limit) {
  // Connecting and registering each get the full limit, so the whole wait can last about twice as
  // long.
  const Clock::time_point end = Clock::now() + limit;
  while (!client.Connected()) {
    if (Clock::now() > end) throw Failure(name + ": not connected");
    std::this_thread::sleep_for(5ms);
  }
  if (!router.WaitForClient(name, limit)) throw Failure(name + ": not registered");
}

void Terminal::WaitRegistered(const vyn::tools::RouterStandIn& router, std::chrono::seconds limit) {
  vyn::bench::WaitRegistered(*client_, router, name_, limit);
}

std::optional<Clock::duration> Terminal::RoundTrip(const std::string& destino, const std::string& acao,
                                                   Clock::duration limit, vyn::ProtMsg* answer) {
  vyn::ProtMsg m = vyn::ProtMsg::Create();
  m.IDOrigem = name_;
  m.IDDestino = destino;
  m.Tipo = "versao";
  m.Acao = "get";
  {
    // Set before sending, so that even an immediate answer is recognised.
    std::lock_guard l(mu_);
    wantId_ = m.ID;
    wantAcao_ = acao;
    got_ = false;
  }
  const Clock::time_point start = Clock::now();
  client_->SendMessage(m);
  std::unique_lock l(mu_);
  const bool ok = cv_.wait_for(l, limit, [&] { return got_; });
  // An empty wantId_ makes Received drop an answer that comes too late.
  wantId_.clear();
  if (!ok) return std::nullopt;
  if (answer != nullptr) *answer = std::move(answer_);
  return arrival_ - start;
}

std::optional<Clock::duration> Terminal::AskServer(const std::string& instance, Clock::duration limit) {
  vyn::ProtMsg answer;
  const auto took = RoundTrip(instance, "get.result", limit, &answer);
  if (took && answer.Mensagem.empty()) throw Failure("the server's answer to \"versao\" is empty");
  return took;
}

void Terminal::Received(const vyn::ProtMsg& m) {
  // Taken before the lock, so that neither waiting for it nor waking the caller counts in the
  // round trip.
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard l(mu_);
    if (got_ || wantId_.empty() || m.ID != wantId_ || m.Tipo != "versao" || m.Acao != wantAcao_) return;
    arrival_ = now;
    answer_ = m;
    got_ = true;
  }
  cv_.notify_all();
}

}  // namespace vyn::bench
