// One production operation end to end: the server started as the README
// starts it, a private broker, PostgreSQL with a small plant and the router
// stand-in; a terminal logs in and starts, counts and ends an operation on a
// machine a dashboard watches, then calls the supervisor.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/event_loop.h"
#include "core/regional.h"
#include "runtime/fato_relevante.h"
#include "core/thread_pool.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "server/server_process_fixture.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::Eventually;
using test::Peer;

constexpr const char* kTerminal = "VYNCONNECT_OPER1";
constexpr const char* kDashboard = "PLANTA_VYN_VISION_OPER1";
// Employee 1 on machine 1, process 1001 of order 500/1.
constexpr const char* kRelato = "1;1;1;1;False;1:1001:5";

using test::Tabela;

// Builds the body of a monitor registration, one row per watched machine; a default Value() as
// employee stands for NULL.
std::string Registros(std::vector<MemTable::Row> linhas) {
  MemTable t;
  t.AddColumn(Column{"COD_FUNCIONARIO", FieldType::dtInt32});
  t.AddColumn(Column{"COD_MAQUINA", FieldType::dtInt32});
  for (MemTable::Row& r : linhas) t.AppendRow(std::move(r));
  return VYNFDTransport::ConvertToString(t);
}

// What a failure shows of a message: its Parametro1, and of a machine list
// the process's status.
std::string Describe(const ProtMsg& m) {
  std::string out = " [" + m.Parametro1 + "]";
  // Only machine lists are decoded here, since the body of other messages can be plain text such
  // as "OK".
  if (m.Acao == "vision.maquinas.result") out += " " + Tabela(m.Mensagem).Get(0, "STATUS_PROCESSO").AsString();
  return out;
}

// The terminal reports work, the dashboard shows what watchers are told, and two more peers stand
// where the server's partner services would be. The tests follow each report three ways: the
// replies to the terminal, the messages to the other peers, and the rows left in the plant's
// database.
class OperationThroughTheServer : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "oper");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    // The fixtures go in before the statements below, as an update of a machine that is not there
    // yet would change nothing without failing.
    for (const char* f : {"monitor_cases.sql", "terminal_cases.sql"}) test::LoadFixture(plant_, f);
    // These are the type codes the tests later look for in COD_TP_MAQUINA: 1 for production, 9 for
    // the setup and 50 for the stop.
    plant_.Execute("insert into TTP_MAQU (COD_EMPRESA, CODIGO, TIPO, MOTIVO_PARADA) values (1, 1, 'Torneamento', 0), "
                   "(1, 9, 'Setup', 1), (1, 50, 'Falta de material', 1)");
    plant_.Execute("update TMAQUINA set TEMPO_MINIMO_PERG_PARADA = 0 where CODIGO = 1");
    const std::string pid = std::to_string(getpid());
    // With a single handler the requests are served one after another, so the replies to one do
    // not mix with the replies to the next.
    Prepare("vyn_oper_srv_" + pid, "OPER" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    // An assertion that fails inside Prepare leaves only Prepare, so it must be checked here.
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    terminal_ = std::make_unique<Peer>(loop_, broker_.Port(), kTerminal, "TERMINAL");
    dashboard_ = std::make_unique<Peer>(loop_, broker_.Port(), kDashboard, "VISION");
    // This peer takes the name of the processing service, so what the server addresses to that
    // service arrives here and can be checked.
    processamento_ = std::make_unique<Peer>(loop_, broker_.Port(), alias_ + "_ProcessamentoServer", "SERVICO");
    for (Peer* p : {terminal_.get(), dashboard_.get(), processamento_.get()}) {
      p->DescribeWith(Describe);
      ASSERT_TRUE(test::ConnectAndRegister(p->Client(), broker_.Port()));
      ASSERT_TRUE(router_.WaitForClient(p->Client().NomeInstancia()));
    }
  }
  void TearDown() override {
    // The output is printed before anything is torn down, so a failed test shows what the server
    // wrote up to then.
    if (HasFailure()) std::cerr << "server output:\n" << Output();
    terminal_.reset();
    dashboard_.reset();
    processamento_.reset();
    sap_.reset();
    Finish();
  }
  void Login() {
    // The reply carries the same Acao as the request, so the sign of success is its Parametro2,
    // not its arrival.
    Send(*terminal_, "apontamento.funcionario", "autenticacao", "125", "B001", "", "0.9.3", alias_);
    const auto login = terminal_->TakeMatching([](const ProtMsg& m) { return m.Acao == "autenticacao"; });
    ASSERT_TRUE(login.has_value()) << Output();
    EXPECT_EQ(login->Parametro2, "True") << login->ToText();
  }

  // The body comes before the parameters here, so a request without one passes "" to reach p1, as
  // the supervisor call does.
  void Send(Peer& from, const std::string& tipo, const std::string& acao, const std::string& mensagem = "",
            const std::string& p1 = "", const std::string& p2 = "", const std::string& p3 = "",
            const std::string& p4 = "", const std::string& p5 = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = from.Client().NomeInstancia();
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    m.Mensagem = mensagem;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Parametro4 = p4;
    m.Parametro5 = p5;
    from.Client().SendMessage(m);
  }
  // Sends one report action and waits for its "OK", the request's last reply.
  void Report(const std::string& acao, const std::string& relato, const std::string& p1 = "0") {
    SCOPED_TRACE(acao);
    Send(*terminal_, "apontamento", acao, relato, p1, "", "2.5.0");
    // The empty list means that no other "apontamento" reply came before operacao.processada. An
    // action that answers with more than this one message cannot go through Report.
    EXPECT_EQ(RepliesThrough("operacao.processada"), std::vector<std::string>{});
    const auto r = last_;
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->Tipo, "apontamento");
    EXPECT_EQ(r->IDOrigem, alias_ + "_serverjuv");
    EXPECT_EQ(r->Mensagem, "OK") << r->ToText();
  }
  // The next row of machine 1 the dashboard gets, with the given status.
  void ExpectRow(const std::string& status) {
    SCOPED_TRACE(status);
    // Rows with another status are passed over, since the dashboard may still hold earlier ones.
    // The type and action are tested first, so that only a machine list is decoded as a table.
    const auto row = dashboard_->TakeMatching([&](const ProtMsg& m) {
      return m.Tipo == "indicadores" && m.Acao == "vision.maquinas.result" &&
             Tabela(m.Mensagem).Get(0, "STATUS_PROCESSO").AsString() == status;
    });
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->Parametro1, "1");
    const MemTable t = Tabela(row->Mensagem);
    ASSERT_EQ(t.RowCount(), 1u);
    EXPECT_EQ(t.Get(0, "NOME_MAQUINA").AsString(), "Torno CNC");
  }
  int64_t Count(const std::string& sql) { return plant_.QueryValue(sql).AsInteger(); }
  // The terminal's replies (Tipo "apontamento") up to the first with `acao`,
  // which is kept in last_: what a request answers, in the order it came.
  std::vector<std::string> RepliesThrough(const std::string& acao) {
    std::vector<ProtMsg> earlier;
    // Everything up to the match is taken off the terminal's queue. If no match comes, last_ is
    // left empty, which is why callers test it before use.
    last_ = terminal_->TakeThrough([&](const ProtMsg& m) { return m.Acao == acao; }, &earlier);
    std::vector<std::string> out;
    // Messages of other types that arrived in between are left out, so the list holds only answers
    // to reports.
    for (const ProtMsg& m : earlier)
      if (m.Tipo == "apontamento") out.push_back(m.Acao);
    return out;
  }
  // Each RepliesThrough overwrites this, also the one inside Report, so a test copies it before
  // waiting for the next reply.
  std::optional<ProtMsg> last_;

  data::Connection plant_;
  // sap_ stays empty until a test needs the integration service and connects it.
  std::unique_ptr<Peer> terminal_, dashboard_, processamento_, sap_;
};

TEST_F(OperationThroughTheServer, AnOperationIsStartedCountedEndedAndTheSupervisorCalled) {
  Login();

  Send(*dashboard_, "apontamento.monitor", "registrar", Registros({{Value(), 1}}), "0", "", "PAINEL");
  // The watch has to be in place before the operation begins, or the dashboard would miss the
  // first row; the status push shows that it is.
  ASSERT_TRUE(dashboard_->TakeMatching([](const ProtMsg& m) { return m.Acao == "status.maquina"; }).has_value());

  Report("operacao.begin", kRelato);
  // While an operation runs it is one row in TAPONTA_ABERTO; closing it moves the work to
  // TCTRL_PH, where it is checked further down.
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO where COD_MAQUINA = 1 and COD_FUNCIONARIO = 1"), 1);
  ExpectRow("wsWorking");

  // The piece count closes and reopens: the machine goes on working.
  Report("apont.peca", std::string(kRelato) + ";10;2;4");
  ExpectRow("wsWorking");
  // A minute from now, as the terminal writes it.
  const std::string fim = FormatDateTime("yyyy-mm-dd'T'hh:nn:ss'.000Z'", Now() + 1.0 / 1440);
  // The end report is the same text with the last counts added: "1;1;1;1;False;1:1001:5;3;0;0".
  // The time goes apart, in Parametro1.
  Report("operacao.end", std::string(kRelato) + ";3;0;0", fim);
  ExpectRow("wsIdle");

  const MemTable ph = plant_.Query(
      "select COD_BARR, COD_FUNCIONARIO, QTDE_PECA_CONFORME from TCTRL_PH where COD_MAQUINA = 1 order by INICIO");
  // One operation leaves two rows, because the piece count closed the first stretch with 10 good
  // pieces and the end closed the reopened one with 3. Ordering by start puts the 10 first.
  ASSERT_EQ(ph.RowCount(), 2u);
  for (size_t r = 0; r < ph.RowCount(); ++r) {
    EXPECT_EQ(ph.Get(r, "COD_BARR").AsString(), "1001");
    EXPECT_EQ(ph.Get(r, "COD_FUNCIONARIO").AsInteger(), 1);
  }
  EXPECT_EQ(ph.Get(0, "QTDE_PECA_CONFORME").AsInteger(), 10);
  EXPECT_EQ(ph.Get(1, "QTDE_PECA_CONFORME").AsInteger(), 3);
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO"), 0);

  Send(*terminal_, "fatos.relevantes", "chamar.supervisor", "", "1", "1");
  const auto fato = processamento_->TakeMatching([](const ProtMsg& m) { return m.Tipo == "fatos.relevantes"; });
  ASSERT_TRUE(fato.has_value()) << Output();
  EXPECT_EQ(fato->Acao, "chamar.supervisor");
  EXPECT_EQ(fato->Parametro1 + "|" + fato->Parametro2, "1|1");
  // The event travels as text in the body, so it is read back into a record to check its fields
  // one by one.
  TFatoRelevante registro;
  registro.ImportaDeTexto(fato->Mensagem);
  EXPECT_EQ(registro.DESCRICAO, "Torno CNC - Ana - CHAMANDO SUPERVISOR!");
  EXPECT_EQ(registro.COD_MAQUINA, 1);
  EXPECT_EQ(registro.CONTROLE3, "1");

  // The dashboard watching machine 1 hears of the call.
  const auto aviso = dashboard_->TakeMatching([](const ProtMsg& m) { return m.Tipo == "fatos.relevantes"; });
  ASSERT_TRUE(aviso.has_value());
  EXPECT_EQ(aviso->Acao, "chamar.supervisor");
  EXPECT_EQ(aviso->Parametro1, "M44");
  const MemTable t = Tabela(aviso->Mensagem);
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "MENSAGEM").AsString(), "Torno CNC - Ana - CHAMANDO SUPERVISOR!");
  // The same CODIGO in both messages ties the dashboard's notice to the event the processing
  // service received.
  EXPECT_EQ(t.Get(0, "CODIGO").AsString(), registro.CODIGO);
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

TEST_F(OperationThroughTheServer, ASetupAndAStopAreStartedAndTheProcessFinished) {
  Login();
  // This request has two answers, the list and then operacao.processada, so it is sent without
  // Report.
  Send(*terminal_, "apontamento", "mparada.lista", kRelato);
  EXPECT_EQ(RepliesThrough("mparada.lista.result"), std::vector<std::string>{});
  const auto lista = last_;
  ASSERT_TRUE(lista.has_value());
  EXPECT_EQ(lista->Parametro2 + "|" + lista->Parametro3, "1|1");
  const MemTable motivos = Tabela(lista->Mensagem);
  // Of the three types set up, only 50 is offered: 1 is not marked as a stop reason, and the setup
  // type 9 is left out although it is marked.
  ASSERT_EQ(motivos.RowCount(), 1u);
  EXPECT_EQ(motivos.Get(0, "TIPO").AsString(), "Falta de material - (50)");
  // The closing reply must be taken too; left in the queue, it would be mistaken by the next
  // Report for its own.
  EXPECT_EQ(RepliesThrough("operacao.processada"), std::vector<std::string>{});
  ASSERT_TRUE(last_.has_value());

  Report("setup.begin", kRelato);
  // The report's fourth field is the type code, and kRelato has 1 there. The open row has 9 all
  // the same, so setup.begin chooses the setup type itself.
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO where COD_MAQUINA = 1 and COD_TP_MAQUINA = 9"), 1);

  // The stop closes the setup and becomes a relevant event.
  Report("mparada.begin", "1;1;1;50;False;1:1001:5");
  // Here the type does come from the report, whose fourth field is now 50.
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO where COD_MAQUINA = 1 and COD_TP_MAQUINA = 50"), 1);
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_MAQUINA = 1 and COD_TP_MAQUINA = 9"), 1);
  const auto fato = processamento_->TakeMatching([](const ProtMsg& m) { return m.Tipo == "fatos.relevantes"; });
  ASSERT_TRUE(fato.has_value());
  EXPECT_EQ(fato->Acao, "mparada.begin");

  // Finishing a process answers concluir.result before operacao.processada, which Report would
  // count as a failure, so both replies are taken by hand.
  Send(*terminal_, "apontamento", "operacao.terminate", std::string(kRelato) + ";4;1;0", "0", "", "2.5.0");
  EXPECT_EQ(RepliesThrough("concluir.result"), std::vector<std::string>{});
  const auto concluir = last_;
  ASSERT_TRUE(concluir.has_value());
  EXPECT_EQ(concluir->Parametro2 + "|" + concluir->Parametro3 + "|" + concluir->Mensagem, "1|1|OK");
  EXPECT_EQ(RepliesThrough("operacao.processada"), std::vector<std::string>{});
  const auto ok = last_;
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Mensagem, "OK") << ok->ToText();
  EXPECT_EQ(ok->Parametro3, "operacao.terminate");
  const auto ddo = processamento_->TakeMatching([](const ProtMsg& m) { return m.Acao == "ddo.recalcular"; });
  ASSERT_TRUE(ddo.has_value());
  // A finished process shows in three places: nothing is left open, it is in the list of finished
  // tasks, and its own row is marked.
  EXPECT_EQ(Count("select count(*) from TAPONTA_ABERTO"), 0);
  EXPECT_EQ(Count("select count(*) from TLISTA_TAREFA_FINALIZADOS where COD_PROCESSO = '1001'"), 1);
  EXPECT_EQ(Count("select count(*) from TPRO_PRO where CODIGO = '1001' and FINALIZADO = 1"), 1);

  // The integration service's error reaches the terminal in the server's name.
  sap_ = std::make_unique<Peer>(loop_, broker_.Port(), "Service.Dynamic." + alias_ + "_INTEGRACAOSAP", "SERVICO");
  sap_->DescribeWith(Describe);
  ASSERT_TRUE(test::ConnectAndRegister(sap_->Client(), broker_.Port()));
  ASSERT_TRUE(router_.WaitForClient(sap_->Client().NomeInstancia()));
  // The fourth parameter names the terminal the error is meant for. The server passes on the body
  // and the first three parameters.
  Send(*sap_, "apontamento", "erro.integracao.sap", "Ordem bloqueada", "E42", "1", "500;10", kTerminal);
  const auto erro = terminal_->TakeMatching([](const ProtMsg& m) { return m.Acao == "erro.integracao.sap"; });
  ASSERT_TRUE(erro.has_value());
  EXPECT_EQ(erro->IDOrigem, alias_ + "_serverjuv");
  EXPECT_EQ(erro->Parametro1 + "|" + erro->Parametro2 + "|" + erro->Parametro3 + "|" + erro->Mensagem,
            "E42|1|500;10|Ordem bloqueada");
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

// The stop table a terminal sends to justify stops.
std::string Paradas(int64_t codigo, TDateTime inicio, TDateTime fim) {
  MemTable t;
  for (const char* c : {"CODIGO", "COD_EMPRESA", "COD_MAQUINA", "COD_TP_SERVICO", "COD_FUNCIONARIO"})
    t.AddColumn(Column{c, FieldType::dtInt32});
  t.AddColumn(Column{"INICIO", FieldType::dtDateTime});
  t.AddColumn(Column{"FIM", FieldType::dtDateTime});
  // The values follow the order in which the columns were added. Company, machine, type 50 and
  // employee 1 are fixed; only the stop's code and times vary.
  t.AppendRow({Value(codigo), Value(int64_t{1}), Value(int64_t{1}), Value(int64_t{50}), Value(int64_t{1}),
               Value::FromDateTime(inicio), Value::FromDateTime(fim)});
  return VYNFDTransport::ConvertToString(t);
}

TEST_F(OperationThroughTheServer, StopsAreJustifiedAfterwards) {
  Login();
  // Connected before any report is sent, because the end and restart caused by the cut stop are
  // sent to this service and are checked there.
  sap_ = std::make_unique<Peer>(loop_, broker_.Port(), "Service.Dynamic." + alias_ + "_INTEGRACAOSAP", "SERVICO");
  sap_->DescribeWith(Describe);
  ASSERT_TRUE(test::ConnectAndRegister(sap_->Client(), broker_.Port()));
  ASSERT_TRUE(router_.WaitForClient(sap_->Client().NomeInstancia()));

  // A stop the sensor recorded without a reason gets one.
  plant_.Execute("insert into TCTRL_PH (COD_EMPRESA, CODIGO, COD_MAQUINA, COD_TP_MAQUINA, DATA, INICIO, DATA_FIM, FIM) "
                 "values (1, 9001, 1, -1, '2024-03-01', '2024-03-01 09:00', '2024-03-01', '2024-03-01 09:30')");
  // Built by hand because the test needs the request's ID, which this fixture's Send does not
  // return.
  ProtMsg m = ProtMsg::Create();
  m.IDOrigem = kTerminal;
  m.IDDestino = alias_ + "_serverjuv";
  m.Tipo = "apontamento";
  m.Acao = "mparada.registrar";
  m.Parametro2 = "1";
  // Code 9001 points at the row already recorded, so the times are left at zero. The later request
  // does the reverse: code 0 with real times, for a stop that has no row yet.
  m.Mensagem = Paradas(9001, 0, 0);
  terminal_->Client().SendMessage(m);
  const auto feito = terminal_->TakeMatching([](const ProtMsg& r) { return r.Acao == "mparada.registrar.result"; });
  ASSERT_TRUE(feito.has_value());
  EXPECT_EQ(feito->ID, m.ID);
  EXPECT_EQ(feito->Parametro2, "1");
  EXPECT_EQ(feito->Mensagem, "Done");
  const MemTable ph = plant_.Query("select COD_TP_MAQUINA, TP_MAQUINA, COD_FUNCIONARIO_JUS from TCTRL_PH where CODIGO = 9001");
  // The same row has changed from type -1 to 50, with the type's name and the employee who
  // justified it filled in.
  ASSERT_EQ(ph.RowCount(), 1u);
  EXPECT_EQ(ph.Get(0, "COD_TP_MAQUINA").AsInteger(), 50);
  EXPECT_EQ(ph.Get(0, "TP_MAQUINA").AsString(), "Falta de material");
  EXPECT_EQ(ph.Get(0, "COD_FUNCIONARIO_JUS").AsInteger(), 1);

  // A stop inside a running report is cut out of it.
  Report("operacao.begin", kRelato);
  const MemTable aberto0 = plant_.Query("select DATA, INICIO from TAPONTA_ABERTO");
  ASSERT_EQ(aberto0.RowCount(), 1u);
  // The table keeps day and time of day in two columns, so the date part of one and the time part
  // of the other are added to get the moment.
  const TDateTime inicio = DateOf(aberto0.Get(0, "DATA").AsDateTime()) + TimeOf(aberto0.Get(0, "INICIO").AsDateTime());
  // Times count in days, so 10.0 / 86400 is ten seconds: the stop runs from second 10 to second 20
  // of the report.
  const TDateTime de = inicio + 10.0 / 86400, ate = inicio + 20.0 / 86400;
  Send(*terminal_, "apontamento", "mparada.registrar.maquina", Paradas(0, de, ate), "1", "", "2.5.0");
  const auto fim = sap_->TakeMatching([](const ProtMsg& r) { return r.Acao == "operacao.end"; });
  ASSERT_TRUE(fim.has_value());
  // The running report ends where the stop starts and begins again where it ends, and the service
  // is told both moments.
  EXPECT_EQ(fim->Parametro1, DateToISO8601(de));
  const auto volta = sap_->TakeMatching([](const ProtMsg& r) { return r.Acao == "operacao.begin"; });
  ASSERT_TRUE(volta.has_value());
  EXPECT_EQ(volta->Parametro1, DateToISO8601(ate));
  // Two closed rows result: the stop itself, told apart from the earlier 9001, and the part of the
  // operation before it.
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_MAQUINA = 1 and COD_TP_MAQUINA = 50 and CODIGO <> 9001"), 1);
  EXPECT_EQ(Count("select count(*) from TCTRL_PH where COD_MAQUINA = 1 and COD_TP_MAQUINA = 1"), 1);
  const MemTable aberto = plant_.Query("select DATA, INICIO, COD_TP_MAQUINA from TAPONTA_ABERTO");
  ASSERT_EQ(aberto.RowCount(), 1u);
  EXPECT_EQ(aberto.Get(0, "COD_TP_MAQUINA").AsInteger(), 1);
  // The start is put together from two stored columns, so it is compared within two milliseconds
  // instead of exactly.
  EXPECT_NEAR(DateOf(aberto.Get(0, "DATA").AsDateTime()) + TimeOf(aberto.Get(0, "INICIO").AsDateTime()), ate,
              2.0 / 86400000);
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

}  // namespace
}  // namespace vyn
