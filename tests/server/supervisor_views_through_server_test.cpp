// The supervisor views and the order pool end to end: the server started as
// the README starts it, a private broker, PostgreSQL with a small plant and
// the router stand-in; a supervisor screen asks for every list, steps a
// priority, asks for a planning run and produces a sub-order now.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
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

// Used both to register the peer and as IDOrigem in Send.
constexpr const char* kSupervisor = "SUPERVISOR_E2E1";

using test::Tabela;

// Seeds a plant in which each list has a known content, runs the real server on it and asks as a
// supervisor. The dates are offsets from agora_, so that an order falls in the same due bucket on
// whatever day the test runs.
class SupervisorViewsThroughTheServer : public test::ServerProcessTest {
 protected:
  // Semear runs before Launch, so the server never sees the plant without its rows. The peers come
  // last, as they need a serving server.
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "supviews");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    Semear();
    // One handler at a time: the answers come in the order asked.
    const std::string pid = std::to_string(getpid());
    Prepare("vyn_supviews_srv_" + pid, "SUPVIEWS" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    // An assertion that failed in Prepare does not stop SetUp, so it is checked here before
    // launching.
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    supervisor_ = std::make_unique<Peer>(loop_, broker_.Port(), kSupervisor, "SUPERVISOR");
    // Stands where the company's processing server would, to catch the planning run.
    processamento_ = std::make_unique<Peer>(loop_, broker_.Port(), alias_ + "_ProcessamentoServer", "SERVICO");
    for (Peer* p : {supervisor_.get(), processamento_.get()}) {
      ASSERT_TRUE(test::ConnectAndRegister(p->Client(), broker_.Port()));
      ASSERT_TRUE(router_.WaitForClient(p->Client().NomeInstancia()));
    }
  }
  // The server's output is printed only for a failed test. The peers are released while the
  // fixture they were built on is still whole.
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output();
    supervisor_.reset();
    processamento_.reset();
    Finish();
  }

  void Sql(const std::string& sql, const data::Params& p = {}) { plant_.Execute(sql, p); }
  // A moment given in days from agora_, negative for the past and with fractions for hours:
  // Dia(-0.1) is 2.4 hours ago.
  Value Dia(double dias) const { return Value::FromDateTime(agora_ + dias); }

  // Orders due in each bucket, four sub-orders of the late one in each pool
  // group, a service type with a machine, and its tasks.
  void Semear() {
    Sql("insert into TCFG_SER (COD_EMPRESA, COD_CLIENTE_PROD_PROPRIA, DDO_QTDE_EXIBICAO_POOL) values (1, 50, 5)");
    // The one client, to whom all five orders belong, which is why "clientes" answers with a
    // single row.
    Sql("insert into TCLIENTE (COD_EMPRESA, CODIGO, NOME) values (1, 50, 'Produção própria')");
    // One due date for each bucket: order 500 is two days late, 501 falls within 7 days, 502
    // within 14, 503 within 28 and 504 after that.
    const double prazos[] = {-2, 3, 10, 20, 40};
    for (int k = 0; k < 5; ++k) {
      Sql("insert into TOS (COD_EMPRESA, CODIGO, N_OS, TITULO, CLIENTE, COD_CLIENTE, DT_PREVISTA, APROVADO, "
          "PRIORIDADE) values (1, :C, :N, 'Eixo', 'Produção própria', 50, :D, 1, 4)",
          {{"C", 500 + k}, {"N", "OS-" + std::to_string(500 + k)}, {"D", Dia(prazos[k])}});
      // The forecast lies one day before the due date, except for 504, where it lies two days
      // after. That makes 504 the only order at risk, with a DIASPREVISAOATRASO of 2.
      Sql("insert into TKPI_OS (COD_EMPRESA, COD_OS, PCP_SERV_PERCENTUAL, PCP_SERV_HR_RESTANTES, "
          "PCP_SERV_HR_PREVISTA, PCP_DT_PREVIS_ENT_PP_REST) values (1, :C, 50, 4, 8, :D)",
          {{"C", 500 + k}, {"D", Dia(prazos[k] + (k == 4 ? 2 : -1))}});
    }
    const Value iniciada = Dia(-3);
    // What sets one sub-order apart from another: its first and last work records, null when not
    // started, a problem flag, and the earliest start in days from now.
    struct SubOrdem {
      int codigo;
      Value primeiro, ultimo;
      int problema;
      double minimo;
    };
    // One for each pool group: 1 is not started and may start tomorrow (normal), 2 should have
    // started yesterday (atrasados), 3 is started with a problem (problemas), 4 is started without
    // one (emproducao). Sub-order 3 also has a past minimum start, yet the late list must hold 2
    // alone.
    const SubOrdem subOrdens[] = {{1, Value(), Value(), 0, 1},
                                  {2, Value(), Value(), 0, -1},
                                  {3, iniciada, iniciada, 1, -1},
                                  {4, iniciada, iniciada, 0, 1}};
    for (const SubOrdem& s : subOrdens) {
      Sql("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, SUBTITULO, N_DESENHO, "
          "REVISAO_DESENHO, POSICAO_DESENHO) values (1, 500, :C, :O, 'Eixo', 'DES-1', 'A', '2')",
          {{"C", s.codigo}, {"O", "500/" + std::to_string(s.codigo)}});
      // The hours and the 30 percent are the same for all four, so "lista.os" shows 4,00 hours
      // left and 30 %, and the statistics count four sub-orders up to 50 percent.
      Sql("insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX, PCP_OS_DT_PRIMEIRO_APONT, "
          "PCP_OS_DT_ULTIMO_APONT, PCP_OS_COM_PROBLEMA, PCP_DT_INICIO_MINIMO, PCP_OS_HR_PREVISTA, "
          "PCP_OS_HR_REALIZADA, PCP_OS_HR_RESTANTES, PCP_OS_PERCENTUAL) values (1, 500, :C, :P, :U, :X, :M, 6, 2, 4, "
          "30)",
          {{"C", s.codigo}, {"P", s.primeiro}, {"U", s.ultimo}, {"X", s.problema}, {"M", Dia(s.minimo)}});
    }
    Sql("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO) values (1, 7, 'Torneamento')");
    Sql("insert into TKPI_TP_MAQU (COD_EMPRESA, COD_TP_MAQU, GARGALO) values (1, 7, 1)");
    Sql("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INATIVO) values (1, 1, 'Torno CNC', 7, 0)");
    // The queue length that "filas" must show in CAMPO_04.
    Sql("insert into TKPI_MAQUINA (COD_EMPRESA, COD_MAQUINA, QTDE_OP_FILA) values (1, 1, 2)");
    // Neither process has a planned start or end, so the late start and late end lists cannot be
    // taking their rows from these dates.
    Sql("insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, FINALIZADO, DT_INCIO_PREVISTO, DT_TERMINO_PREVISTO) "
        "values (1, '1001', 2, 0, null, null), (1, '1002', 3, 0, null, null)");
    // Process 1001 began 2.4 hours ago and has the open record inserted below; 1002 has neither.
    // The late end list must give 1001 and the late start list 1002.
    Sql("insert into TLISTA_TAREFA (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_OPERACAO, SEQUENCIA, SEQ_OPERACAO, "
        "NOME_MAQUINA, COD_OS, COD_OS_AUX, COD_OS_COMPLETO, SUBTITULO, QTDE_PECAS, COD_TP_SERVICO, TIPO_SERVICO, "
        "NIVEL_URGENCIA, APONTAMENTO_DATA_INI) values "
        "(1, 1, 1, '1001', 0, 10, 'Torno CNC', 500, 1, '500/1', 'Eixo', 4, 7, 'Torneamento', 2, :I), "
        "(1, 2, 1, '1002', 1, 20, 'Torno CNC', 500, 1, '500/1', 'Eixo', 4, 7, 'Torneamento', 1, null)",
        {{"I", Dia(-0.1)}});
    Sql("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_BARR, COD_MAQUINA) "
        "values (1, 1, 0, '1001', 1)");
  }

  // The body comes last here, after the parameters, so a request with a body must fill or blank
  // all three.
  void Send(const std::string& tipo, const std::string& acao, const std::string& p1 = "", const std::string& p2 = "",
            const std::string& p3 = "", const std::string& mensagem = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = kSupervisor;
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Mensagem = mensagem;
    supervisor_->Client().SendMessage(m);
  }
  // The answer with this Acao, checked as every answer is addressed.
  std::optional<ProtMsg> Answer(const std::string& tipo, const std::string& acao) {
    // Picks the message by Acao alone; a wrong Tipo is then reported as a mismatch and not as a
    // missing answer.
    std::optional<ProtMsg> r = supervisor_->TakeThrough([&](const ProtMsg& m) { return m.Acao == acao; });
    if (r) {
      EXPECT_EQ(r->Tipo, tipo);
      EXPECT_EQ(r->IDOrigem, alias_ + "_serverjuv");
      // The answer is addressed to the client's session id, although the request named its sender
      // by instance name.
      EXPECT_EQ(r->IDDestino, supervisor_->Client().SessionID());
    }
    // Empty when no such message came, so callers must test it before reading.
    return r;
  }

  data::Connection plant_;
  // Fixed once when the fixture is built, so all dates of one test are measured from the same
  // moment.
  const TDateTime agora_ = Now();
  std::unique_ptr<Peer> supervisor_, processamento_;
};

// The requests only read, so the cases do not depend on one another and a new one can go anywhere
// in the table.
TEST_F(SupervisorViewsThroughTheServer, EveryListIsAnsweredThroughTheBrokerAndTheRouter) {
  // One request with what its answer must hold: the number of rows, one column of the first row as
  // text, and whether the parameters come back.
  struct Caso {
    const char* tipo;
    const char* acao;
    std::string p1, p2, p3;
    size_t linhas;
    const char* coluna;  // checked on the first row
    std::string valor;
    bool repete;  // the answer repeats Parametro1..3
  };
  // The expected values follow from Semear: "7dias" must give order 501, due in 3 days, and
  // "naoiniciada" two rows, since sub-orders 1 and 2 have no work record. Only "filas.recurso"
  // repeats its parameters.
  const Caso casos[] = {
      {"supervisor.servicos", "clientes", "", "", "", 1, "CLIENTE", "Produção própria", false},
      {"supervisor.servicos", "atrasados", "", "50", "", 1, "LINHA_01", "Serviço: OS-500 - Eixo - Prioridade: 4",
       false},
      {"supervisor.servicos", "7dias", "", "", "", 1, "COD_OS", "501", false},
      {"supervisor.servicos", "14dias", "", "", "", 1, "COD_OS", "502", false},
      {"supervisor.servicos", "28dias", "", "", "", 1, "COD_OS", "503", false},
      {"supervisor.servicos", "Posterior28dias", "", "", "", 1, "COD_OS", "504", false},
      {"supervisor.servicos", "EmRisco", "", "", "", 1, "DIASPREVISAOATRASO", "2", false},
      {"supervisor.servicos", "lista.os", "500", "1", "", 4, "LINHA_03",
       "Horas Restantes: 4,00 - Perc. Conclusão : 30 %", false},
      {"supervisor.servicos", "lista.os.estatisticas", "500", "", "", 1, "ATE_50_QTDE", "4", false},
      {"supervisor.servicos", "estatisticas", "-1", "", "", 1, "TAB_POS28DIAS_QTDE", "1", false},
      {"supervisor.operacao", "naoiniciada", "", "", "", 2, "LINHA_02", "Cliente: Produção própria", false},
      {"supervisor.operacao", "filas", "", "", "", 1, "CAMPO_04", "2", false},
      {"supervisor.operacao", "filas.recurso", "a", "b", "c", 1, "NOME", "Torno CNC", true},
      {"supervisor.operacao", "operacao.execucao", "", "7", "", 1, "LINHA_04", "Máquina: Torno CNC", false},
      {"supervisor.operacao", "operacao.programado", "", "7", "", 1, "LINHA_03", "Sem Apontamento ", false},
      {"supervisor.operacao", "inicio.atrasado", "", "", "", 1, "CODIGO", "1002", false},
      {"supervisor.operacao", "termino.atrasado", "", "", "", 1, "CODIGO", "1001", false},
      {"pool", "normal", "", "", "", 1, "COD_OS_AUX", "1", false},
      {"pool", "atrasados", "", "", "", 1, "COD_OS_AUX", "2", false},
      {"pool", "problemas", "problema", "", "", 1, "COD_OS_AUX", "3", false},
      {"pool", "emproducao", "", "", "", 1, "COD_OS_AUX", "4", false},
      {"pool", "estatisticas", "", "", "", 1, "PROBLEMA_QTDE", "0", false},
  };
  for (const Caso& c : casos) {
    // Names the failing request, since all cases share the same assertions.
    SCOPED_TRACE(std::string(c.tipo) + " " + c.acao);
    Send(c.tipo, c.acao, c.p1, c.p2, c.p3);
    const std::optional<ProtMsg> r = Answer(c.tipo, std::string(c.acao) + ".result");
    ASSERT_TRUE(r.has_value());
    // The bars keep the three fields apart, so a value moved from one parameter to another is
    // noticed; "||" means all three are empty.
    EXPECT_EQ(r->Parametro1 + "|" + r->Parametro2 + "|" + r->Parametro3,
              c.repete ? c.p1 + "|" + c.p2 + "|" + c.p3 : "||");
    const MemTable t = Tabela(r->Mensagem);
    // Fatal, because reading the first row below needs a table that has one.
    ASSERT_EQ(t.RowCount(), c.linhas);
    EXPECT_EQ(t.Get(0, c.coluna).AsString(), c.valor);
  }
}

// These requests change the plant, so each check relies on the steps before it: the priority goes
// from 4 to 5 and back to 4.
TEST_F(SupervisorViewsThroughTheServer, PriorityPlanningRunAndProducingNowAreCarriedOut) {
  // A step answers with the list its Parametro3 names.
  Send("supervisor.servicos", "prioridade.menos", "1", "", "atrasados", "500");
  // The answer is named after the list asked for, "atrasados", and not after the action
  // "prioridade.menos".
  std::optional<ProtMsg> r = Answer("supervisor.servicos", "atrasados.result");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Parametro1 + r->Parametro2 + r->Parametro3, "");
  // Lowering the priority of order 500 raises its number from 4 to 5, and the list already shows
  // the new value.
  EXPECT_EQ(Tabela(r->Mensagem).Get(0, "PRIORIDADE").AsInteger(), 5);
  Send("supervisor.servicos", "prioridade.mais", "1", "", "clientes", "500");
  ASSERT_TRUE(Answer("supervisor.servicos", "clientes.result").has_value());
  // Raising it again brings the stored number back to the seeded 4.
  EXPECT_EQ(plant_.QueryValue("select PRIORIDADE from TOS where CODIGO = 500").AsInteger(), 4);

  // The planning run goes to the processing server alone.
  Send("supervisor.servicos", "ddo.recalcular", "1", "2", "3", "agora");
  // Read at the processing peer: Tipo, parameters and body arrive as the supervisor sent them,
  // with the server as the sender.
  const std::optional<ProtMsg> ddo = processamento_->TakeThrough([](const ProtMsg& m) { return m.Acao == "ddo.recalcular"; });
  ASSERT_TRUE(ddo.has_value());
  EXPECT_EQ(ddo->Tipo, "supervisor.servicos");
  EXPECT_EQ(ddo->IDOrigem, alias_ + "_serverjuv");
  EXPECT_EQ(ddo->Parametro1 + ddo->Parametro2 + ddo->Parametro3, "123");
  EXPECT_EQ(ddo->Mensagem, "agora");

  // Company 1, order 500, sub-order 1, with the reason as the body.
  Send("pool", "produzir", "1", "500", "1", "Cliente pediu");
  r = Answer("pool", "produzir.result");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Mensagem, "True");
  EXPECT_EQ(r->Parametro1 + "/" + r->Parametro2 + "/" + r->Parametro3, "1/500/1");
  // The reason opens the sub-order's log, followed by " - " and text not checked here; rfind from
  // position 0 tests the start only.
  EXPECT_EQ(plant_.QueryValue("select LOG from TOS_AUX where COD_OS = 500 and CODIGO = 1")
                .AsString()
                .rfind("Cliente pediu - ", 0),
            0u);
  // Producing now removes the earliest start, which the seed had set to tomorrow. Only order 500
  // has sub-orders, so the sub-order's code is enough to find the row.
  EXPECT_TRUE(plant_.QueryValue("select PCP_DT_INICIO_MINIMO from TKPI_OS_AUX where COD_OS_AUX = 1").IsNull());
  // Sub-order 9 does not exist; the request is still answered, with "False" as its body.
  Send("pool", "produzir", "1", "500", "9", "Cliente pediu");
  r = Answer("pool", "produzir.result");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->Mensagem, "False");
  // The supervisor got nothing besides its answers.
  EXPECT_EQ(supervisor_->Count(), 0u);
}

}  // namespace
}  // namespace vyn
