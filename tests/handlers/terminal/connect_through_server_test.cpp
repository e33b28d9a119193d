// The terminal login handler end to end: the server started as the README
// starts it, a private broker, PostgreSQL with a small plant and the router
// stand-in, and a terminal that logs in, sets its profile and a password,
// asks for the lists and logs off.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "handlers/terminal/senha_hash.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "router_standin.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Eventually;

constexpr const char* kTerminal = "VYNCONNECT_LOGIN1";
constexpr const char* kRelogin = "Pedir login novamente por perda de conexão...";

using test::Tabela;

std::vector<std::string> Coluna(const MemTable& t, const char* coluna) {
  std::vector<std::string> out;
  for (size_t r = 0; r < t.RowCount(); ++r) out.push_back(t.Get(r, coluna).AsString());
  std::sort(out.begin(), out.end());
  return out;
}

// A terminal on the broker that keeps what reaches it, in order.
class Terminal : public test::Peer {
 public:
  Terminal(EventLoop& loop, int port) : Peer(loop, port, kTerminal, "TERMINAL") {}

  // Waits for the next message and gives its action, leaving it in place.
  std::string Peek() {
    std::string acao;
    EXPECT_TRUE(Eventually([&] {
      return WithReceived([&](const std::vector<ProtMsg>& received) {
        if (received.empty()) return false;
        acao = received.front().Acao;
        return true;
      });
    }));
    return acao;
  }

  // Waits until `count` messages have arrived; they are then taken.
  std::vector<ProtMsg> Take(size_t count) {
    std::vector<ProtMsg> got;
    EXPECT_TRUE(Eventually([&] {
      got = WithReceived([](const std::vector<ProtMsg>& received) { return received; });
      return got.size() >= count;
    })) << "got " << got.size() << " of " << count;
    WithReceived([&](std::vector<ProtMsg>& received) {
      received.erase(received.begin(), received.begin() + std::min(received.size(), count));
    });
    got.resize(std::min(got.size(), count));
    return got;
  }
};

class LoginThroughTheServer : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "login");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    test::LoadFixture(plant_, "terminal_cases.sql");
    // Terminal 97 watched employee 6 yesterday (the server's clock is real).
    plant_.Execute(
        "insert into TMONITORAMENTO (HOLDING, FUNCIONARIO_CODIGO, MONITOR_CODIGO, MONITOR_TIPO, DATA_HORA)"
        " values ('P', 97, 6, 'F', localtimestamp - interval '1 day')");
    // One handler at a time: the requests are handled in the order sent.
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_login_srv_" + pid, "LOGIN" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    terminal_ = std::make_unique<Terminal>(loop_, broker_.Port());
    ASSERT_TRUE(test::ConnectAndRegister(terminal_->Client(), broker_.Port()));
    ASSERT_TRUE(router_.WaitForClient(kTerminal));
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output();
    terminal_.reset();
    Finish();
  }

  void Send(const std::string& acao, const std::string& mensagem = "", const std::string& p1 = "",
            const std::string& p2 = "", const std::string& p3 = "", const std::string& p4 = "",
            const std::string& p5 = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = kTerminal;
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = "apontamento.funcionario";
    m.Acao = acao;
    m.Mensagem = mensagem;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Parametro4 = p4;
    m.Parametro5 = p5;
    terminal_->Client().SendMessage(m);
  }
  // Two answers in the order of `primeira`: each send goes out on a task
  // of its own, so they may arrive either way round.
  std::vector<ProtMsg> TakeTwo(const std::string& primeira) {
    std::vector<ProtMsg> got = terminal_->Take(2);
    if (got.size() == 2 && got[0].Acao != primeira) std::swap(got[0], got[1]);
    return got;
  }
  // One list answer: its action, empty parameters, the column's values.
  std::vector<std::string> Lista(const std::string& acao, const char* coluna) {
    const std::vector<ProtMsg> got = terminal_->Take(1);
    if (got.size() != 1) return {"<none>"};
    EXPECT_EQ(got[0].Tipo, "apontamento.funcionario");
    EXPECT_EQ(got[0].Acao, acao) << got[0].ToText();
    EXPECT_EQ(got[0].Parametro1 + got[0].Parametro2 + got[0].Parametro3, "");
    return Coluna(Tabela(got[0].Mensagem), coluna);
  }

  data::Connection plant_;
  std::unique_ptr<Terminal> terminal_;
};

TEST_F(LoginThroughTheServer, EveryActionIsAnswered) {
  Send("autenticacao", "125", "B001", "", "0.9.3", alias_);
  std::vector<ProtMsg> got = TakeTwo("autenticacao");
  ASSERT_EQ(got.size(), 2u) << Output();
  EXPECT_EQ(got[0].IDOrigem, alias_ + "_serverjuv");
  EXPECT_EQ(got[0].Acao, "autenticacao");
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro2 + "|" + got[0].Parametro3, "B001|True|0");
  EXPECT_EQ(Tabela(got[0].Mensagem).Get(0, "NOME").AsString(), "Ana Lima");
  EXPECT_EQ(got[1].Tipo, "connect");
  EXPECT_EQ(got[1].Acao, "configuracao");
  EXPECT_EQ(Tabela(got[1].Mensagem).Get(0, "DDO_LIMITE_OP_APONTAMENTO").AsInteger(), 5);

  Send("autenticacao", "125", "B001", "", "0.9.3", "outra");
  got = terminal_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Parametro2 + "|" + got[0].Parametro3 + "|" + got[0].Mensagem, "False|7|Chave inválida!");

  Send("perfil", "3", "1", "41", "p3", "", alias_);
  got = terminal_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "perfil.result");
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro2 + "|" + got[0].Parametro3 + "|" + got[0].Mensagem,
            "1|41|p3|3");

  const std::string senha = "senha-" + std::to_string(getpid()) + "-secreta";
  Send("senha", "", "1", senha, "eco");
  got = terminal_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "senha.result");
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro2 + "|" + got[0].Parametro3 + "|" + got[0].Mensagem,
            "1||eco|True");
  EXPECT_TRUE(terminal::SenhaConfere(senha, plant_.QueryValue("select SENHA from TFUNCION where CODIGO = 1").AsString()));

  Send("list.get", "", "%ANA%");
  EXPECT_EQ(Lista("list.result", "CODIGO"), (std::vector<std::string>{"1", "6"}));
  Send("list.last", "", "97");
  EXPECT_EQ(Lista("list.last.result", "NOME"), (std::vector<std::string>{"mariana Rocha"}));
  Send("departamentos");
  EXPECT_EQ(Lista("departamentos.result", "DESCRICAO"), (std::vector<std::string>{"Montagem", "Usinagem"}));
  Send("departamento.pesq", "", "10");
  EXPECT_EQ(Lista("departamento.pesq.result", "CODIGO"), (std::vector<std::string>{"1", "6"}));

  // Logged off: no answer. The list sent right after it may already find the
  // session gone (then it is asked to log in again first); once it is
  // answered the log-off has run, so the next request is asked to log in
  // again (and served all the same).
  Send("perfil", "-1", "1", "41", "", "", alias_);
  Send("list.get", "", "Ana Lima");
  if (terminal_->Peek() == "autenticacao") {
    got = terminal_->Take(1);
    EXPECT_EQ(got[0].Mensagem, kRelogin);
  }
  EXPECT_EQ(Lista("list.result", "CODIGO"), (std::vector<std::string>{"1"}));
  Send("departamentos");
  got = TakeTwo("autenticacao");
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Acao, "autenticacao");
  EXPECT_EQ(got[0].Mensagem, kRelogin);
  EXPECT_EQ(got[1].Acao, "departamentos.result");

  // The password reached no log.
  EXPECT_EQ(Output().find(senha), std::string::npos);
  const fs::path logs = fs::path(VYN_SERVER_EXE).parent_path() / "Log";
  std::error_code ec;
  for (const fs::directory_entry& e : fs::directory_iterator(logs, ec)) {
    std::ifstream in(e.path());
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text.find(senha), std::string::npos) << e.path();
  }
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

// A plant's upgrade changes the department code's type while the server
// serves: the server, which answered with the old columns, answers with
// the new ones and the values the tables now hold.
TEST_F(LoginThroughTheServer, DepartmentsFollowTheTablesAfterTheirCodeChangesType) {
  Send("autenticacao", "125", "B001", "", "0.9.3", alias_);
  ASSERT_EQ(TakeTwo("autenticacao").size(), 2u) << Output();
  const auto departamentos = [&] {
    Send("departamentos");
    const std::vector<ProtMsg> got = terminal_->Take(1);
    EXPECT_EQ(got.size(), 1u);
    if (got.size() != 1) return MemTable();
    EXPECT_EQ(got[0].Acao, "departamentos.result");
    return Tabela(got[0].Mensagem);
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(Coluna(departamentos(), "CODIGO"), (std::vector<std::string>{"10", "20"}));

  plant_.StartTransaction();
  for (const char* tabela : {"TSETOR alter column CODIGO", "TFUNCION alter column COD_SETOR"})
    plant_.Execute(std::string("alter table ") + tabela + " type numeric(10,2)");
  plant_.Execute("update TSETOR set CODIGO = 2.5 where CODIGO = 10");
  plant_.Execute("update TFUNCION set COD_SETOR = 2.5 where COD_SETOR = 10");
  plant_.Commit();
  MemTable t = departamentos();
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_TRUE(IsDecimalType(t.Columns()[t.ColumnIndex("CODIGO")].type));
  EXPECT_EQ(t.Get(0, "DESCRICAO").AsString(), "Montagem");
  EXPECT_EQ(t.Get(0, "CODIGO").AsFloat(), 20);
  EXPECT_EQ(t.Get(1, "DESCRICAO").AsString(), "Usinagem");
  EXPECT_EQ(t.Get(1, "CODIGO").AsFloat(), 2.5);

  plant_.StartTransaction();
  for (const char* tabela : {"TSETOR alter column CODIGO", "TFUNCION alter column COD_SETOR"})
    plant_.Execute(std::string("alter table ") + tabela + " type varchar(20)");
  plant_.Execute("update TSETOR set CODIGO = case CODIGO when '2.50' then 'A-7' else '20' end where CODIGO in ('2.50', '20.00')");
  plant_.Execute("update TFUNCION set COD_SETOR = case COD_SETOR when '2.50' then 'A-7' else '20' end where COD_SETOR in ('2.50', '20.00')");
  plant_.Commit();
  for (int i = 0; i < 2; ++i) {
    t = departamentos();
    ASSERT_EQ(t.RowCount(), 2u);
    EXPECT_FALSE(IsDecimalType(t.Columns()[t.ColumnIndex("CODIGO")].type));
    EXPECT_EQ(t.Get(0, "CODIGO").AsString(), "20");
    EXPECT_EQ(t.Get(1, "CODIGO").AsString(), "A-7");
  }
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

}  // namespace
}  // namespace vyn
