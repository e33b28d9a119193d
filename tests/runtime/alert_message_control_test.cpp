// Alert delivery through a real broker and the router stand-in: the plant's
// client sends each alert to the app user's client, and what stays
// unconfirmed for 30 seconds to the fallback server's client. The alerts'
// clock and the monitor's cycles are fake, so nothing waits for real seconds.
#include "runtime/alert_message_control.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/register_log.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "router_standin.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
using AMC = AlertMessageControl;
using test::Eventually;

constexpr const char* kPlanta = "PLANTA";
constexpr const char* kApp = "vynalert_PLANTA_ana";

class Lines final : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(m_);
    lines_.push_back(line);
  }
  size_t Count(const std::string& text) const {
    std::lock_guard l(m_);
    size_t n = 0;
    for (const auto& line : lines_) n += line.find(text) != std::string::npos;
    return n;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

struct Peer {
  std::shared_ptr<ClientProtocol> client;
  test::ClientRecorder rec;
};

class AlertDelivery : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterLog::SetProperties(lines_, "", "", 0);
    AMC::Limpar();
    AMC::SetClock(clock_.Function());
    loop_.Start();
    ASSERT_TRUE(router_.Start());
    plant_ = MakePeer("SERVER", kPlanta, std::string(kPlanta) + "_serverjuv");
    fallback_ = MakePeer("ALERT", AMC::kFallback, AMC::kFallback);
    app_ = MakePeer("ALERTAPP", kApp, kApp);
    AMC::RegistrarCliente(kPlanta, plant_->client);
  }

  void TearDown() override {
    monitor_.reset();
    AMC::Limpar();
    AMC::SetClock(nullptr);
    sends_.WaitIdle();
    for (Peer* p : {plant_.get(), fallback_.get(), app_.get()})
      if (p) p->client.reset();
    // A client's last events may still be on the loop and hand sends to the
    // pool: the loop stops before the pool goes.
    loop_.Stop();
    sends_.WaitIdle();
    RegisterLog::SetProperties(nullptr, "", "", 0);
  }

  std::unique_ptr<Peer> MakePeer(const std::string& grupo, const std::string& nome, const std::string& instancia) {
    auto p = std::make_unique<Peer>();
    ClientProtocol::Options o;
    o.port = broker_.Port();
    o.timing.connectInterval = 100ms;
    o.sendPool = &sends_;  // one worker: what is sent leaves in the order sent
    test::NoPings(o);
    p->client = std::make_shared<ClientProtocol>(loop_, o);
    p->client->SetGrupo(grupo);
    p->client->SetSubGrupo("CONNECT");
    p->client->SetNome(nome);
    p->client->SetNomeInstancia(instancia);
    p->client->SetConexaoExterna(false);
    p->client->SetListaConexao({"127.0.0.1::"});
    p->rec.Attach(*p->client);
    EXPECT_TRUE(test::ConnectAndRegister(*p->client, broker_.Port()));
    EXPECT_TRUE(router_.WaitForClient(instancia));
    return p;
  }

  static void Alerta(const std::string& fato, const std::string& usuario = kApp,
                     const std::string& holding = kPlanta) {
    AMC::SendMessage(fato, usuario, holding, "alerta", "alertas.novo", "dataset " + fato, "texto " + fato);
  }

  // Everything the plant sent `to` before has arrived there: a marker sent
  // after it arrives last.
  void Settle(Peer& to) {
    const size_t before = to.rec.Received("marca").size();
    plant_->client->SendMessage(to.client->NomeInstancia(), "", "marca", "fim", "", "", true, "", "");
    ASSERT_TRUE(Eventually([&] { return to.rec.Received("marca").size() > before; }));
  }

  // One monitor cycle on the fake scheduler.
  void Cycle() { scheduler_.Advance(AlertMessageMonitor::kIntervalo); }

  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
  test::ManualClock clock_;
  ManualScheduler scheduler_;
  test::MosquittoBroker broker_;
  tools::RouterStandIn router_{"127.0.0.1", broker_.Port()};
  EventLoop loop_;
  ThreadPool sends_{1, "alert-test-send"};
  std::unique_ptr<Peer> plant_, fallback_, app_;
  std::unique_ptr<AlertMessageMonitor> monitor_;
};

TEST_F(AlertDelivery, AnAlertReachesTheAppAndWaitsForItsReceipt) {
  Alerta("F1");
  ASSERT_TRUE(Eventually([&] { return !app_->rec.Received("alerta", "alertas.novo").empty(); }));
  const ProtMsg m = app_->rec.Received("alerta", "alertas.novo").front();
  EXPECT_EQ(m.IDDestino, app_->client->SessionID());  // routed by the user's name
  EXPECT_EQ(m.IDOrigem, plant_->client->SessionID());
  EXPECT_EQ(m.Parametro1, "F1");
  EXPECT_EQ(m.Parametro2, "");
  EXPECT_EQ(m.Mensagem, "dataset F1");  // the app gets the dataset, the fallback the plain text

  const TArrayAlertMessage pend = AMC::Pendentes();
  ASSERT_EQ(pend.size(), 1u);
  EXPECT_EQ(pend[0].FatoID, "F1");
  EXPECT_EQ(pend[0].Usuario, kApp);
  EXPECT_EQ(pend[0].Holding, kPlanta);
  EXPECT_EQ(pend[0].Reservado1, "F1");
  EXPECT_EQ(pend[0].Mensagem, "texto F1");
  EXPECT_FALSE(pend[0].EntregaGarantia);
  EXPECT_EQ(pend[0].Data, clock_.Function()());
}

TEST_F(AlertDelivery, ARepeatedAlertIsNeitherStoredNorSent) {
  Alerta("F1");
  Alerta("F1");
  Alerta("F2");                         // another event
  Alerta("F1", "vynalert_PLANTA_bia");  // another user
  AMC::SendMessage("F1", kApp, kPlanta, "outro", "tipo", "x", "y");  // only event, user and company count
  EXPECT_EQ(AMC::QuantidadePendentes(), 3u);
  // A send that waited for the user's route may leave after later ones, the
  // mark too: both alerts are waited for before the mark.
  ASSERT_TRUE(Eventually([&] { return app_->rec.Received("alerta").size() >= 2; }));
  Settle(*app_);
  std::vector<std::string> fatos;
  for (const ProtMsg& m : app_->rec.Received()) fatos.push_back(m.Tipo == "marca" ? "|" : m.Parametro1);
  // Two alerts are two sends: either may arrive first, both before the mark.
  ASSERT_EQ(fatos.size(), 3u);
  EXPECT_EQ(fatos.back(), "|");
  std::sort(fatos.begin(), fatos.end() - 1);
  EXPECT_EQ(fatos, (std::vector<std::string>{"F1", "F2", "|"}));
}

TEST_F(AlertDelivery, AReceiptInTimeKeepsTheAlertFromTheFallback) {
  monitor_ = std::make_unique<AlertMessageMonitor>(scheduler_);
  Alerta("F1");
  Alerta("F2");
  clock_.Advance(29999ms);  // 29 whole seconds
  Cycle();
  EXPECT_EQ(AMC::QuantidadePendentes(), 2u);
  AMC::Entregue("F1", kApp, kPlanta);
  AMC::Entregue("F2", kApp, "planta");  // exact texts: not this one
  AMC::Entregue("F9", kApp, kPlanta);   // not pending: nothing
  ASSERT_EQ(AMC::QuantidadePendentes(), 1u);
  EXPECT_EQ(AMC::Pendentes()[0].FatoID, "F2");
  AMC::Entregue("F2", kApp, kPlanta);
  clock_.Advance(60s);
  Cycle();
  Settle(*fallback_);
  EXPECT_TRUE(fallback_->rec.Received("kinvey").empty());
}

TEST_F(AlertDelivery, AnUnconfirmedAlertGoesOnceToTheFallbackAfter30Seconds) {
  monitor_ = std::make_unique<AlertMessageMonitor>(scheduler_);
  Alerta("F1");
  clock_.Advance(29999ms);
  Cycle();
  EXPECT_EQ(AMC::QuantidadePendentes(), 1u);
  clock_.Advance(1ms);  // exactly 30 seconds
  Cycle();
  EXPECT_EQ(AMC::QuantidadePendentes(), 0u);
  ASSERT_TRUE(Eventually([&] { return !fallback_->rec.Received("kinvey").empty(); }));
  const ProtMsg m = fallback_->rec.Received("kinvey").front();
  EXPECT_EQ(m.Acao, "enviar");
  EXPECT_EQ(m.IDDestino, fallback_->client->SessionID());  // routed by the fallback's name
  EXPECT_EQ(m.Parametro1, kApp);
  EXPECT_EQ(m.Parametro2, kPlanta);
  EXPECT_EQ(m.Parametro3, "");
  EXPECT_EQ(m.Mensagem, "texto F1");

  // Handed over once; the user does not get it again.
  Cycle();
  Settle(*fallback_);
  Settle(*app_);
  EXPECT_EQ(fallback_->rec.Received("kinvey").size(), 1u);
  EXPECT_EQ(app_->rec.Received("alerta").size(), 1u);
}

TEST_F(AlertDelivery, EveryDueAlertLeavesInTheSameCycle) {
  monitor_ = std::make_unique<AlertMessageMonitor>(scheduler_);
  Alerta("F1");
  Alerta("F2");
  Alerta("F3");
  clock_.Advance(5s);
  Alerta("F4");  // 25 seconds old at the next cycle: stays
  clock_.Advance(25s);
  Cycle();
  ASSERT_EQ(AMC::QuantidadePendentes(), 1u);
  EXPECT_EQ(AMC::Pendentes()[0].FatoID, "F4");
  // Three alerts are three sends: they may arrive in any order, and one that
  // waited for the fallback's route after the mark; each is waited for.
  ASSERT_TRUE(Eventually([&] { return fallback_->rec.Received("kinvey").size() >= 3; }));
  Settle(*fallback_);
  std::vector<std::string> textos;
  for (const ProtMsg& m : fallback_->rec.Received("kinvey")) textos.push_back(m.Mensagem);
  std::sort(textos.begin(), textos.end());
  EXPECT_EQ(textos, (std::vector<std::string>{"texto F1", "texto F2", "texto F3"}));
}

TEST_F(AlertDelivery, WithTheClientDisconnectedADueAlertIsDroppedUnsent) {
  monitor_ = std::make_unique<AlertMessageMonitor>(scheduler_);
  Alerta("F1");
  ASSERT_TRUE(Eventually([&] { return !app_->rec.Received("alerta").empty(); }));
  plant_->client->SetAutoReconnect(false);
  plant_->client->Disconnect();
  ASSERT_TRUE(Eventually([&] { return !plant_->client->Connected(); }));
  clock_.Advance(30s);
  Cycle();
  EXPECT_EQ(AMC::QuantidadePendentes(), 0u);
  EXPECT_EQ(lines_->Count("Alerta F1 de " + std::string(kApp) + " descartado"), 1u);
  // Back on the broker, nothing of it follows late.
  ASSERT_TRUE(test::ConnectAndRegister(*plant_->client, broker_.Port()));
  Settle(*fallback_);
  EXPECT_TRUE(fallback_->rec.Received("kinvey").empty());
}

TEST_F(AlertDelivery, ACompanyWithoutClientStoresNothing) {
  Alerta("F1", kApp, "OUTRA");
  EXPECT_EQ(AMC::QuantidadePendentes(), 0u);
  EXPECT_EQ(lines_->Count("Alerta F1 para " + std::string(kApp) + " não enviado: nenhuma mensageria de OUTRA"), 1u);

  // The registry does not keep a client alive, and a stopped plant's
  // removal leaves a newer client of the same company in place.
  auto gone = std::make_shared<ClientProtocol>(loop_);
  AMC::RegistrarCliente("OUTRA", gone);
  gone.reset();
  Alerta("F2", kApp, "OUTRA");
  EXPECT_EQ(AMC::QuantidadePendentes(), 0u);
  auto old = std::make_shared<ClientProtocol>(loop_);
  AMC::RemoverCliente(kPlanta, old.get());
  Alerta("F3");
  EXPECT_EQ(AMC::QuantidadePendentes(), 1u);
  AMC::RemoverCliente(kPlanta, plant_->client.get());
  Alerta("F4");
  EXPECT_EQ(AMC::QuantidadePendentes(), 1u);
}

TEST_F(AlertDelivery, DuplicateFloodsFromManyThreadsKeepOneAlert) {
  monitor_ = std::make_unique<AlertMessageMonitor>(scheduler_);
  std::vector<std::thread> threads;
  std::atomic<bool> go{false};
  Alerta("F1");
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      while (!go) std::this_thread::yield();
      for (int i = 0; i < 2000; ++i) {
        Alerta("F1");
        Alerta("G" + std::to_string(i % 50));
        AMC::Entregue("X", kApp, kPlanta);  // receipts for nothing pending, meanwhile
      }
    });
  go = true;
  for (auto& th : threads) th.join();
  EXPECT_EQ(AMC::QuantidadePendentes(), 51u);
  EXPECT_EQ(AMC::Pendentes()[0].FatoID, "F1");
  Settle(*app_);
  EXPECT_EQ(app_->rec.Received("alerta").size(), 51u);
  clock_.Advance(30s);
  Cycle();
  EXPECT_EQ(AMC::QuantidadePendentes(), 0u);
  Settle(*fallback_);
  size_t f1 = 0;
  for (const ProtMsg& m : fallback_->rec.Received("kinvey")) f1 += m.Mensagem == "texto F1";
  EXPECT_EQ(f1, 1u);
}

// ---- the monitor's own thread -------------------------------------------------

TEST_F(AlertDelivery, TheMonitorCyclesOnItsOwnThread) {
  monitor_ = std::make_unique<AlertMessageMonitor>(20ms);
  Alerta("F1");
  clock_.Advance(30s);
  ASSERT_TRUE(Eventually([&] { return !fallback_->rec.Received("kinvey").empty(); }));
  EXPECT_EQ(AMC::QuantidadePendentes(), 0u);
}

TEST_F(AlertDelivery, RaisingAndConfirmingFromManyThreadsWhileTheMonitorCycles) {
  monitor_ = std::make_unique<AlertMessageMonitor>(1ms);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        const std::string fato = "F" + std::to_string(t) + "_" + std::to_string(i);
        Alerta(fato);
        if (i % 2 == 0) AMC::Entregue(fato, kApp, kPlanta);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(AMC::QuantidadePendentes(), 48u);  // none was due yet
  clock_.Advance(30s);
  ASSERT_TRUE(Eventually([] { return AMC::QuantidadePendentes() == 0; }));
  // A cycle takes the due alerts off the list before it sends them.
  EXPECT_TRUE(Eventually([&] { return fallback_->rec.Received("kinvey").size() >= 48; }));
  Settle(*fallback_);
  EXPECT_EQ(fallback_->rec.Received("kinvey").size(), 48u);
}

TEST_F(AlertDelivery, OneMonitorRunsAtATimeAndStopsAtOnceWithACountOfThePending) {
  monitor_ = std::make_unique<AlertMessageMonitor>();
  EXPECT_THROW(AlertMessageMonitor second(scheduler_), std::logic_error);
  Alerta("F1");
  Alerta("F2");
  const auto t0 = std::chrono::steady_clock::now();
  monitor_->Parar();
  // The 10-second wait under way does not hold the stop back.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, AlertMessageMonitor::kIntervalo);
  EXPECT_EQ(lines_->Count("Monitor de alertas parado com 2 alerta(s) pendente(s)"), 1u);
  monitor_->Parar();
  EXPECT_EQ(lines_->Count("Monitor de alertas parado"), 1u);
  monitor_ = std::make_unique<AlertMessageMonitor>(scheduler_);  // the next one may start
}

}  // namespace
}  // namespace vyn
