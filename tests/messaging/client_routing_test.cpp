// Routing, the router protocol and file transfer, with a raw client playing
// the router's part so every message can be checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/codepage.h"
#include "core/thread_pool.h"
#include "core/dataset/mem_table.h"
#include "messaging/client_protocol.h"
#include "messaging/client_routing_queue.h"
#include "messaging/dataset_transport.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::MosquittoBroker;
using test::MqttSpy;
using test::SpyMessage;

// The client's clock runs 100 times faster. No pings of its own: their
// time-out would be 0.3 s of wall time (they have tests of their own).
constexpr double kScale = 100.0;

ProClienteDescricao Route(const std::string& name, const std::string& id, int disponibilidade = 10,
                          const std::string& routerId = "LOCAL") {
  ProClienteDescricao d = ProClienteDescricao::Create();
  d.Grupo = "TERMINAL";
  d.SubGrupo = "CONNECT";
  d.Nome = name;
  d.NomeInstancia = name;
  d.ID = id;
  d.RouterID = routerId;
  d.Disponibilidade = disponibilidade;
  return d;
}

std::string SearchResult(const std::vector<ProClienteDescricao>& routes) {
  MemTable t;
  t.AddColumn({"DESCRICAO", FieldType::dtWideMemo});
  for (const auto& r : routes) t.AppendRow({Value(r.ToText())});
  return VYNFDTransport::ConvertToString(t);
}

class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.Start();
    options.port = broker.Port();
    options.timing.connectInterval = 100ms;
    options.timing.pingInterval = 100ms;
    options.timing.fileAckPoll = 5ms;
    options.timing.outgoingPoll = 5ms;
    // Real time: a route search or an acknowledgement may take long on a
    // busy machine. The tests of the time-outs speed the clock up.
    options.clock = test::ScaledClock(1.0);
    options.sendPool = &sendPool;
    test::NoPings(options);
  }
  void TearDown() override {
    client.reset();
    loop.Stop();
  }

  ClientProtocol& Connect(ComunicationType type = ComunicationType::ctApenasPontoAPonto) {
    client = std::make_unique<ClientProtocol>(loop, options);
    client->SetGrupo("SERVER");
    client->SetSubGrupo("CONNECT");
    client->SetNome("JUV");
    client->SetNomeInstancia("JUV_serverjuv");
    client->SetTipoComunicacao(type);
    client->SetConexaoExterna(false);
    client->SetListaConexao({"127.0.0.1::"});
    client->OnReciveMsg = [this](const ProtMsg& m) {
      if (m.Acao == "ping.result" && m.IDOrigem == m.IDDestino) return;  // its own liveness pings
      std::lock_guard l(mu);
      received.push_back(m);
    };
    client->OnLog = [this](LogType, const std::string& line) {
      std::lock_guard l(mu);
      logs.push_back(line);
    };
    client->AoConcluirEnvioArquivo = [this](const ProtMsg& m) {
      std::lock_guard l(mu);
      concluded.push_back(m);
    };
    client->AoAbortarEnvioArquivo = [this](const ProtMsg& m) {
      std::lock_guard l(mu);
      aborted.push_back(m);
    };
    spy.Subscribe("/MSG/#");
    client->Connect();
    EXPECT_TRUE(test::WaitRegistered(*client, spy));  // from then on it hears us
    id = client->SessionID();
    // The route to itself that the router would give.
    client->AdicionarRota(test::DirectRoute(client->SessionID()));
    return *client;
  }

  // Everything sent to the client so far has been handled, what that work
  // published has reached the spy: the send pool idle after a round trip,
  // then a round trip whose answer leaves after all of it.
  void Settle() {
    ASSERT_TRUE(test::IsLiveRoundTrip(*client, spy, "watcher"));
    sendPool.WaitIdle();
    ASSERT_TRUE(test::IsLiveRoundTrip(*client, spy, "watcher"));
  }

  // What the client published towards `target`.
  std::vector<ProtMsg> Sent(const std::string& target, const std::string& tipo = "",
                            const std::string& acao = "") {
    std::vector<ProtMsg> out;
    for (const auto& m : spy.Messages()) {
      if (m.topic != "/MSG/" + id + "/" + target) continue;
      ProtMsg p = ProtMsg::Parse(m.payload);
      if ((tipo.empty() || p.Tipo == tipo) && (acao.empty() || p.Acao == acao)) out.push_back(p);
    }
    return out;
  }

  void FromRouter(const std::string& acao, const std::string& body, const std::string& origem = "RTR",
                  const std::string& p1 = "", const std::string& p2 = "", const std::string& p3 = "") {
    spy.Publish("/MSG/" + origem + "/" + id, test::RouterMessage(id, acao, body, origem, p1, p2, p3).ToText());
  }

  ProtMsg Outgoing(const std::string& destino, const std::string& body = "corpo") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = id;
    m.IDDestino = destino;
    m.Tipo = "apontamento.maquina";
    m.Acao = "status.result";
    m.Mensagem = body;
    return m;
  }

  bool HasLog(const std::string& text) {
    std::lock_guard l(mu);
    for (const auto& line : logs)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  size_t Count(std::vector<ProtMsg>& v) {
    std::lock_guard l(mu);
    return v.size();
  }
  std::vector<ProtMsg> Copy(const std::vector<ProtMsg>& v) {
    std::lock_guard l(mu);
    return v;
  }

  MosquittoBroker broker;
  MqttSpy spy{broker.Port(), "watcher"};
  EventLoop loop;
  ThreadPool sendPool{4, "routing-send"};  // the client's, so a test can wait for it
  ClientProtocol::Options options;
  std::unique_ptr<ClientProtocol> client;
  std::string id;
  std::mutex mu;
  std::vector<ProtMsg> received, concluded, aborted;
  std::vector<std::string> logs;
};

TEST_F(Routing, OriginOfRepliesAndSends) {
  ClientProtocol& c = Connect();
  c.ReplyMessage("REQ000000000001", "ROUTER", "versao", "get.result", "a", "b", "c", "1.0.121");
  c.SendMessage("ROUTER", "sys.router", "teste", "x");
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER", "versao").empty() && !Sent("ROUTER", "sys.router", "teste").empty(); }));
  const ProtMsg reply = Sent("ROUTER", "versao").front();
  EXPECT_EQ(reply.ID, "REQ000000000001");
  EXPECT_EQ(reply.IDOrigem, "JUV_serverjuv");
  EXPECT_EQ(reply.Parametro3, "c");
  EXPECT_EQ(reply.Controle, "SFIM:6");
  EXPECT_EQ(Sent("ROUTER", "sys.router", "teste").front().IDOrigem, id);
}

TEST_F(Routing, AnUnknownNameIsSearchedOnceAndTheMessageLeavesWithTheResult) {
  ClientProtocol& c = Connect();
  const ProtMsg out = Outgoing("TERM_01");
  c.SendMessage(out);
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER", "sys.router", "pesq").empty(); }));
  Settle();
  const auto pesq = Sent("ROUTER", "sys.router", "pesq");
  ASSERT_EQ(pesq.size(), 1u);
  EXPECT_EQ(ProClienteDescricao::Parse(pesq[0].Mensagem).NomeInstancia, "TERM_01");
  EXPECT_TRUE(Sent("TERM_01").empty());

  FromRouter("pesq.result", SearchResult({Route("TERM_01", "TERMID000000001", 10, "ROUTER2")}));
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER2", "apontamento.maquina").empty(); }));
  const ProtMsg sent = Sent("ROUTER2", "apontamento.maquina").front();
  EXPECT_EQ(sent.ID, out.ID);
  EXPECT_EQ(sent.IDDestino, "TERMID000000001");
  EXPECT_EQ(sent.Mensagem, "corpo");
  // Known now: the next one leaves at once, without a search.
  c.SendMessage(Outgoing("TERMID000000001", "segunda"));
  ASSERT_TRUE(Eventually([&] { return Sent("ROUTER2", "apontamento.maquina").size() == 2; }));
  EXPECT_EQ(Sent("ROUTER", "sys.router", "pesq").size(), 1u);
  EXPECT_TRUE(Sent("TERM_01").empty());
  EXPECT_NE(c.RetornarRotas().find("   ID: TERMID000000001\r\n"), std::string::npos);
}

// A route answer is read on the event loop outside the shared inflate
// budget: with the whole budget held by others it is still read at once.
TEST_F(Routing, ARouteAnswerIsReadWhileOthersHoldTheWholeInflateBudget) {
  ByteBudget& budget = VYNFDTransport::InflateBudget();
  struct Restore {
    ByteBudget& budget;
    size_t held;
    ~Restore() {
      budget.Release(held);
      VYNFDTransport::SetInflateWait(std::chrono::seconds(30));
    }
  } restore{budget, budget.Acquire(budget.Capacity(), 0ms)};
  ASSERT_EQ(restore.held, budget.Capacity());
  VYNFDTransport::SetInflateWait(test::kWaitLimit);  // a reader under the budget would wait it out
  ClientProtocol& c = Connect();
  c.SendMessage(Outgoing("TERM_01"));
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER", "sys.router", "pesq").empty(); }));
  FromRouter("pesq.result", SearchResult({Route("TERM_01", "TERMID000000001", 10, "ROUTER2")}));
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER2", "apontamento.maquina").empty(); }, test::kWaitLimit / 2));
  EXPECT_EQ(Sent("ROUTER2", "apontamento.maquina").front().IDDestino, "TERMID000000001");
}

TEST_F(Routing, RoutesWithoutAvailabilityAreNotAddedAndTheMessageExpires) {
  options.clock = test::ScaledClock(kScale);
  ClientProtocol& c = Connect();
  c.SendMessage(Outgoing("TERM_01"));
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER", "sys.router", "pesq").empty(); }));
  const TDateTime queued = options.clock();  // it was queued as its search left
  FromRouter("pesq.result", SearchResult({Route("TERM_01", "TERMID000000001", 0)}));
  ASSERT_TRUE(Eventually([&] { return Count(received) == 1; }));
  EXPECT_EQ(c.RetornarRotas().find("TERMID000000001"), std::string::npos);
  // More than 30 of the client's seconds, then a router message works the queue.
  ASSERT_TRUE(Eventually([&] { return (options.clock() - queued) * 86400.0 > 32.0; }));
  FromRouter("add", Route("OTHER", "OTHERID00000001").ToText(), "OTHERID00000001");
  ASSERT_TRUE(Eventually([&] { return Count(received) == 2; }));
  // Dropped, and told.
  EXPECT_TRUE(Eventually([&] { return HasLog("[SendMessageProc] 1 mensagem(ns) sem rota por mais de 30 s descartada(s)"); }));
  Settle();
  // A route now: the message would leave with the next router message.
  c.AdicionarRota(Route("TERM_01", "TERMID000000001").ToText());
  FromRouter("add", Route("OTHER2", "OTHERID00000002").ToText(), "OTHERID00000002");
  ASSERT_TRUE(Eventually([&] { return Count(received) == 3; }));
  Settle();
  EXPECT_TRUE(Sent("TERMID000000001").empty());
}

TEST_F(Routing, TheThreeDeliveryModesWithTwoRoutesOfOneName) {
  for (auto mode : {ComunicationType::ctApenasPontoAPonto, ComunicationType::ctMaiorDisponibilidade,
                    ComunicationType::ctParaTodos}) {
    SCOPED_TRACE(std::string(ComunicationTypeName(mode)));
    spy.Clear();
    {
      std::lock_guard l(mu);
      logs.clear();
    }
    ClientProtocol& c = Connect(mode);
    c.AdicionarRota(Route("TERM", "FIRSTID00000001").ToText());
    c.AdicionarRota(Route("TERM", "SECONDID0000001").ToText());
    c.SendMessage(Outgoing("TERM"));
    c.SendMessage(Outgoing("TERM"));
    const auto delivered = [&](const std::string& to) { return Sent(to, "apontamento.maquina").size(); };
    ASSERT_TRUE(Eventually([&] {
      if (mode != ComunicationType::ctParaTodos) return delivered("SECONDID0000001") == 2;
      return delivered("FIRSTID00000001") == 2 && delivered("SECONDID0000001") == 2;
    }));
    Settle();  // and nothing more went out
    const auto first = Sent("FIRSTID00000001", "apontamento.maquina");
    const auto second = Sent("SECONDID0000001", "apontamento.maquina");
    // Point to point: the newest route, told once when it came, not per message.
    const std::string told = "[AdicionarRota] Duas rotas para 'TERM': as mensagens vão para a mais recente "
                             "(SECONDID0000001), não para FIRSTID00000001";
    EXPECT_EQ(HasLog(told), mode == ComunicationType::ctApenasPontoAPonto);
    EXPECT_FALSE(HasLog("[SendMessageProc]"));
    {
      std::lock_guard l(mu);
      EXPECT_LE(std::count_if(logs.begin(), logs.end(),
                              [&](const std::string& line) { return line.find(told) != std::string::npos; }),
                1);
    }
    if (mode != ComunicationType::ctParaTodos) {
      EXPECT_TRUE(first.empty());
      ASSERT_EQ(second.size(), 2u);
      EXPECT_EQ(second[0].IDDestino, "SECONDID0000001");
    } else {
      ASSERT_EQ(first.size(), 2u);
      ASSERT_EQ(second.size(), 2u);
      EXPECT_EQ(first[0].IDDestino, "FIRSTID00000001");
      EXPECT_EQ(second[0].IDDestino, "SECONDID0000001");
      std::set<std::string> firstIds, secondIds;  // the same two messages, to each route
      for (const ProtMsg& m : first) firstIds.insert(m.ID);
      for (const ProtMsg& m : second) secondIds.insert(m.ID);
      EXPECT_EQ(firstIds, secondIds);
      // The later-added route first.
      const auto all = spy.Messages();
      size_t posFirst = 0, posSecond = 0;
      for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].topic.ends_with("/FIRSTID00000001")) posFirst = i;
        if (all[i].topic.ends_with("/SECONDID0000001")) posSecond = i;
      }
      EXPECT_LT(posSecond, posFirst);
    }
    client.reset();
  }
}

TEST_F(Routing, AddDelAndCredencialKeepTheTable) {
  ClientProtocol& c = Connect();
  FromRouter("add", Route("TERM", "TERMID000000001").ToText(), "TERMID000000001");
  FromRouter("add", Route("TERM_CHANGED", "TERMID000000001").ToText(), "TERMID000000001");
  ASSERT_TRUE(Eventually([&] { return Count(received) == 2; }));  // both delivered
  EXPECT_NE(c.RetornarRotas().find("   Nome: TERM\r\n"), std::string::npos);  // not refreshed
  EXPECT_EQ(c.RetornarRotas().find("TERM_CHANGED"), std::string::npos);

  FromRouter("del", Route("TERM", "TERMID000000001").ToText(), "TERMID000000001");
  ASSERT_TRUE(Eventually([&] { return Count(received) == 3; }));
  EXPECT_EQ(c.RetornarRotas().find("TERMID000000001"), std::string::npos);
  EXPECT_EQ(Copy(received).back().Acao, "del");

  c.AdicionarRota(Route("TERM", "TERMID000000001").ToText());
  spy.Clear();
  FromRouter("credencial", "");
  ASSERT_TRUE(Eventually([&] { return HasLog("Enviando credencial..."); }));
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER", "sys.router", "add").empty(); }));
  EXPECT_EQ(c.RetornarRotas(), "");
  c.SendMessage(Outgoing("TERM"));
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER", "sys.router", "pesq").empty(); }));
  EXPECT_TRUE(Sent("TERMID000000001").empty());
  EXPECT_EQ(Count(received), 3u);  // credencial is not delivered
}

TEST_F(Routing, PingFromTheRouterIsAnsweredLikeAnyMessage) {
  Connect();
  FromRouter("ping", "", "RTR");
  // The answer is routed: the router's ID is searched first.
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER", "sys.router", "pesq").empty(); }));
  FromRouter("pesq.result", SearchResult({Route("RTR", "RTR")}));
  ASSERT_TRUE(Eventually([&] { return !Sent("RTR", "sys.router", "ping.result").empty(); }));
  const ProtMsg answer = Sent("RTR", "sys.router", "ping.result").front();
  EXPECT_EQ(answer.IDOrigem, id);
  EXPECT_EQ(ProClienteDescricao::Parse(answer.Mensagem).ID, id);
  // The search result may reach the application after the answer has left.
  ASSERT_TRUE(Eventually([&] { return Count(received) >= 1; }));
  EXPECT_EQ(Count(received), 1u);  // only the search result; the ping itself is not delivered
  EXPECT_EQ(Copy(received).front().Acao, "pesq.result");
}

TEST_F(Routing, SearchResultsThatCannotBeUsed) {
  Connect();
  FromRouter("pesq.result", SearchResult({Route("A", "AID000000000001"), Route("B", "BID000000000001")}));
  FromRouter("pesq.result", "isto não é um dataset");
  ASSERT_TRUE(Eventually([&] { return Count(received) == 2; }));
  EXPECT_TRUE(HasLog("[TClientProtocol.ClientePublishReceived] O seu tipo de comunicação permite enviar "
                     "mensagem apenas para um único destinatário, sua consulta retornou mais que um!"));
  EXPECT_EQ(client->RetornarRotas().find("AID00000000000"), std::string::npos);
  EXPECT_EQ(client->RetornarRotas().find("BID00000000000"), std::string::npos);
  {
    std::lock_guard l(mu);
    size_t errors = 0;
    for (const auto& line : logs) errors += line.find("[TClientProtocol.ClientePublishReceived] ") != std::string::npos;
    EXPECT_EQ(errors, 2u);
  }
}

// Two sessions of one name in a search answer (a client that registered
// again before the router forgot its old session) are taken as two routes
// of one name are: the router's newest, its last, gets the messages.
TEST_F(Routing, ASearchAnswerWithTwoSessionsOfOneNameUsesTheNewest) {
  ClientProtocol& c = Connect();
  c.SendMessage(Outgoing("TERM"));
  ASSERT_TRUE(Eventually([&] { return !Sent("ROUTER", "sys.router", "pesq").empty(); }));
  FromRouter("pesq.result", SearchResult({Route("TERM", "OLDID0000000001"), Route("TERM", "NEWID0000000001")}));
  ASSERT_TRUE(Eventually([&] { return Sent("NEWID0000000001", "apontamento.maquina").size() == 1; }));
  c.SendMessage(Outgoing("TERM", "depois"));
  ASSERT_TRUE(Eventually([&] { return Sent("NEWID0000000001", "apontamento.maquina").size() == 2; }));
  Settle();
  EXPECT_TRUE(Sent("OLDID0000000001").empty());
  EXPECT_FALSE(HasLog("sua consulta retornou mais que um"));
  EXPECT_TRUE(HasLog("[AdicionarRota] Duas rotas para 'TERM': as mensagens vão para a mais recente (NEWID0000000001)"));
}

TEST_F(Routing, TheOwnUniqueNameTakenElsewhereStopsTheClientForAMinute) {
  ClientProtocol& c = Connect();
  ProClienteDescricao me = c.GetInformacoesCliente();
  FromRouter("del", me.ToText(), "OTHERHOLDER0001", "permanente", "NEWHOLDER000001", "RTR");
  ASSERT_TRUE(Eventually([&] { return !c.Connected(); }));
  // The connection may close before the loop has logged why: each line is waited for.
  for (const std::string& line :
       {std::string("Outra aplicação se conectou com o mesmo nome instância e esta possui a configuração "
                    "para nome de instância único!"),
        "Meu ID: '" + id + "' // Rota que ocasionou: NEWHOLDER000001", std::string("Router: RTR"),
        std::string("Nova tentativa de conexão em 60 segundos")})
    EXPECT_TRUE(Eventually([&] { return HasLog(line); })) << line;
  ASSERT_TRUE(test::PassConnectIntervals(loop, options, 5));
  EXPECT_FALSE(c.Connected());
  EXPECT_FALSE(c.AutoReconnect());
  EXPECT_EQ(Count(received), 0u);
}

TEST_F(Routing, CausingTheRemovalOfAnOlderHolderIsOnlyAWarning) {
  ClientProtocol& c = Connect();
  ProClienteDescricao older = c.GetInformacoesCliente();
  older.ID = "OLDERHOLDER0001";
  FromRouter("del", older.ToText(), "OLDERHOLDER0001", "permanente", id, "RTR");
  ASSERT_TRUE(Eventually([&] { return Count(received) == 1; }));
  EXPECT_TRUE(HasLog("Você ocasionou a derrubada de uma rota com o mesmo nome instância, verifique se "
                     "está tudo funcionando normalmente!"));
  EXPECT_TRUE(c.Connected());
}

class FileTransfer : public Routing {
 protected:
  std::string MakeFile(size_t size) {
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("vyn-file-" + std::to_string(::getpid()) + "-" + std::to_string(size)))
                                 .string();
    std::ofstream f(path, std::ios::binary);
    for (size_t i = 0; i < size; ++i) f.put(static_cast<char>(i % 251));
    files.push_back(path);
    return path;
  }
  void TearDown() override {
    Routing::TearDown();
    for (const auto& f : files) std::filesystem::remove(f);
  }
  void Ack(const ProtMsg& chunk) {
    ProtMsg ack = ProtMsg::Create();
    ack.IDOrigem = "PEER00000000001";
    ack.IDDestino = id;
    ack.Controle = "SFIM:0";
    ack.Tipo = "arquivo";
    ack.Acao = "b.event";
    ack.Parametro1 = chunk.ID;
    spy.Publish("/MSG/PEER00000000001/" + id, ack.ToText());
  }
  std::vector<std::string> files;
};

TEST_F(FileTransfer, AFileGoesChunkByChunkEachAcknowledged) {
  ClientProtocol& c = Connect();
  c.AdicionarRota(Route("PEER", "PEER00000000001").ToText());
  const std::string path = MakeFile(3000000);
  c.SendMessage("PEER", "", "anexo", "arquivo", "B", path, false, "", "");
  ASSERT_TRUE(Eventually([&] { return Sent("PEER00000000001", "anexo").size() == 1; }));
  const ProtMsg first = Sent("PEER00000000001", "anexo")[0];
  EXPECT_EQ(first.Controle, "B1:2048000");
  EXPECT_EQ(Utf8ToCp1252(first.Mensagem).size(), 2048000u);
  Ack(first);
  ASSERT_TRUE(Eventually([&] { return Sent("PEER00000000001", "anexo").size() == 2; }));
  const ProtMsg last = Sent("PEER00000000001", "anexo")[1];
  // The next chunk waited for the acknowledgement: the spy heard them in the
  // order the broker took them.
  {
    const auto all = spy.Messages();
    const auto at = [&](const std::function<bool(const SpyMessage&)>& match) {
      return std::find_if(all.begin(), all.end(), match) - all.begin();
    };
    const auto ack = at([&](const SpyMessage& m) { return m.topic == "/MSG/PEER00000000001/" + id; });
    const auto second = at([&](const SpyMessage& m) {
      return m.topic == "/MSG/" + id + "/PEER00000000001" && ProtMsg::Parse(m.payload).Controle == last.Controle;
    });
    EXPECT_LT(ack, second);
  }
  EXPECT_EQ(last.Controle, "BFIM:3000000");
  const std::string bytes = Utf8ToCp1252(first.Mensagem) + Utf8ToCp1252(last.Mensagem);
  ASSERT_EQ(bytes.size(), 3000000u);
  std::ifstream f(path, std::ios::binary);
  const std::string original((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, original);
  ASSERT_TRUE(Eventually([&] { return Count(concluded) == 1; }));
  EXPECT_EQ(Copy(concluded)[0].Mensagem, "");
  EXPECT_EQ(Copy(concluded)[0].ID, first.ID);
}

TEST_F(FileTransfer, AnEmptyFileIsOneLastChunk) {
  ClientProtocol& c = Connect();
  c.AdicionarRota(Route("PEER", "PEER00000000001").ToText());
  c.SendMessage("PEER", "", "anexo", "arquivo", "B", MakeFile(0), false, "", "");
  ASSERT_TRUE(Eventually([&] { return Sent("PEER00000000001", "anexo").size() == 1; }));
  EXPECT_EQ(Sent("PEER00000000001", "anexo")[0].Controle, "BFIM:0");
  EXPECT_TRUE(Eventually([&] { return Count(concluded) == 1; }));
}

TEST_F(FileTransfer, NoAcknowledgementInTimeEndsTheTransfer) {
  options.clock = test::ScaledClock(kScale);
  options.timing.fileAckTimeoutSeconds = 60;  // 0.6 s of wall time
  ClientProtocol& c = Connect();
  c.AdicionarRota(Route("PEER", "PEER00000000001").ToText());
  c.SendMessage("PEER", "", "anexo", "arquivo", "B", MakeFile(2048001), false, "", "");
  ASSERT_TRUE(Eventually([&] { return Count(aborted) == 1; }));
  EXPECT_EQ(Copy(aborted)[0].Mensagem, "Timeout na checagem do envio por pacotes.");
  EXPECT_EQ(Count(concluded), 0u);
}

TEST_F(FileTransfer, ACancelEndsTheTransferAtItsNextWait) {
  options.timing.fileAckTimeoutSeconds = 3000;  // far beyond the test
  ClientProtocol& c = Connect();
  c.AdicionarRota(Route("PEER", "PEER00000000001").ToText());
  const std::string msgId =
      c.SendMessage("PEER", "", "anexo", "arquivo", "B", MakeFile(2048002), "", "");
  ASSERT_TRUE(Eventually([&] { return Sent("PEER00000000001", "anexo").size() == 1; }));
  c.AbortarEnvioArquivo(msgId);
  ASSERT_TRUE(Eventually([&] { return Count(aborted) == 1; }));
  EXPECT_EQ(Copy(aborted)[0].Mensagem, "Cancelado o envio do arquivo.");
  EXPECT_EQ(Copy(aborted)[0].ID, msgId);
  EXPECT_EQ(Count(concluded), 0u);
}

TEST_F(FileTransfer, AMissingFileFailsTheSendAndAVanishedRouteEndsIt) {
  ClientProtocol& c = Connect();
  c.AdicionarRota(Route("PEER", "PEER00000000001").ToText());
  c.SendMessage("PEER", "", "anexo", "arquivo", "B", "/nonexistent/file", false, "", "");
  ASSERT_TRUE(Eventually([&] { return HasLog("[SendMessageProc] [trace: 12] Erro: "); }));
  c.SendMessage("PEER", "", "anexo", "arquivo", "B", MakeFile(2048001), false, "", "");
  ASSERT_TRUE(Eventually([&] { return Sent("PEER00000000001", "anexo").size() == 1; }));
  FromRouter("del", Route("PEER", "PEER00000000001").ToText(), "PEER00000000001");
  ASSERT_TRUE(Eventually([&] { return Count(received) == 1; }));
  const ProtMsg chunk = Sent("PEER00000000001", "anexo")[0];
  Ack(chunk);
  ASSERT_TRUE(Eventually([&] { return Count(aborted) == 1; }));
  EXPECT_EQ(Copy(aborted)[0].Mensagem, "");  // as the last published chunk left it
  EXPECT_EQ(Copy(aborted)[0].ID, chunk.ID);
}

// ---------------------------------------------------------------------------
// The queue of messages without route on its own.

TDateTime At(int seconds) { return 45000.0 + seconds / 86400.0; }

ProtMsg For(const std::string& destino, const std::string& body) {
  ProtMsg m = ProtMsg::Create();
  m.IDDestino = destino;
  m.Mensagem = body;
  return m;
}

std::vector<std::string> Bodies(const std::vector<ProtMsg>& v) {
  std::vector<std::string> out;
  for (const auto& m : v) out.push_back(m.Mensagem);
  return out;
}

using Texts = std::vector<std::string>;

TEST_F(FileTransfer, AnOrderedSendLeavesFromItsCallerUnlessItMustWaitBehindAnother) {
  ClientProtocol& c = Connect();
  c.AdicionarRota(Route("PEER", "PEER00000000001").ToText());
  // Every send worker stuck: only what leaves from the calling thread goes out.
  struct Gate {
    std::promise<void> p;
    std::shared_future<void> f = p.get_future().share();
    bool open = false;
    void Open() {
      if (!std::exchange(open, true)) p.set_value();
    }
    ~Gate() { Open(); }
  } gate;
  for (size_t i = 0; i < sendPool.Threads(); ++i) sendPool.Run([f = gate.f] { f.wait(); });

  c.SendMessage(std::vector<ProtMsg>{Outgoing("PEER00000000001", "um"), Outgoing("PEER00000000001", "dois")});
  ASSERT_TRUE(Eventually([&] { return Sent("PEER00000000001", "apontamento.maquina").size() == 2; }));
  EXPECT_EQ(Bodies(Sent("PEER00000000001", "apontamento.maquina")), (Texts{"um", "dois"}));

  // A file transfer waits for its acknowledgements on a pool task; the list
  // after it waits behind it.
  ProtMsg arquivo = Outgoing("PEER00000000001", MakeFile(3000000));
  arquivo.Tipo = "anexo";
  arquivo.Acao = "arquivo";
  arquivo.Controle = "B";
  c.SendMessage(std::vector<ProtMsg>{arquivo});
  c.SendMessage(std::vector<ProtMsg>{Outgoing("PEER00000000001", "tres")});
  ASSERT_TRUE(test::IsLiveRoundTrip(c, spy, "watcher"));
  EXPECT_EQ(Sent("PEER00000000001", "apontamento.maquina").size(), 2u);
  EXPECT_TRUE(Sent("PEER00000000001", "anexo").empty());

  gate.Open();
  ASSERT_TRUE(Eventually([&] { return Sent("PEER00000000001", "anexo").size() == 1; }));
  Ack(Sent("PEER00000000001", "anexo")[0]);
  ASSERT_TRUE(Eventually([&] { return Sent("PEER00000000001", "apontamento.maquina").size() == 3; }));
  std::vector<std::string> order;
  for (const ProtMsg& m : Sent("PEER00000000001")) order.push_back(m.Tipo == "anexo" ? m.Controle : m.Mensagem);
  EXPECT_EQ(order, (Texts{"um", "dois", "B1:2048000", "BFIM:3000000", "tres"}));
}

TEST(UnroutedQueue, OneSearchPerDestinationWhileItsMessagesWait) {
  UnroutedQueue q(100);
  EXPECT_TRUE(q.Push(For("A", "a1"), At(0), 30));
  EXPECT_FALSE(q.Push(For("A", "a2"), At(10), 30));
  EXPECT_TRUE(q.Push(For("B", "b1"), At(10), 30));
  EXPECT_FALSE(q.Push(For("A", "a3"), At(30), 30));
  EXPECT_TRUE(q.Push(For("A", "a4"), At(31), 30));  // its search is over 30 s old: once more
  EXPECT_FALSE(q.Push(For("A", "a5"), At(40), 30));
  std::vector<ProtMsg> out;
  q.Take("A", out);
  EXPECT_EQ(Bodies(out), (Texts{"a1", "a2", "a3", "a4", "a5"}));
  EXPECT_EQ(q.Size(), 1u);
  EXPECT_EQ(q.Destinations(), 1u);
  q.Take("A", out);
  EXPECT_EQ(out.size(), 5u);
  // Gone with its messages: the next one asks again.
  EXPECT_TRUE(q.Push(For("A", "a6"), At(41), 30));
}

// Full, the queue drops the oldest of the arriving message's destination;
// one with none waiting takes the place of the oldest of the destination
// with most waiting (of those as many, the one waiting longest), never of a
// quieter one's. A destination dropped whole is searched for again.
TEST(UnroutedQueue, TheBoundDropsFromTheSameDestinationOrTheFullest) {
  UnroutedQueue q(4);
  q.Push(For("Q", "q1"), At(0), 30);
  q.Push(For("A", "a1"), At(1), 30);
  q.Push(For("A", "a2"), At(2), 30);
  q.Push(For("B", "b1"), At(3), 30);
  EXPECT_EQ(q.TakeDropped(), 0u);
  struct Case {
    const char* destino;
    const char* body;
    const char* dropped;  // whose oldest goes
  };
  const Case cases[] = {
      {"A", "a3", "A"},  // a1
      {"B", "b2", "B"},  // b1, not the older q1 or a2
      {"C", "c1", "A"},  // a2: A has most waiting
      {"D", "d1", "Q"},  // one each now: q1 waited longest
  };
  for (const Case& c : cases) {
    q.Push(For(c.destino, c.body), At(4), 30);
    EXPECT_EQ(q.LastDropped(), c.dropped) << c.body;
    EXPECT_EQ(q.Size(), 4u);
  }
  EXPECT_EQ(q.TakeDropped(), 4u);
  EXPECT_EQ(q.TakeDropped(), 0u);
  EXPECT_FALSE(q.Holds("Q"));
  EXPECT_TRUE(q.Push(For("Q", "q2"), At(5), 30));  // searched again; a3 goes (A waited longest)
  std::map<std::string, Texts> left;
  for (const char* d : {"A", "B", "C", "D", "Q"}) {
    std::vector<ProtMsg> out;
    q.Take(d, out);
    left[d] = Bodies(out);
  }
  EXPECT_EQ(left, (std::map<std::string, Texts>{{"A", {}}, {"B", {"b2"}}, {"C", {"c1"}}, {"D", {"d1"}}, {"Q", {"q2"}}}));
  EXPECT_EQ(q.Size(), 0u);
  EXPECT_EQ(q.Destinations(), 0u);
  EXPECT_EQ(UnroutedQueue(0).MaxEntries(), 1u);
}

TEST(UnroutedQueue, ExpiryTakesOnlyWhatWaitedTooLong) {
  UnroutedQueue q(100);
  q.Push(For("A", "a1"), At(0), 30);
  q.Push(For("B", "b1"), At(20), 30);
  q.Push(For("A", "a2"), At(25), 30);
  EXPECT_EQ(q.Expire(At(30), 30), 0u);  // 30 whole seconds are not more than 30
  EXPECT_EQ(q.Size(), 3u);
  EXPECT_EQ(q.Expire(At(51), 30), 2u);  // a1 (51 s) and b1 (31 s) go, a2 (26 s) stays
  EXPECT_EQ(q.Size(), 1u);
  EXPECT_EQ(q.Destinations(), 1u);
  EXPECT_TRUE(q.Push(For("B", "b2"), At(52), 30));
  EXPECT_TRUE(q.Push(For("A", "a3"), At(52), 30));  // a2 waits, but A's search is old
  EXPECT_FALSE(q.Push(For("A", "a4"), At(53), 30));
  std::vector<ProtMsg> a;
  q.Take("A", a);
  EXPECT_EQ(Bodies(a), (Texts{"a2", "a3", "a4"}));
}

// ---------------------------------------------------------------------------
// Messages without route, who may speak for the router, re-registration and
// a taken instance name, against a client on the broker. Its clock moves
// only when a test moves it, so nothing expires by itself.

class Guarded : public Routing {
 protected:
  void SetUp() override {
    Routing::SetUp();
    options.clock = clock.Function();
  }

  size_t CountLog(const std::string& text) {
    std::lock_guard l(mu);
    return static_cast<size_t>(std::count_if(logs.begin(), logs.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }

  // A router message published on `topic`, whatever sender it claims.
  void Forge(const std::string& topic, const std::string& acao, const std::string& body,
             const std::string& origem, const std::string& p1 = "", const std::string& p2 = "",
             const std::string& p3 = "") {
    spy.Publish(topic, test::RouterMessage(id, acao, body, origem, p1, p2, p3).ToText());
  }

  void Reply(const std::string& destino, const std::string& body) {
    client->ReplyMessage(ProtMsg::Create().ID, destino, "versao", "get.result", "", "", "", body);
  }

  std::vector<std::string> Searched() {
    std::vector<std::string> names;
    for (const auto& m : Sent("ROUTER", "sys.router", "pesq"))
      names.push_back(ProClienteDescricao::Parse(m.Mensagem).NomeInstancia);
    return names;
  }

  static constexpr const char* kEvil = "EVIL00000000001";
  static constexpr const char* kUnchecked =
      "[Connect] RouterIDs não configurado: as mensagens do router não são verificadas";
  static constexpr const char* kIgnored =
      "mensagem(ns) do router ignorada(s): remetente fora de RouterIDs";
  test::ManualClock clock;
};

TEST_F(Guarded, OneSearchPerDestinationTheOthersWaitAndLeaveInOrder) {
  ClientProtocol& c = Connect();
  for (int i = 0; i < 20; ++i) {
    Reply("TERM_A", "a" + std::to_string(i));
    Reply("TERM_B", "b" + std::to_string(i));
  }
  Settle();
  EXPECT_EQ(Searched(), (Texts{"TERM_A", "TERM_B"}));
  EXPECT_EQ(c.MensagensSemRota(), 40u);

  FromRouter("pesq.result", SearchResult({Route("TERM_A", "TERMAID00000001")}));
  ASSERT_TRUE(Eventually([&] { return Sent("TERMAID00000001", "versao").size() == 20; }));
  Texts expected;
  for (int i = 0; i < 20; ++i) expected.push_back("a" + std::to_string(i));
  EXPECT_EQ(Bodies(Sent("TERMAID00000001", "versao")), expected);
  EXPECT_EQ(c.MensagensSemRota(), 20u);
  Settle();
  EXPECT_TRUE(Sent("TERM_B").empty());
  EXPECT_EQ(Searched().size(), 2u);
}

TEST_F(Guarded, TheQueueKeepsItsBoundAndCountsWhatItDropsOnceAMinute) {
  options.maxSemRota = 5;
  ClientProtocol& c = Connect();
  for (int i = 0; i < 8; ++i) Reply("TERM_A", "a" + std::to_string(i));
  EXPECT_EQ(c.MensagensSemRota(), 5u);
  const std::string line = "[SendMessageProc] Fila de mensagens sem rota cheia (5): ";
  // The first drop at once, the next two counted for the next line.
  EXPECT_EQ(CountLog(line), 1u);
  EXPECT_TRUE(HasLog(line + "1 mensagens mais antigas descartadas"));

  FromRouter("pesq.result", SearchResult({Route("TERM_A", "TERMAID00000001")}));
  ASSERT_TRUE(Eventually([&] { return Sent("TERMAID00000001", "versao").size() == 5; }));
  EXPECT_EQ(Bodies(Sent("TERMAID00000001", "versao")), (Texts{"a3", "a4", "a5", "a6", "a7"}));
  EXPECT_EQ(Searched(), Texts{"TERM_A"});
  EXPECT_EQ(CountLog(line), 1u);

  clock.Advance(61s);  // the next walk of the queue says what it dropped since
  ASSERT_TRUE(Eventually([&] { return CountLog(line) == 2; }));
  EXPECT_TRUE(HasLog(line + "2 mensagens mais antigas descartadas"));
}

// A flood of answers for one unrouted destination fills the queue: its own
// oldest go, a quiet destination's answer waits on for its route; the log
// says whose went.
TEST_F(Guarded, AFullQueueDropsTheFloodedDestinationsOldestNotAQuietOnes) {
  options.maxSemRota = 5;
  ClientProtocol& c = Connect();
  Reply("TERM_Q", "quieto");
  for (int i = 0; i < 8; ++i) Reply("TERM_A", "a" + std::to_string(i));
  EXPECT_EQ(c.MensagensSemRota(), 5u);
  EXPECT_TRUE(HasLog("[SendMessageProc] Fila de mensagens sem rota cheia (5): 1 mensagens mais antigas descartadas"));
  EXPECT_TRUE(HasLog("(a última para 'TERM_A')"));
  FromRouter("pesq.result", SearchResult({Route("TERM_Q", "TERMQID00000001")}));
  FromRouter("pesq.result", SearchResult({Route("TERM_A", "TERMAID00000001")}));
  ASSERT_TRUE(Eventually([&] { return Sent("TERMAID00000001", "versao").size() == 4; }));
  ASSERT_TRUE(Eventually([&] { return Sent("TERMQID00000001", "versao").size() == 1; }));
  EXPECT_EQ(Bodies(Sent("TERMQID00000001", "versao")), Texts{"quieto"});
  EXPECT_EQ(Bodies(Sent("TERMAID00000001", "versao")), (Texts{"a4", "a5", "a6", "a7"}));
  EXPECT_EQ(c.MensagensSemRota(), 0u);
}

TEST_F(Guarded, WithRouterIdsOnlyTheRouterIsHeard) {
  options.routerIds = {"RTR"};
  ClientProtocol& c = Connect();
  EXPECT_EQ(CountLog(kUnchecked), 0u);
  c.AdicionarRota(Route("TERM", "TERMID000000001").ToText());
  const std::string fromEvil = std::string("/MSG/") + kEvil + "/" + id;
  // Whatever they claim, these come from a peer's own topic, or are a
  // "credencial" elsewhere than on the router's broadcast.
  Forge(fromEvil, "credencial", "", "RTR");
  Forge("/MSG/RTR/" + id, "credencial", "", "RTR");
  Forge(fromEvil, "del", Route("TERM", "TERMID000000001").ToText(), "TERMID000000001");
  Forge(fromEvil, "add", Route("TERM", "TERMID000000001", 10, kEvil).ToText(), "TERMID000000001");
  Forge(fromEvil, "add", Route("NOVO", "NOVOID000000001").ToText(), "NOVOID000000001");
  Forge(fromEvil, "del", c.GetInformacoesCliente().ToText(), "OTHERHOLDER0001", "permanente", kEvil, kEvil);
  Forge(fromEvil, "ping", "", kEvil);
  Forge(fromEvil, "pesq.result", SearchResult({Route("NOVO2", "NOVOID000000002")}), "RTR");
  Forge("/CREDENCIAL", "add", Route("NOVO3", "NOVOID000000003").ToText(), "NOVOID000000003");
  // The router's own word is taken.
  Forge("/MSG/RTR/" + id, "add", Route("OK", "OKID00000000001").ToText(), "OKID00000000001");
  ASSERT_TRUE(Eventually([&] { return Count(received) == 1; }));
  Settle();

  EXPECT_EQ(Copy(received)[0].IDOrigem, "OKID00000000001");
  const std::string routes = c.RetornarRotas();
  EXPECT_NE(routes.find("   ID: OKID00000000001\r\n"), std::string::npos);
  EXPECT_EQ(routes.find("NOVOID"), std::string::npos);
  EXPECT_EQ(routes.find(kEvil), std::string::npos);
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(c.SessionID(), id);
  EXPECT_FALSE(HasLog("Enviando credencial..."));
  EXPECT_EQ(Sent("ROUTER", "sys.router", "add").size(), 1u);  // its registration only
  EXPECT_TRUE(Searched().empty());                             // the ping was not answered
  // The victim still gets its messages, on its own route.
  c.SendMessage(Outgoing("TERM"));
  ASSERT_TRUE(Eventually([&] { return Sent("TERMID000000001", "apontamento.maquina").size() == 1; }));
  EXPECT_TRUE(Sent(kEvil).empty());

  // One line for them all, then one a minute with the count.
  EXPECT_EQ(CountLog(kIgnored), 1u);
  EXPECT_TRUE(HasLog("] 1 mensagem(ns) do router ignorada(s)"));
  clock.Advance(61s);
  Forge(fromEvil, "credencial", "", "RTR");
  ASSERT_TRUE(Eventually([&] { return CountLog(kIgnored) == 2; }));
  EXPECT_TRUE(HasLog("] 9 mensagem(ns) do router ignorada(s)"));
  EXPECT_TRUE(HasLog("(última: ação 'credencial', tópico '" + fromEvil + "')"));

  Forge("/CREDENCIAL", "credencial", "", "RTR");
  ASSERT_TRUE(Eventually([&] { return HasLog("Enviando credencial..."); }));
  EXPECT_EQ(c.RetornarRotas().find("TERMID000000001"), std::string::npos);
}

TEST_F(Guarded, WithoutRouterIdsAnyPeerIsHeardAndTheStartSaysSo) {
  ClientProtocol& c = Connect();
  EXPECT_EQ(CountLog(kUnchecked), 1u);
  c.AdicionarRota(Route("TERM", "TERMID000000001").ToText());
  const std::string fromEvil = std::string("/MSG/") + kEvil + "/" + id;
  Forge(fromEvil, "del", Route("TERM", "TERMID000000001").ToText(), "TERMID000000001");
  Forge(fromEvil, "add", Route("TERM", "TERMID000000001", 10, kEvil).ToText(), "TERMID000000001");
  ASSERT_TRUE(Eventually([&] { return Count(received) == 2; }));
  // What the protocol allows: the peer now receives the messages for TERM.
  c.SendMessage(Outgoing("TERM"));
  ASSERT_TRUE(Eventually([&] { return Sent(kEvil, "apontamento.maquina").size() == 1; }));
  EXPECT_EQ(CountLog(kIgnored), 0u);
}

TEST_F(Guarded, CredencialReregistersAtMostOncePerWindow) {
  options.timing.credencialInterval = std::chrono::hours(1);
  ClientProtocol& c = Connect();
  c.AdicionarRota(Route("TERM", "TERMID000000001").ToText());
  for (int i = 0; i < 20; ++i) Forge("/CREDENCIAL", "credencial", "", "RTR");
  // The first wipes the table: the round trips of Settle need theirs after it.
  ASSERT_TRUE(Eventually([&] { return HasLog("Enviando credencial..."); }));
  Settle();
  EXPECT_EQ(CountLog("Enviando credencial..."), 1u);
  EXPECT_EQ(Sent("ROUTER", "sys.router", "add").size(), 2u);  // registration and one more
  EXPECT_EQ(c.RetornarRotas().find("TERMID000000001"), std::string::npos);
  // A route learnt since is not wiped by the ones inside the window.
  c.AdicionarRota(Route("TERM", "TERMID000000001").ToText());
  Forge("/CREDENCIAL", "credencial", "", "RTR");
  Settle();
  EXPECT_NE(c.RetornarRotas().find("TERMID000000001"), std::string::npos);
  EXPECT_EQ(CountLog("Enviando credencial..."), 1u);
}

TEST_F(Guarded, ACredencialInsideTheWindowIsNotLost) {
  options.timing.credencialInterval = 300ms;
  ClientProtocol& c = Connect();
  Forge("/CREDENCIAL", "credencial", "", "RTR");
  ASSERT_TRUE(Eventually([&] { return CountLog("Enviando credencial...") == 1; }));
  c.AdicionarRota(Route("TERM", "TERMID000000001").ToText());
  Forge("/CREDENCIAL", "credencial", "", "RTR");
  ASSERT_TRUE(Eventually([&] { return CountLog("Enviando credencial...") == 2; }));
  EXPECT_EQ(c.RetornarRotas().find("TERMID000000001"), std::string::npos);
  ASSERT_TRUE(Eventually([&] { return Sent("ROUTER", "sys.router", "add").size() == 3; }));
  // The deferred one opened a window of its own, which closes too: the next
  // is answered as well, at the latest when that window closes.
  Forge("/CREDENCIAL", "credencial", "", "RTR");
  ASSERT_TRUE(Eventually([&] { return CountLog("Enviando credencial...") == 3; }));
  ASSERT_TRUE(Eventually([&] { return Sent("ROUTER", "sys.router", "add").size() == 4; }));
}

TEST_F(Guarded, AfterATakenNameTheClientComesBackEveryTime) {
  options.timing.takenNameRetry = 200ms;
  ClientProtocol& c = Connect();
  for (size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    const std::string before = id;
    Forge("/MSG/RTR/" + id, "del", c.GetInformacoesCliente().ToText(), "OTHERHOLDER0001",
          "permanente", "NEWHOLDER000001", "RTR");
    ASSERT_TRUE(Eventually([&] {
      return CountLog("Nova tentativa de conexão após a derrubada pelo nome de instância único...") ==
             round;
    }));
    ASSERT_TRUE(test::WaitRegistered(c, spy));
    id = c.SessionID();
    EXPECT_NE(id, before);
    EXPECT_TRUE(c.AutoReconnect());
  }
  EXPECT_EQ(CountLog("Outra aplicação se conectou com o mesmo nome instância"), 2u);
  EXPECT_EQ(CountLog("Nova tentativa de conexão em 0 segundos"), 2u);
  EXPECT_EQ(Count(received), 0u);
  // Back after the second take-over, it stays: many retry intervals later
  // the same session, no further retry.
  ClientProtocol::Options minutes = options;
  minutes.timing.connectInterval = options.timing.takenNameRetry;
  ASSERT_TRUE(test::PassConnectIntervals(loop, minutes, 5));
  EXPECT_EQ(CountLog("Nova tentativa de conexão após a derrubada pelo nome de instância único..."), 2u);
  EXPECT_EQ(CountLog("Resetando componente fTTMSMQTTClient..."), 2u);
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(c.SessionID(), id);
}

}  // namespace
}  // namespace vyn
