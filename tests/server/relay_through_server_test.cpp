// Clients behind the plant's router, end to end: the server's own executable,
// a private broker, PostgreSQL and the router stand-in passing two clients'
// messages on from its own topic, as a router does for the clients it serves.
// Each relayed client is a sender of its own: its own turns and bound at the
// handlers, its own count of failed logins.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handlers/terminal/senha_hash.h"
#include "messaging/dataset_transport.h"
#include "server/server_process_fixture.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using test::Eventually;

constexpr const char* kDescartadas = "Mensagens descartadas por excesso na fila: ";

// A client reached through the router: it registers with the router's ID as
// its RouterID and publishes its requests towards the router.
class BehindTheRouter {
 public:
  BehindTheRouter(int port, std::string id, std::string router)
      : id_(std::move(id)), router_(std::move(router)), spy_(port, id_) {
    spy_.Subscribe("/MSG/+/" + id_);
    ProClienteDescricao d = ProClienteDescricao::Create();
    d.Grupo = "ALERT";
    d.SubGrupo = "APP";
    d.Nome = id_;
    d.NomeInstancia = id_;
    d.ID = id_;
    d.Versao = "1";
    d.RouterID = router_;
    d.Disponibilidade = 1;
    ProtMsg add = Message("ROUTER", "sys.router", "add");
    add.Mensagem = d.ToText();
    spy_.Publish("/MSG/" + id_ + "/ROUTER", add.ToText());
  }
  const std::string& ID() const { return id_; }
  // The sender the server counts it as.
  std::string Sender() const { return id_ + " via " + router_; }

  // A request to `destino`, through the router; returns its ID.
  std::string Send(const std::string& destino, const std::string& tipo, const std::string& acao,
                   const std::string& p1, const std::string& p2 = "", const std::string& p3 = "",
                   const std::string& corpo = "") {
    ProtMsg m = Message(destino, tipo, acao);
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Mensagem = corpo;
    spy_.Publish("/MSG/" + id_ + "/" + router_, m.ToText());
    return m.ID;
  }
  // The first whole answer (one chunk) that reached it through the router.
  std::optional<ProtMsg> WaitFor(const std::string& tipo, const std::string& acao) {
    const std::string topic = "/MSG/" + router_ + "/" + id_;
    const auto found = spy_.WaitFor([&](const test::SpyMessage& s) {
      if (s.topic != topic) return false;
      const ProtMsg m = ProtMsg::Parse(s.payload);
      return m.Tipo == tipo && m.Acao == acao;
    });
    if (!found) return std::nullopt;
    return ProtMsg::Parse(found->payload);
  }
  void Clear() { spy_.Clear(); }

 private:
  ProtMsg Message(const std::string& destino, const std::string& tipo, const std::string& acao) const {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = id_;
    m.IDDestino = destino;
    m.Controle = "SFIM:0";
    m.Tipo = tipo;
    m.Acao = acao;
    return m;
  }

  std::string id_, router_;
  test::MqttSpy spy_;
};

class RelayThroughTheServer : public test::ServerProcessTest {
 protected:
  void Start(const std::string& servidor) {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "relay");
    data::Connection plant = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    test::LoadFixture(plant, "terminal_cases.sql");
    test::InsertLoadEmployees(plant);
    plant.Execute("insert into CSENHA (COD_EMPRESA, CODIGO, NOME, SENHA) values (1, 1, 'ana', :A)",
                  {{"A", *terminal::GerarHashSenha("segredo")}});
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_relay_srv_" + pid, "RELAY" + pid, plantDb, "\n[Servidor]\n" + servidor);
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(Server())) << Output();
    a_.emplace(broker_.Port(), "vynalert_a" + pid, router_.ID());
    b_.emplace(broker_.Port(), "vynalert_b" + pid, router_.ID());
    ASSERT_TRUE(router_.WaitForClient(a_->ID()));
    ASSERT_TRUE(router_.WaitForClient(b_->ID()));
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output (cut):\n" << Output().substr(0, 20000);
    a_.reset();
    b_.reset();
    Finish();
  }
  std::string Server() const { return alias_ + "_serverjuv"; }
  std::vector<std::string> DropLines() {
    std::vector<std::string> lines;
    const std::string out = Output();
    for (size_t at = out.find(kDescartadas); at != std::string::npos; at = out.find(kDescartadas, at + 1)) {
      std::string line = out.substr(at, out.find('\n', at) - at);
      if (line.ends_with("\r")) line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  // An alert-app login through the router and its answer as "P1|Mensagem".
  std::string Login(BehindTheRouter& app, const std::string& usuario, const std::string& senha) {
    SCOPED_TRACE("login " + usuario + " from " + app.ID());
    app.Clear();
    app.Send(Server(), "alerta", "autenticacao", alias_, usuario, senha, "125");
    const auto r = app.WaitFor("alerta", "autenticacao.result");
    return r ? r->Parametro1 + "|" + r->Mensagem : "no answer";
  }

  std::optional<BehindTheRouter> a_, b_;
};

TEST_F(RelayThroughTheServer, OneRelayedClientsFloodNeitherDropsNorHoldsUpAnothersRequest) {
  Start("MaxHandlers=1\nMaxEspera=100\nMaxEsperaPorRemetente=20\n");
  if (HasFatalFailure()) return;
  // What the router passes on to the server, in the order the server gets it.
  test::MqttSpy relayed(broker_.Port(), "relay_watch" + std::to_string(getpid()));
  relayed.Subscribe("/MSG/" + router_.ID() + "/+");
  for (int i = 0; i < 100; ++i) a_->Send(Server(), "apontamento.funcionario", "list.get", "%");
  // A's waiting requests passed its bound, logged at once under its own name.
  ASSERT_TRUE(Eventually([&] { return !DropLines().empty(); })) << Output();
  const std::string pedido = b_->Send(Server(), "apontamento.funcionario", "list.get", "Ana%");
  ASSERT_TRUE(relayed.WaitFor([&](const test::SpyMessage& s) { return ProtMsg::Parse(s.payload).ID == pedido; }));
  // More of A after B's request: were both one sender, B's would be among
  // the oldest of that sender and dropped.
  for (int i = 0; i < 40; ++i) a_->Send(Server(), "apontamento.funcionario", "list.get", "%");
  const auto lista = b_->WaitFor("apontamento.funcionario", "list.result");
  ASSERT_TRUE(lista) << Output();
  MemTable t;
  VYNFDTransport::ConvertFromString(t, lista->Mensagem);
  EXPECT_EQ(t.RowCount(), 1u);
  for (const std::string& line : DropLines()) EXPECT_TRUE(line.ends_with(" de " + a_->Sender())) << line;
  ASSERT_TRUE(ServerRunning());
}

TEST_F(RelayThroughTheServer, FiveFailedLoginsOfOneRelayedClientDoNotLockAnother) {
  Start("MaxVerificacoesSenha=1\n");
  if (HasFatalFailure()) return;
  const std::string recusado = "False|Usuário ou Senha inválidos.";
  // Five users, once each: only A as a sender is at five.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(Login(*a_, "ninguem" + std::to_string(i), "x"), recusado);
  EXPECT_EQ(Login(*a_, "ana", "segredo"), recusado);
  EXPECT_EQ(Login(*b_, "ana", "segredo"), "True|");
  const std::string linha = "Logins recusados por excesso de falhas: 1; último: usuário 'ana' de " + a_->Sender();
  EXPECT_TRUE(Eventually([&] { return Output().find(linha) != std::string::npos; })) << Output();
  ASSERT_TRUE(ServerRunning());
}

}  // namespace
}  // namespace vyn
