// A supervisor's machine actions end to end: the server started as the
// README starts it, a private broker, PostgreSQL with a small plant and the
// router stand-in; a supervisor terminal asks for machines and lists, pins,
// releases and moves tasks, locks a process, finishes, lists and reopens
// processes and moves their sequence, while the company's processing server
// records the recalculation requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/regional.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using test::Eventually;
using test::Peer;

// The instance name the supervisor's peer registers under; Send puts it in IDOrigem.
constexpr const char* kSupervisor = "VYNCONNECT_SUPE2E";
// Requests and their ".result" answers carry this Tipo, while the task lists come back under
// "apontamento.maquina", which ExpectList checks.
constexpr const char* kTipo = "supervisor.maquina";

using test::Tabela;

// Builds a request body: both vectors are taken by value and moved into a table, which the dataset
// transport turns into text. A row must give its values in the order of the columns.
std::string Corpo(std::vector<Column> colunas, std::vector<MemTable::Row> linhas) {
  MemTable t;
  for (Column& c : colunas) t.AddColumn(std::move(c));
  for (MemTable::Row& r : linhas) t.AppendRow(std::move(r));
  return VYNFDTransport::ConvertToString(t);
}
Column Inteiro(const char* name) { return Column{name, FieldType::dtInt32}; }

// A one-row body for task actions on machine 5, order 100, sub-order 1. Callers pass pairs that
// agree with the seed, where task i has sequence i and process i.
std::string Tarefa(int sequencia, const std::string& processo) {
  return Corpo({Inteiro("COD_EMPRESA"), Inteiro("COD_OS"), Inteiro("COD_OS_AUX"), Inteiro("COD_MAQUINA"),
                Inteiro("SEQUENCIA"), Column{"COD_PROCESSO", FieldType::dtAnsiString, 20}},
               {{1, 100, 1, 5, sequencia, processo}});
}

// Runs the real server against a seeded plant, with one peer asking as the supervisor and another
// receiving what the server sends to the processing server. Request keeps the last message in
// pedido_, and the Expect helpers compare answers with it, so they must run before the next
// request.
class SupervisorMachineThroughTheServer : public test::ServerProcessTest {
 protected:
  // The plant is seeded before the server is launched, and the peers connect only once it serves,
  // so no request can meet a half-filled database or an absent server.
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "supmaq");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    // Processes '1' to '5' get SEQ 10 to 50, and tasks 101 to 105 point at them in SEQUENCIA 1 to
    // 5, all on machine 5. Machine 6 is of type 4 but has service type 3 as an alternative, the
    // type of these processes.
    for (const char* sql : {
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, EXECUTA_VARIOS_SERVICOS, SENSORIZADA, "
             "NAO_FECHAR_TODOS_APONTAME, INATIVO) values (1, 5, 'Torno 5', 3, 0, 1, 0, 0), "
             "(1, 6, 'Fresa 6', 4, 0, 0, 0, 0)",
             "insert into TMAQUINA_TS_ALTERNATIVO (COD_EMPRESA, COD_MAQUINA, COD_TP_SERVICO) values (1, 6, 3)",
             "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, APELIDO, NOME) values "
             "(1, 25, 'F025', 'Zé', 'José da Silva')",
             "insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA) values (1, 3, 'Usinagem', 0)",
             "insert into TCFG_SER (COD_EMPRESA) values (1)",
             "insert into TOS (COD_EMPRESA, CODIGO, TITULO, APROVADO) values (1, 100, 'Eixo', 1)",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, N_DESENHO, "
             "REVISAO_DESENHO, POSICAO_DESENHO, QTDE_PECAS) values (1, 100, 1, '100-1', 'Eixo', 'D-9', 'A', '2', 12)",
             "insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL) values (1, 100, 50)",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, COD_OS, COD_OS_AUX, SEQ, HS_REALIZADAS, "
             "COD_TP_SERVICO, TIPOSERVICO, COD_MAQUINA, COD_FUNCIONARIO) select 1, cast(i as varchar), 1, 100, 1, "
             "10 * i, 0, 3, 'Usinagem', 5, 25 from generate_series(1, 5) i",
             "insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, COD_OS, "
             "COD_OS_AUX, COD_TP_SERVICO, TIPO_SERVICO) select 1, 100 + i, 5, cast(i as varchar), i, 100, 1, 3, "
             "'Usinagem' from generate_series(1, 5) i",
             "insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_BARR) values (1, 1, 5, '1')",
         })
      plant_.Execute(sql);
    // The process id keeps the names of two test runs on one machine apart.
    const std::string pid = std::to_string(getpid());
    // With a single handler the requests are worked off one after another, which the checks on
    // message order and count rely on.
    Prepare("vyn_supmaq_srv_" + pid, "SUPMAQ" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    // A fatal assertion inside Prepare leaves only Prepare, so SetUp has to look for it and stop
    // by itself.
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    supervisor_ = std::make_unique<Peer>(loop_, broker_.Port(), kSupervisor, "TERMINAL");
    // Takes the processing server's place under the name the server addresses, so that
    // recalculation requests can be read here.
    processamento_ = std::make_unique<Peer>(loop_, broker_.Port(), alias_ + "_ProcessamentoServer", "SERVICO");
    for (Peer* p : {supervisor_.get(), processamento_.get()}) {
      p->Ignore("apontamento.funcionario");  // the re-login requests of a terminal without a session
      ASSERT_TRUE(test::ConnectAndRegister(p->Client(), broker_.Port()));
      ASSERT_TRUE(router_.WaitForClient(p->Client().NomeInstancia()));
    }
  }
  // Also runs when SetUp stopped early, with the peers still null, where reset does nothing. The
  // peers use the fixture's loop and broker, so they are dropped before Finish.
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output();
    supervisor_.reset();
    processamento_.reset();
    Finish();
  }

  // Gives back the message as sent but does not store it; a caller that wants to use ExpectResult
  // or ExpectRecalculation must put it in pedido_.
  ProtMsg Send(const std::string& acao, const std::string& mensagem, const std::string& p1 = "",
               const std::string& p2 = "", const std::string& p3 = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = supervisor_->Client().NomeInstancia();
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = kTipo;
    m.Acao = acao;
    m.Mensagem = mensagem;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    supervisor_->Client().SendMessage(m);
    return m;
  }
  // Sends the request and gives what came up to its ".result".
  std::vector<ProtMsg> Request(const std::string& acao, const std::string& mensagem, const std::string& p1 = "",
                               const std::string& p2 = "", const std::string& p3 = "") {
    pedido_ = Send(acao, mensagem, p1, p2, p3);
    // Everything up to and including the result is returned, so the size tells whether something
    // else came first: 1 means the result alone, 2 a task list before it.
    return supervisor_->TakeAllThrough(
        [&](const ProtMsg& m) { return m.Tipo == kTipo && m.Acao == acao + ".result"; });
  }
  // With ecoa the three parameters must come back as they were sent; without it they must be
  // empty, even though the request had filled them.
  void ExpectResult(const ProtMsg& m, const std::string& texto, bool ecoa = true) {
    EXPECT_EQ(m.IDOrigem, alias_ + "_serverjuv");
    EXPECT_EQ(m.Tipo, kTipo);
    EXPECT_EQ(m.Acao, pedido_.Acao + ".result");
    EXPECT_EQ(m.Parametro1, ecoa ? pedido_.Parametro1 : "");
    EXPECT_EQ(m.Parametro2, ecoa ? pedido_.Parametro2 : "");
    EXPECT_EQ(m.Parametro3, ecoa ? pedido_.Parametro3 : "");
    EXPECT_EQ(m.Mensagem, texto);
  }
  // Checks a task list sent beside a result: Parametro1 is the machine and Parametro2 the action
  // that caused it. The checks are not fatal, so the table is decoded and returned even after a
  // mismatch.
  MemTable ExpectList(const ProtMsg& m, const std::string& acao) {
    EXPECT_EQ(m.Tipo, "apontamento.maquina");
    EXPECT_EQ(m.Acao, "tarefa.result");
    EXPECT_EQ(m.Parametro1, "5");
    EXPECT_EQ(m.Parametro2, acao);
    return Tabela(m.Mensagem);
  }
  // The request must reach the processing peer exactly once, with the parameters and body of
  // pedido_ unchanged and only the sender replaced by the server's name.
  void ExpectRecalculation() {
    const std::vector<ProtMsg> got =
        processamento_->TakeAllThrough([](const ProtMsg& m) { return m.Acao == "ddo.recalcular"; });
    // Guards got[0] below. Being fatal in a helper, it ends this function only, and the calling
    // test goes on.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].IDOrigem, alias_ + "_serverjuv");
    EXPECT_EQ(got[0].Tipo, kTipo);
    EXPECT_EQ(got[0].Parametro1, pedido_.Parametro1);
    EXPECT_EQ(got[0].Parametro2, pedido_.Parametro2);
    EXPECT_EQ(got[0].Parametro3, pedido_.Parametro3);
    EXPECT_EQ(got[0].Mensagem, pedido_.Mensagem);
  }
  // The task codes in the order of SEQUENCIA, split by single spaces; the seed gives "101 102 103
  // 104 105".
  std::string Order() {
    const MemTable t = plant_.Query("select CODIGO from TLISTA_TAREFA order by SEQUENCIA");
    std::string out;
    for (size_t r = 0; r < t.RowCount(); ++r) out += (r ? " " : "") + t.Get(r, "CODIGO").AsString();
    return out;
  }
  // Reads any single integer, not just a count: the tests also use it for flags and for SEQ.
  int64_t Count(const std::string& sql) { return plant_.QueryValue(sql).AsInteger(); }

  data::Connection plant_;
  // Pointers, because the peers can be made only after the server is serving and must go before
  // the fixture's own parts.
  std::unique_ptr<Peer> supervisor_, processamento_;
  // The last request, against which answers and forwarded messages are compared.
  ProtMsg pedido_;
};

// The steps share one plant and build on each other: the process finished in one is listed in the
// next and then reopened, and the later sequence moves expect SEQ as seeded. They cannot be
// reordered freely.
TEST_F(SupervisorMachineThroughTheServer, EveryActionIsAnsweredThroughTheBroker) {
  {
    SCOPED_TRACE("maquina");
    const std::vector<ProtMsg> got = Request("maquina", "", "3", "a", "b");
    ASSERT_EQ(got.size(), 1u);
    // The body is compared with itself here because it is a table, checked below; what counts is
    // the address and that "3", "a" and "b" are not echoed.
    ExpectResult(got[0], got[0].Mensagem, false);
    const MemTable t = Tabela(got[0].Mensagem);
    ASSERT_EQ(t.RowCount(), 2u);
    // Machine 6 comes before machine 5, which fits the order of the names and not that of the
    // codes.
    EXPECT_EQ(t.Get(0, "NOME").AsString(), "Fresa 6");
    EXPECT_EQ(t.Get(1, "CODIGO").AsInteger(), 5);
    EXPECT_EQ(t.Get(1, "SENSORIZADA").AsInteger(), 1);
  }
  {
    SCOPED_TRACE("tarefa.request");
    // Answered by "tarefa.result" and not by "tarefa.request.result", so Request would wait for a
    // message that does not come; pedido_ is set by hand.
    pedido_ = Send("tarefa.request", "", "5");
    const std::vector<ProtMsg> got =
        supervisor_->TakeAllThrough([](const ProtMsg& m) { return m.Acao == "tarefa.result"; });
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(ExpectList(got[0], "tarefa.request").RowCount(), 5u);
  }
  // The second action undoes the first, so the move that follows starts with task 1 released.
  for (const char* acao : {"tarefa.travar", "tarefa.liberar"}) {
    SCOPED_TRACE(acao);
    const std::vector<ProtMsg> got = Request(acao, Tarefa(1, "1"));
    // The list reaches the terminal before the result.
    ASSERT_EQ(got.size(), 2u);
    const MemTable lista = ExpectList(got[0], acao);
    ASSERT_EQ(lista.RowCount(), 5u);
    EXPECT_EQ(lista.Get(0, "TAREFA_TRAVADA").AsInteger(), std::string(acao) == "tarefa.travar" ? 1 : 0);
    ExpectResult(got[1], "OK");
  }
  {
    SCOPED_TRACE("tarefa.posicao");
    // Moves task 105 to place 2, which pushes 102, 103 and 104 down by one.
    const std::vector<ProtMsg> got =
        Request("tarefa.posicao", Corpo({Inteiro("COD_EMPRESA"), Inteiro("COD_MAQUINA"), Inteiro("COD_TAREFA_ORIGEM"),
                                         Inteiro("SEQ_TAREFA_DESTINO")},
                                        {{1, 5, 105, 2}}));
    ASSERT_EQ(got.size(), 2u);
    // Row 1 is the second place. The list's CODIGO shows process 5, while Order below reads the
    // task's own code, 105.
    EXPECT_EQ(ExpectList(got[0], "tarefa.posicao").Get(1, "CODIGO").AsString(), "5");
    ExpectResult(got[1], "OK");
    EXPECT_EQ(Order(), "101 105 102 103 104");
  }
  {
    SCOPED_TRACE("a refused pin");
    // The body says sequence 4, and after the move task 104 stands fifth, so it is past the third
    // place either way. A refusal sends no list, hence one message.
    const std::vector<ProtMsg> got = Request("tarefa.travar", Tarefa(4, "4"));
    ASSERT_EQ(got.size(), 1u);
    ExpectResult(got[0], "Somente é possível fixar as 3 (três) primeiras tarefas!");
  }
  for (const char* acao : {"maquina.travar", "maquina.destravar"}) {
    SCOPED_TRACE(acao);
    // Process 2 is locked to machine 6, which is not its seeded machine but takes its service type
    // as an alternative.
    const std::vector<ProtMsg> got = Request(acao, "", "2", "6");
    ASSERT_EQ(got.size(), 1u);
    ExpectResult(got[0], "OK");
  }
  EXPECT_EQ(Count("select TRAVAR_MAQUINA from TPRO_PRO where CODIGO = '2'"), 0);
  // Unlocking clears the flag but leaves the process with the machine it was locked to.
  EXPECT_EQ(plant_.QueryValue("select MAQUINA from TPRO_PRO where CODIGO = '2'").AsString(), "Fresa 6");
  {
    SCOPED_TRACE("finalizar.processo");
    const std::vector<ProtMsg> got = Request("finalizar.processo", "1;25;5;3;False;1:1:1", "Maria");
    ASSERT_EQ(got.size(), 1u);
    ExpectResult(got[0], "OK");
    // Compares with pedido_, so it has to run before the next Request replaces it.
    ExpectRecalculation();
    EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS where COD_PROCESSO = '1'"), 1);
  }
  {
    SCOPED_TRACE("processos.finalizados");
    const std::vector<ProtMsg> got = Request("processos.finalizados", "", "5", "x");
    ASSERT_EQ(got.size(), 1u);
    ExpectResult(got[0], got[0].Mensagem);
    const MemTable t = Tabela(got[0].Mensagem);
    ASSERT_EQ(t.RowCount(), 1u);
    // Put together from the seeded sub-order: 100-1, its title and 12 pieces, written with a
    // decimal comma.
    EXPECT_EQ(t.Get(0, "LINHA_01").AsString(), "OS: 100-1-Eixo-Qtde.: 12,00");
    // 10 is the SEQ of process 1, followed by drawing D-9, its revision A and position 2.
    EXPECT_EQ(t.Get(0, "LINHA_02").AsString(), "OP:10-[D-9(A)(2)]-Usinagem-Nº Proc.:1");
    // The time of day after the date cannot be known beforehand, so only the text up to the date
    // is compared.
    const std::string hoje = "Finalizado em: " + DateToStr(Now()) + " ";
    EXPECT_EQ(t.Get(0, "LINHA_03").AsString().substr(0, hoje.size()), hoje);
  }
  {
    SCOPED_TRACE("reabrir.processo");
    // Reopens process 1, finished above, so its FINALIZADO must return to 0.
    const std::vector<ProtMsg> got = Request("reabrir.processo", "", "Maria", "7", "1");
    ASSERT_EQ(got.size(), 1u);
    ExpectResult(got[0], "OK");
    ExpectRecalculation();
    EXPECT_EQ(Count("select FINALIZADO from TPRO_PRO where CODIGO = '1'"), 0);
  }
  {
    SCOPED_TRACE("sobe.processo");
    // Two moves split by ';', each giving order, sub-order, process, old SEQ and new SEQ: process
    // 2 goes from 20 to 10 and process 1 from 10 to 20, so they trade places.
    const std::vector<ProtMsg> got = Request("sobe.processo", "100:1:2:20:10;100:1:1:10:20", "7", "Maria");
    ASSERT_EQ(got.size(), 1u);
    ExpectResult(got[0], "OK");
    EXPECT_EQ(Count("select SEQ from TPRO_PRO where CODIGO = '2'"), 10);
    EXPECT_NE(
        plant_.QueryValue("select HISTORICO_PP from TOS_AUX").AsString().find("Alteração de Sequência: 20 para 10"),
        std::string::npos);
  }
  {
    SCOPED_TRACE("desce.processo");
    // The first move is valid but the second names process 99, which does not exist. The request
    // fails as a whole, so process 2 must keep SEQ 10.
    const std::vector<ProtMsg> got = Request("desce.processo", "100:1:2:10:20;100:1:99:30:40", "7", "Maria");
    ASSERT_EQ(got.size(), 1u);
    ExpectResult(got[0], "Erro : PP não encontrado.");
    EXPECT_EQ(Count("select SEQ from TPRO_PRO where CODIGO = '2'"), 10);
  }
}

}  // namespace
}  // namespace vyn
