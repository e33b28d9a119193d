// What the start sets up from the settings for the handlers: both pools that
// hold waiting messages take the same waiting bounds, and the senders are told
// by the settings' router IDs.
#include "server/server_setup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/handler_pool.h"
#include "runtime/thread_mensagem_base.h"
#include "runtime/verificacoes_senha.h"
#include "support/handler_files.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs until the test lets it go.
class Held : public ThreadMensagemBase {
 public:
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false, entered = false;
  };
  Held(const std::string& alias, const ProtMsg& m, Gate* gate)
      : ThreadMensagemBase(nullptr, alias, nullptr, m), gate_(gate) {}
  std::string ClassName() const override { return "TThreadMensagemTeste"; }

 protected:
  void JobExecute() override {
    if (!gate_) return;
    std::unique_lock l(gate_->m);
    gate_->entered = true;
    gate_->cv.notify_all();
    gate_->cv.wait(l, [&] { return gate_->open; });
  }

 private:
  Gate* gate_;
};

TEST(PrepararServidor, ThePasswordPoolTakesTheWaitingBoundsAndSendersAreToldByTheRouterIds) {
  const std::string alias = "PLANTA_SETUP_" + std::to_string(::getpid());
  const fs::path folder = fs::temp_directory_path() / ("vyn_setup_" + std::to_string(::getpid()));
  test::HandlerFiles files(folder, alias);
  ServerSettings s;
  s.maxVerificacoesSenha = 1;
  s.maxEspera = 3;
  s.maxEsperaPorRemetente = 2;
  s.routerIds = {"ROUTER1"};
  PrepararServidor(s, (folder / "Log").string());

  HandlerPool& senhas = PoolVerificacoesSenha();
  Held::Gate gate;  // outlives the handler
  ProtMsg m = ProtMsg::Create();
  m.RemetenteTopico = "ROUTER1";
  m.IDOrigem = "APP_A";
  senhas.Start(std::make_unique<Held>(alias, m, &gate));
  ASSERT_TRUE(test::Eventually([&] {
    std::lock_guard l(gate.m);
    return gate.entered;
  }));
  const size_t before = senhas.Dropped();
  for (int i = 0; i < 5; ++i) senhas.Start(std::make_unique<Held>(alias, m, nullptr));  // 3 past its own bound
  m.IDOrigem = "APP_B";
  for (int i = 0; i < 2; ++i) senhas.Start(std::make_unique<Held>(alias, m, nullptr));  // the second passes the total
  EXPECT_EQ(senhas.Waiting(), 3u);
  EXPECT_EQ(senhas.Dropped() - before, 4u);
  {
    std::lock_guard l(gate.m);
    gate.open = true;
  }
  gate.cv.notify_all();
  EXPECT_TRUE(test::Eventually([&] { return senhas.Waiting() == 0 && senhas.Running() == 0; }));

  // The defaults back for the other tests of this program.
  PrepararServidor(ServerSettings{}, (folder / "Log").string());
  m.IDOrigem = "APP_A";
  EXPECT_EQ(HandlerPool::SenderOf(Held(alias, m, nullptr)), "ROUTER1");
}

}  // namespace
}  // namespace vyn
