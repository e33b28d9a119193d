#include "common/terminal.h"

#include <thread>
#include <utility>

namespace vyn::bench {

using namespace std::chrono_literals;

Terminal::Terminal(int port, std::string name) : name_(std::move(name)) {
  loop_.Start();
  vyn::ClientProtocol::Options o;
  o.port = port;
  o.timing.connectInterval = 100ms;
  client_ = std::make_unique<vyn::ClientProtocol>(loop_, o);
  client_->SetGrupo("TERMINAL");
  client_->SetSubGrupo("CONNECT");
  client_->SetNome(name_);
  client_->SetNomeInstancia(name_);
  client_->SetConexaoExterna(false);
  client_->SetListaConexao({"127.0.0.1::"});
  client_->OnReciveMsg = [this](const vyn::ProtMsg& m) { Received(m); };
}

Terminal::~Terminal() {
  client_.reset();
  loop_.Stop();
}

void Terminal::WaitRegistered(const vyn::tools::RouterStandIn& router, std::chrono::seconds limit) {
  const Clock::time_point end = Clock::now() + limit;
  while (!client_->Connected()) {
    if (Clock::now() > end) throw Failure(name_ + ": not connected");
    std::this_thread::sleep_for(5ms);
  }
  if (!router.WaitForClient(name_, limit)) throw Failure(name_ + ": not registered");
}

std::optional<Clock::duration> Terminal::RoundTrip(const std::string& destino, const std::string& acao,
                                                   Clock::duration limit, vyn::ProtMsg* answer) {
  vyn::ProtMsg m = vyn::ProtMsg::Create();
  m.IDOrigem = name_;
  m.IDDestino = destino;
  m.Tipo = "versao";
  m.Acao = "get";
  {
    std::lock_guard l(mu_);
    wantId_ = m.ID;
    wantAcao_ = acao;
    got_ = false;
  }
  const Clock::time_point start = Clock::now();
  client_->SendMessage(m);
  std::unique_lock l(mu_);
  const bool ok = cv_.wait_for(l, limit, [&] { return got_; });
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
