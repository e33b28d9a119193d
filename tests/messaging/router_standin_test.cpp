// The router stand-in, seen from raw broker clients that speak the client's
// side of the router protocol by hand.
#include "router_standin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mosquitto.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/dataset/mem_table.h"
#include "messaging/dataset_transport.h"
#include "messaging/protmsg.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
using test::Eventually;
using test::MosquittoBroker;
using test::MqttSpy;
using test::SpyMessage;
using tools::RouterStandIn;

// Not the default ID, so topics built from a fixed name would show.
constexpr const char* kRouter = "ROUTERTESTE";

ProClienteDescricao Desc(const std::string& nome, const std::string& id, bool unica = false,
                         const std::string& grupo = "SERVER", const std::string& subGrupo = "CONNECT") {
  ProClienteDescricao d = ProClienteDescricao::Create();
  d.Grupo = grupo;
  d.SubGrupo = subGrupo;
  d.Nome = "ALIAS";
  d.NomeInstancia = nome;
  d.ID = id;
  d.Versao = "1.0.0";
  d.Disponibilidade = 10;
  d.NomeDeInstanciaUnica = unica;
  return d;
}

ProClienteDescricao Local(ProClienteDescricao d) {
  d.RouterID = "LOCAL";
  return d;
}

// A client on the broker under its own client ID, listening where the router
// answers it.
class FakeClient {
 public:
  FakeClient(int port, std::string id) : id_(std::move(id)), spy_(port, id_) {
    spy_.Subscribe("/MSG/+/" + id_);
  }
  const std::string& id() const { return id_; }

  // A router message as a client sends it; returns its ID.
  std::string Send(const std::string& acao, const std::string& body,
                   const std::string& destino = "ROUTER") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = id_;
    m.IDDestino = destino;
    m.Controle = "SFIM:0";
    m.Tipo = "sys.router";
    m.Acao = acao;
    m.Mensagem = body;
    spy_.Publish("/MSG/" + id_ + "/" + destino, m.ToText());
    return m.ID;
  }
  void Add(const ProClienteDescricao& d) { Send("add", d.ToText()); }
  void PublishRaw(const std::string& payload) { PublishRawTo("ROUTER", payload); }
  void PublishRawTo(const std::string& target, const std::string& payload) {
    spy_.Publish("/MSG/" + id_ + "/" + target, payload);
  }

  // The first router message with that action that reached this client.
  std::optional<ProtMsg> WaitFor(const std::string& acao,
                                 const std::function<bool(const ProtMsg&)>& also = nullptr,
                                 std::chrono::milliseconds timeout = test::kWaitLimit) {
    const std::string topic = std::string("/MSG/") + kRouter + "/" + id_;
    const auto found = spy_.WaitFor(
        [&](const SpyMessage& s) {
          if (s.topic != topic) return false;
          const ProtMsg m = ProtMsg::Parse(s.payload);
          return m.Acao == acao && (!also || also(m));
        },
        timeout);
    if (!found) return std::nullopt;
    return ProtMsg::Parse(found->payload);
  }
  size_t Count(const std::string& acao) const {
    size_t n = 0;
    for (const auto& s : spy_.Messages()) n += ProtMsg::Parse(s.payload).Acao == acao;
    return n;
  }
  // A ping round trip: everything the router sent this client before is in.
  void Sync() {
    const std::string id = Send("ping", "", kRouter);
    ASSERT_TRUE(WaitFor("ping.result", [&](const ProtMsg& m) { return m.ID == id; }));
  }

 private:
  std::string id_;
  MqttSpy spy_;
};

std::vector<std::string> ResultRows(const ProtMsg& result) {
  MemTable table;
  VYNFDTransport::ConvertFromString(table, result.Mensagem);
  std::vector<std::string> rows;
  for (size_t r = 0; r < table.RowCount(); ++r) rows.push_back(table.Get(r, 0).AsString());
  return rows;
}

bool Knows(const RouterStandIn& router, const std::string& id) {
  for (const auto& d : router.Clients())
    if (d.ID == id) return true;
  return false;
}

class RouterStandInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(router_.Start()); }
  int Port() const { return broker_.Port(); }

  MosquittoBroker broker_;  // running once constructed
  RouterStandIn router_{"127.0.0.1", broker_.Port(), kRouter};
};

TEST(RouterStandInStart, BroadcastsCredencialOnceSubscribed) {
  MosquittoBroker broker;
  MqttSpy spy(broker.Port(), "observer");
  spy.Subscribe("/CREDENCIAL");
  RouterStandIn router("127.0.0.1", broker.Port(), kRouter);
  ASSERT_TRUE(router.Start());
  const auto got = spy.WaitFor([](const SpyMessage& s) { return s.topic == "/CREDENCIAL"; });
  ASSERT_TRUE(got);
  const ProtMsg m = ProtMsg::Parse(got->payload);
  EXPECT_EQ(m.Versao, "1");
  EXPECT_EQ(m.ID.size(), 15u);
  EXPECT_EQ(m.Tipo, "sys.router");
  EXPECT_EQ(m.Acao, "credencial");
  EXPECT_EQ(m.IDOrigem, kRouter);
}

TEST(RouterStandInStart, FailsWithoutBroker) {
  RouterStandIn router("127.0.0.1", test::FreeLoopbackPort(), kRouter);
  EXPECT_FALSE(router.Start(500ms));
  router.Stop();  // harmless when not running
}

TEST_F(RouterStandInTest, SearchesAnswerWithMatchingRoutesAsDatasetText) {
  FakeClient a(Port(), "idA"), b(Port(), "idB"), c(Port(), "idC"), asker(Port(), "idAsker");
  const ProClienteDescricao da = Desc("SERVIDOR", "idA");
  const ProClienteDescricao db = Desc("TERMINAL", "idB", false, "TERMINAL", "APONT");
  const ProClienteDescricao dc = Desc("SERVIDOR2", "idC");
  a.Add(da);
  b.Add(db);
  c.Add(dc);
  ASSERT_TRUE(router_.WaitForClient("SERVIDOR2"));
  ASSERT_TRUE(router_.WaitForClient("SERVIDOR"));
  ASSERT_TRUE(router_.WaitForClient("TERMINAL"));

  struct Case {
    const char* acao;
    ProClienteDescricao query;
    std::vector<ProClienteDescricao> expected;
  };
  auto byName = [](const std::string& n) {
    ProClienteDescricao q = ProClienteDescricao::Create();
    q.NomeInstancia = n;
    return q;
  };
  auto byGroup = [](const std::string& g, const std::string& s) {
    ProClienteDescricao q = ProClienteDescricao::Create();
    q.Grupo = g;
    q.SubGrupo = s;
    return q;
  };
  const std::vector<Case> cases = {
      {"pesq", byName("SERVIDOR"), {da}},
      {"pesq", byName("idB"), {db}},  // senders are often known by client ID only
      {"pesq", byName("NINGUEM"), {}},
      {"pesq", byName(""), {}},
      {"pesq.lista", byGroup("SERVER", "CONNECT"), {da, dc}},
      {"pesq.lista", byGroup("SERVER", "APONT"), {}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.acao) + " " + tc.query.NomeInstancia + tc.query.Grupo + "/" +
                 tc.query.SubGrupo);
    const std::string id = asker.Send(tc.acao, tc.query.ToText());
    const auto result = asker.WaitFor("pesq.result", [&](const ProtMsg& m) { return m.ID == id; });
    ASSERT_TRUE(result);
    EXPECT_EQ(result->Tipo, "sys.router");
    EXPECT_EQ(result->IDOrigem, kRouter);
    EXPECT_EQ(result->IDDestino, "idAsker");
    std::vector<std::string> expected;
    for (const auto& d : tc.expected) expected.push_back(Local(d).ToText());
    // Adds from different connections may reach the router in either order.
    auto rows = ResultRows(*result);
    std::sort(rows.begin(), rows.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
  }
  // The rows read back as the registered descriptors, reached directly.
  const std::string id = asker.Send("pesq", byName("SERVIDOR").ToText());
  const auto result = asker.WaitFor("pesq.result", [&](const ProtMsg& m) { return m.ID == id; });
  ASSERT_TRUE(result);
  const auto rows = ResultRows(*result);
  ASSERT_EQ(rows.size(), 1u);
  const ProClienteDescricao back = ProClienteDescricao::Parse(rows[0]);
  EXPECT_EQ(back.ID, "idA");
  EXPECT_EQ(back.NomeInstancia, "SERVIDOR");
  EXPECT_EQ(back.RouterID, "LOCAL");
  EXPECT_EQ(back.Disponibilidade, 10);

  EXPECT_EQ(router_.PesqCount("SERVIDOR"), 2);
  EXPECT_EQ(router_.PesqCount("NINGUEM"), 1);
  EXPECT_EQ(router_.PesqCount("SERVER"), 0);  // "pesq.lista" is not counted
}

TEST_F(RouterStandInTest, AddIsRememberedAndPassedToTheOthers) {
  FakeClient a(Port(), "idA"), b(Port(), "idB");
  a.Add(Desc("SERVIDOR", "idA"));
  ASSERT_TRUE(router_.WaitForClient("SERVIDOR"));
  ProClienteDescricao db = Desc("TERMINAL", "");  // an empty ID takes the sender's
  b.Add(db);

  const auto add = a.WaitFor("add");
  ASSERT_TRUE(add);
  EXPECT_EQ(add->IDOrigem, "idB");
  EXPECT_EQ(add->IDDestino, "idA");
  db.ID = "idB";
  EXPECT_EQ(add->Mensagem, Local(db).ToText());

  b.Sync();
  EXPECT_EQ(b.Count("add"), 0u) << "a client is not told about itself";

  // A refresh replaces the descriptor in place and is passed on again.
  db.Disponibilidade = 0;
  b.Add(db);
  ASSERT_TRUE(a.WaitFor("add", [](const ProtMsg& m) {
    return ProClienteDescricao::Parse(m.Mensagem).Disponibilidade == 0;
  }));
  const auto clients = router_.Clients();
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0].ToText(), Local(Desc("SERVIDOR", "idA")).ToText());
  EXPECT_EQ(clients[1].ToText(), Local(db).ToText());
}

TEST_F(RouterStandInTest, UniqueInstanceNameRemovesTheOlderHolder) {
  FakeClient older(Port(), "idOld"), observer(Port(), "idObs"), newer(Port(), "idNew");
  older.Add(Desc("PLANTA", "idOld"));
  observer.Add(Desc("OBS", "idObs"));
  ASSERT_TRUE(router_.WaitForClient("PLANTA"));
  ASSERT_TRUE(router_.WaitForClient("OBS"));
  newer.Add(Desc("PLANTA", "idNew", /*unica=*/true));

  const auto isPermanent = [](const ProtMsg& m) { return m.Parametro1 == "permanente"; };
  const auto toOlder = older.WaitFor("del", isPermanent);
  const auto toNewer = newer.WaitFor("del", isPermanent);
  ASSERT_TRUE(toOlder);
  ASSERT_TRUE(toNewer);
  for (const ProtMsg* m : {&*toOlder, &*toNewer}) {
    const ProClienteDescricao d = ProClienteDescricao::Parse(m->Mensagem);
    EXPECT_EQ(d.NomeInstancia, "PLANTA");
    EXPECT_EQ(d.ID, "idOld");  // the removed holder's own descriptor, in both
    EXPECT_EQ(m->Parametro2, "idNew");
    EXPECT_EQ(m->Parametro3, kRouter);
    EXPECT_EQ(m->IDOrigem, kRouter);
  }
  EXPECT_EQ(toOlder->IDDestino, "idOld");
  EXPECT_EQ(toNewer->IDDestino, "idNew");

  // Third parties drop the old route and learn the new one.
  const auto gone = observer.WaitFor("del");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->IDOrigem, "idOld");
  EXPECT_EQ(gone->Parametro1, "");
  ASSERT_TRUE(observer.WaitFor("add", [](const ProtMsg& m) { return m.IDOrigem == "idNew"; }));

  EXPECT_FALSE(Knows(router_, "idOld"));
  EXPECT_TRUE(Knows(router_, "idNew"));
  EXPECT_TRUE(Knows(router_, "idObs"));
}

TEST_F(RouterStandInTest, SharedInstanceNameKeepsEveryHolder) {
  FakeClient first(Port(), "id1"), second(Port(), "id2");
  first.Add(Desc("PLANTA", "id1", /*unica=*/true));  // only the newcomer's flag counts
  ASSERT_TRUE(router_.WaitForClient("PLANTA"));
  second.Add(Desc("PLANTA", "id2"));
  ASSERT_TRUE(first.WaitFor("add"));
  first.Sync();
  second.Sync();
  EXPECT_EQ(first.Count("del") + second.Count("del"), 0u);
  EXPECT_EQ(router_.Clients().size(), 2u);
}

TEST_F(RouterStandInTest, LastWillIsPassedToTheRemainingClients) {
  FakeClient a(Port(), "idA");
  a.Add(Desc("SERVIDOR", "idA"));
  ASSERT_TRUE(router_.WaitForClient("SERVIDOR"));

  // A client that leaves a will with the broker and then drops its socket.
  const std::string id = "idWill";
  const std::string descricao = Desc("TERMINAL", id).ToText();
  const std::string will = MensagemRouterDel(id, descricao);
  const std::string willTopic = "/MSG/" + id + "/ROUTER";
  mosquitto_lib_init();
  mosquitto* m = mosquitto_new(id.c_str(), true, nullptr);
  ASSERT_NE(m, nullptr);
  mosquitto_will_set(m, willTopic.c_str(), static_cast<int>(will.size()), will.data(), 0, false);
  ASSERT_EQ(mosquitto_connect(m, "127.0.0.1", Port(), 60), MOSQ_ERR_SUCCESS);
  ProtMsg add = ProtMsg::Create();
  add.IDOrigem = id;
  add.IDDestino = "ROUTER";
  add.Tipo = "sys.router";
  add.Acao = "add";
  add.Mensagem = descricao;
  const std::string text = add.ToText();
  mosquitto_publish(m, nullptr, willTopic.c_str(), static_cast<int>(text.size()), text.data(), 0,
                    false);
  ASSERT_TRUE(Eventually([&] {
    mosquitto_loop(m, 5, 1);
    return Knows(router_, id);
  }));
  ASSERT_TRUE(a.WaitFor("add", [&](const ProtMsg& msg) { return msg.IDOrigem == id; }));
  mosquitto_destroy(m);  // no DISCONNECT: the broker publishes the will

  const auto del = a.WaitFor("del");
  ASSERT_TRUE(del);
  EXPECT_EQ(del->IDOrigem, id);
  EXPECT_EQ(del->IDDestino, "idA");
  EXPECT_EQ(ProClienteDescricao::Parse(del->Mensagem).ID, id);
  EXPECT_TRUE(Eventually([&] { return !Knows(router_, id); }));
  EXPECT_TRUE(Knows(router_, "idA"));
}

TEST_F(RouterStandInTest, PingIsAnsweredWithItsOwnDescriptor) {
  FakeClient a(Port(), "idA");
  const std::string id = a.Send("ping", "", kRouter);
  const auto answer = a.WaitFor("ping.result");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->ID, id);
  EXPECT_EQ(answer->IDOrigem, kRouter);
  EXPECT_EQ(answer->IDDestino, "idA");
  EXPECT_EQ(answer->Mensagem, router_.Descricao().ToText());
  EXPECT_EQ(ProClienteDescricao::Parse(answer->Mensagem).NomeInstancia, kRouter);
}

// A client that registers with the stand-in's ID as its RouterID stands for
// one behind a router: its route says so, and what is published towards the
// stand-in for it, or by it for another client, is passed on unchanged.
TEST_F(RouterStandInTest, AClientBehindItIsReachedThroughItsTopic) {
  FakeClient server(Port(), "idS"), behind(Port(), "idB");
  server.Add(Desc("SERVIDOR", "idS"));
  // Adds from two connections may reach the router in either order: only
  // clients it knows are told of the next one.
  ASSERT_TRUE(router_.WaitForClient("SERVIDOR"));
  ProClienteDescricao db = Desc("APP", "idB", false, "ALERT");
  db.RouterID = kRouter;
  behind.Add(db);
  ASSERT_TRUE(router_.WaitForClient("APP"));
  const auto add = server.WaitFor("add", [](const ProtMsg& m) { return m.IDOrigem == "idB"; });
  ASSERT_TRUE(add);
  EXPECT_EQ(ProClienteDescricao::Parse(add->Mensagem).RouterID, kRouter);
  const std::string id = server.Send("pesq", Desc("APP", "").ToText());
  const auto result = server.WaitFor("pesq.result", [&](const ProtMsg& m) { return m.ID == id; });
  ASSERT_TRUE(result);
  ASSERT_EQ(ResultRows(*result).size(), 1u);
  EXPECT_EQ(ProClienteDescricao::Parse(ResultRows(*result)[0]).RouterID, kRouter);

  const auto relay = [&](FakeClient& from, FakeClient& to, const std::string& destino, const std::string& texto) {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = from.id();
    m.IDDestino = destino;
    m.Controle = "SFIM:" + std::to_string(texto.size() - 1);
    m.Tipo = "alerta";
    m.Acao = "ultimos";
    m.Mensagem = texto;
    from.PublishRawTo(kRouter, m.ToText());
    SCOPED_TRACE(texto);
    const auto got = to.WaitFor("ultimos", [&](const ProtMsg& r) { return r.ID == m.ID; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->ToText(), m.ToText());
  };
  relay(behind, server, "SERVIDOR", "pedido");  // by instance name
  relay(server, behind, "idB", "resposta");     // by client ID
  // For nobody it knows: nothing is passed on.
  ProtMsg lost = ProtMsg::Create();
  lost.IDOrigem = "idS";
  lost.IDDestino = "NINGUEM";
  lost.Tipo = "alerta";
  lost.Acao = "ultimos";
  server.PublishRawTo(kRouter, lost.ToText());
  server.Sync();
  behind.Sync();
  EXPECT_EQ(behind.Count("ultimos"), 1u);
}

TEST_F(RouterStandInTest, BadTextsAreIgnored) {
  FakeClient a(Port(), "idA");
  const std::vector<std::string> payloads = {
      "",
      "garbage",
      "|||||||||||||",
      std::string("\xff\xfe\x80|", 4),
      "1|ID|idA|ROUTER||0|outro|add||||||x",         // not a router message
      "1|ID|idA|ROUTER||0|sys.router|add||||||",     // no descriptor
      "1|ID|idA|ROUTER||0|sys.router|desconhecida||||||",
      "1|ID|idA|ROUTER||0|sys.router|del||||||",      // unknown sender
      "1|ID||ROUTER||0|sys.router|add||||||a|b",      // sender from the topic
  };
  for (const auto& p : payloads) a.PublishRaw(p);
  a.Sync();
  // The last one registered idA (from the topic), nothing else did.
  const auto clients = router_.Clients();
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_EQ(clients[0].ID, "idA");

  // A search whose body is no descriptor still gets an empty answer.
  const std::string id = a.Send("pesq", "\x01|");
  const auto result = a.WaitFor("pesq.result", [&](const ProtMsg& m) { return m.ID == id; });
  ASSERT_TRUE(result);
  EXPECT_TRUE(ResultRows(*result).empty());
}

}  // namespace
}  // namespace vyn
