// Plant dashboards end to end: the server started as the README starts it, a
// private broker, PostgreSQL with a plant of two machines, its layout and
// this week's figures, and the router stand-in; a dashboard registers, logs
// in, asks for the layout, its machines and the OEE figures, a planning
// client asks for figures, a recalculation and a reload.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "runtime/chave_semana.h"
#include "core/codepage.h"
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

namespace fs = std::filesystem;
using test::Eventually;
using test::Peer;

constexpr const char* kDashboard = "PLANTA_VYN_VISION_E2E1";
constexpr const char* kPlanner = "PLANEJAMENTO_E2E1";  // a planning screen of the suite

using test::Tabela;

// The one message of `acao` among `msgs`.
const ProtMsg* Com(const std::vector<ProtMsg>& msgs, const std::string& acao) {
  // A second match is reported as a failure but the scan goes on, so the last one is returned.
  // With no match the result is null, which is why callers test it in an if. The pointer reaches
  // into msgs, so that vector must not be reassigned while the result is in use.
  const ProtMsg* found = nullptr;
  for (const ProtMsg& m : msgs)
    if (m.Acao == acao) {
      EXPECT_EQ(found, nullptr) << "two " << acao;
      found = &m;
    }
  EXPECT_NE(found, nullptr) << "no " << acao;
  return found;
}

// One string per message keeps order, type, action and first parameter in a single comparison. A
// blank Parametro1 leaves a trailing space, so the expected text is "indicadores toee.atualizar "
// with the space.
std::vector<std::string> Acoes(const std::vector<ProtMsg>& msgs) {
  std::vector<std::string> out;
  for (const ProtMsg& m : msgs) out.push_back(m.Tipo + " " + m.Acao + " " + m.Parametro1);
  return out;
}

class DashboardsThroughTheServer : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    // Each test gets a database of its own, so one may drop a table without disturbing the next.
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "paineis");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    // Seeding comes before Launch, so the server finds the machines and figures in place from its
    // first read.
    Semear();
    // One handler at a time: each request is done before the next starts.
    const std::string pid = std::to_string(getpid());
    // The process id in the name and the alias keeps test processes running side by side apart.
    Prepare("vyn_paineis_srv_" + pid, "PAINEIS" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    // A fatal assertion inside a helper leaves only that helper, so SetUp has to look for it
    // before it launches anything.
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    dashboard_ = std::make_unique<Peer>(loop_, broker_.Port(), kDashboard, "VISION");
    planner_ = std::make_unique<Peer>(loop_, broker_.Port(), kPlanner, "PLANEJAMENTO");
    // This peer takes the address the server forwards recalculations to, so the test can read what
    // is sent there.
    processamento_ = std::make_unique<Peer>(loop_, broker_.Port(), alias_ + "_ProcessamentoServer", "SERVICO");
    for (Peer* p : {dashboard_.get(), planner_.get(), processamento_.get()}) {
      ASSERT_TRUE(test::ConnectAndRegister(p->Client(), broker_.Port()));
      // Registration is awaited on both sides: the client must have registered, and the router
      // must know its name before messages can be routed to it.
      ASSERT_TRUE(router_.WaitForClient(p->Client().NomeInstancia()));
    }
  }
  void TearDown() override {
    if (HasFailure()) std::cerr << "server output:\n" << Output();
    // The peers were built on loop_ and connected through broker_, so they go first, while both
    // still exist.
    dashboard_.reset();
    planner_.reset();
    processamento_.reset();
    Finish();
    fs::remove(ErrorFile());
  }

  // Two machines in one sector and the plant's and the lathe's figures of
  // this month, week and day.
  void Semear() {
    // The clock is read once, so the date parts and the week key belong to the same moment even if
    // midnight passes during seeding.
    const TDateTime agora = Now();
    const DateTimeParts d = DecodeDateTime(agora);
    const ChaveSemana s = ChaveSemanaDe(agora);
    // The week carries its own year, ANO_S, apart from the calendar year, since a week around New
    // Year can count to the other year.
    const data::Params hoje{{"ANO", d.year}, {"MES", d.month}, {"DIA", d.day}, {"ANO_S", s.Ano}, {"SEM", s.Semana}};
    for (const char* sql : {
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, SENSORIZADA, EXECUTA_VARIOS_SERVICOS, SEQUENCIA) "
             "values (1, 1, 'Torno CNC', 1, 0, 1), (1, 2, 'Solda MIG', 0, 1, 2)",
             "insert into TAP_SETOR (COD_EMPRESA, CODIGO, NOME) values (1, 1, 'Usinagem')",
             "insert into TAP_SETOR_MAQUINAS (COD_EMPRESA, COD_SETOR, COD_MAQUINA, POS_X, POS_Y) values "
             "(1, 1, 1, 10, 10), (1, 1, 2, 90, 10)",
         })
      plant_.Execute(sql);
    // TIPO_INDICADOR 1 is the month, 2 the week and 3 the day, with 0 in the date keys a period
    // does not use. Each OEE is the product of its three factors: 0.8 * 0.8 * 0.8 = 0.512, 0.9
    // cubed = 0.729, 0.7 cubed = 0.343. The values differ, so a test can tell from the number
    // which period it was given.
    plant_.Execute(
        "insert into TKPI (COD_EMPRESA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, DISPONIBILIDADE, PERFORMANCE, "
        "QUALIDADE, OEE) values (1, 1, :ANO, :MES, 0, 0, 0.8, 0.8, 0.8, 0.512), "
        "(1, 2, :ANO_S, :MES, :SEM, 0, 0.9, 0.9, 0.9, 0.729), (1, 3, :ANO, :MES, :SEM, :DIA, 0.7, 0.7, 0.7, 0.343)",
        hoje);
    // Only machine 1 has rows: week 0.9 * 0.8 * 1 = 0.72 and day 0.75 * 0.8 * 1 = 0.6. Machine 2
    // is left without any, which gives the tests the case of a machine with no figures.
    plant_.Execute(
        "insert into TOEE (COD_EMPRESA, COD_MAQUINA, TIPO_INDICADOR, ANO, MES, SEMANA, DIA, DISPONIBILIDADE, "
        "PERFORMANCE, QUALIDADE, OEE) values (1, 1, 2, :ANO_S, :MES, :SEM, 0, 0.9, 0.8, 1, 0.72), "
        "(1, 1, 3, :ANO, :MES, :SEM, :DIA, 0.75, 0.8, 1, 0.6)",
        hoje);
  }

  // The server process writes its error lines in a Log folder beside its executable, one file per
  // alias and day. It lies outside any folder of the test, so TearDown removes it by this same
  // path.
  fs::path ErrorFile() const {
    const std::string date = FormatDateTime("yyyymmdd", Now());
    return fs::path(VYN_SERVER_EXE).parent_path() / "Log" / ("TThreadMensagemVision" + alias_ + "_" + date + ".txt");
  }

  // The values of p go to Parametro1 to Parametro5 in order, and those past the fifth are dropped;
  // {"", "TV-E2E", "v1"} leaves Parametro1 blank. The ID made by Create stays unless one is given.
  // The message is returned as sent, so that a test can compare its ID with that of a forwarded
  // one.
  ProtMsg Send(Peer& from, const std::string& tipo, const std::string& acao, const std::vector<std::string>& p = {},
               const std::string& corpo = "", const std::string& id = "") {
    ProtMsg m = ProtMsg::Create();
    if (!id.empty()) m.ID = id;
    m.IDOrigem = from.Client().NomeInstancia();
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = tipo;
    m.Acao = acao;
    std::string* campos[] = {&m.Parametro1, &m.Parametro2, &m.Parametro3, &m.Parametro4, &m.Parametro5};
    for (size_t i = 0; i < p.size() && i < 5; ++i) *campos[i] = p[i];
    m.Mensagem = corpo;
    from.Client().SendMessage(m);
    return m;
  }

  void ExpectFromServer(const ProtMsg& m, const std::string& tipo, const std::string& acao) {
    EXPECT_EQ(m.IDOrigem, alias_ + "_serverjuv");
    EXPECT_EQ(m.Tipo, tipo);
    EXPECT_EQ(m.Acao, acao);
  }

  // The test's own connection, beside the server's: rows changed through it between two requests
  // show up in the next answer.
  data::Connection plant_;
  std::unique_ptr<Peer> dashboard_, planner_, processamento_;
};

TEST_F(DashboardsThroughTheServer, ADashboardRegistersLogsInAndGetsItsFigures) {
  // A blank Parametro1 means the dashboard has no code yet. It gets one, 1, in the body of the
  // answer, followed by a configuration that is still empty.
  Send(*dashboard_, "vision", "registrar", {"", "TV-E2E", "v1"});
  std::vector<ProtMsg> got = dashboard_->Take(2);
  ASSERT_EQ(got.size(), 2u);
  ExpectFromServer(got[0], "vision", "registrar.result");
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro2 + "|" + got[0].Parametro3 + "|" + got[0].Mensagem,
            "|TV-E2E|v1|1");
  ExpectFromServer(got[1], "vision", "configuracao");
  EXPECT_EQ(got[1].Parametro1 + "|" + got[1].Parametro2 + "|" + got[1].Parametro3 + "|" + got[1].Mensagem,
            "|TV-E2E|v1|");

  // Configuration 5 is tied to dashboard 1, the code handed out just above.
  plant_.Execute("insert into TCFG_VISION (COD_EMPRESA, CODIGO, DESCRICAO, TEMPO_ATUALIZACAO) values (1, 5, 'Linha', 20)");
  plant_.Execute("insert into TCFG_VISION_VISIONS (COD_EMPRESA, COD_VISION, COD_CFG_VISION) values (1, 1, 5)");
  // With its code in Parametro1 the dashboard is already known: only the configuration comes back,
  // and the counter in TGENERAT stays at 1 because no new code is drawn.
  Send(*dashboard_, "vision", "registrar", {"1", "TV-E2E", "v2"});
  got = dashboard_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  ExpectFromServer(got[0], "vision", "configuracao");
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro3, "1|v2");
  EXPECT_EQ(Tabela(got[0].Mensagem).Get(0, "DESCRICAO").AsString(), "Linha");
  EXPECT_EQ(plant_.QueryValue("select VALOR from TGENERAT where TABELA = 'TVISION'").AsInteger(), 1);

  // Logged in under this plant's name: the week and chart figures follow,
  // to the dashboards registered under the request's ID and Parametro1.
  std::string alias = alias_;
  // The name is sent in lower case to show that the plant is recognised whatever the case. The
  // cast to unsigned char matters because tolower is undefined for negative char values.
  std::transform(alias.begin(), alias.end(), alias.begin(), [](unsigned char c) { return std::tolower(c); });
  Send(*dashboard_, "vision", "autenticacao", {alias_, "", "", "", alias}, "sem senha", alias_);
  // The login answer and the two sets of figures have no fixed order here, so each is looked up by
  // its action.
  got = dashboard_->Take(3);
  ASSERT_EQ(got.size(), 3u);
  if (const ProtMsg* a = Com(got, "autenticacao.result")) {
    ExpectFromServer(*a, "vision", "autenticacao.result");
    EXPECT_EQ(a->Parametro1 + "|" + a->Parametro2 + "|" + a->Parametro3 + "|" + a->Mensagem, alias_ + "|True||");
  }
  if (const ProtMsg* k = Com(got, "tkpi.atualizar")) {
    ExpectFromServer(*k, "indicadores", "tkpi.atualizar");
    const MemTable semana = Tabela(k->Mensagem);
    ASSERT_EQ(semana.RowCount(), 1u);
    EXPECT_DOUBLE_EQ(semana.Get(0, "OEE").AsFloat(), 0.729);
  }
  if (const ProtMsg* g = Com(got, "grafico.result")) {
    ExpectFromServer(*g, "indicadores", "grafico.result");
    const MemTable grafico = Tabela(g->Mensagem);
    ASSERT_EQ(grafico.RowCount(), 3u);
    EXPECT_EQ(grafico.Get(0, "TIPO").AsString() + grafico.Get(1, "TIPO").AsString() + grafico.Get(2, "TIPO").AsString(),
              "MESSEMDIA");
    // The title of the week's row is week and year joined by a slash, both from the week key and
    // not from the calendar date.
    EXPECT_EQ(grafico.Get(1, "TITULO").AsString(), std::to_string(ChaveSemanaDe(Now()).Semana) + "/" +
                                                      std::to_string(ChaveSemanaDe(Now()).Ano));
  }

  Send(*dashboard_, "oee", "info", {"1", "x", "y"});
  got = dashboard_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  ExpectFromServer(got[0], "oee", "info.result");
  EXPECT_EQ(got[0].Parametro1, "1");
  EXPECT_EQ(got[0].Parametro2, TextoSemana(ChaveSemanaDe(Now())));
  EXPECT_EQ(got[0].Parametro3, FormatDateTime("dd/mm/yyyy", Now()));
  const MemTable oee = Tabela(got[0].Mensagem);
  // The lathe has a week row and a day row in TOEE and none for the month, hence two rows, the
  // week first.
  ASSERT_EQ(oee.RowCount(), 2u);
  EXPECT_EQ(oee.Get(0, "TIPO").AsString(), "SEM");
  EXPECT_DOUBLE_EQ(oee.Get(0, "OEE").AsFloat(), 0.72);
  EXPECT_EQ(oee.Get(1, "TIPO").AsString(), "DIA");
}

TEST_F(DashboardsThroughTheServer, ADashboardWatchesItsPlantAndThePlanningSideReachesIt) {
  Send(*dashboard_, "plantafabrica", "planta", {"", "a", "b", "DEV-1", alias_});
  // One answer for the plant and three messages for each of the two machines: 1 + 3 * 2 = 7.
  std::vector<ProtMsg> got = dashboard_->Take(7);
  ASSERT_EQ(got.size(), 7u);
  ExpectFromServer(got[0], "plantafabrica", "planta.result");
  EXPECT_EQ(got[0].Parametro2 + "|" + got[0].Parametro3, "a|b");
  EXPECT_EQ(Tabela(got[0].Parametro1).RowCount(), 2u);
  EXPECT_EQ(Tabela(got[0].Mensagem).Get(0, "NOME").AsString(), "Usinagem");
  // Machine i fills got[1 + 3i] to got[3 + 3i], so 1 to 3 and then 4 to 6. The code is read from
  // the first message of the group and must come back in its last, whichever machine is first.
  for (size_t i = 0; i < 2; ++i) {
    const std::string codigo = got[1 + 3 * i].Parametro1;
    EXPECT_EQ(Acoes({got.begin() + 1 + 3 * i, got.begin() + 4 + 3 * i}),
              (std::vector<std::string>{"indicadores vision.maquinas.result " + codigo,
                                        "indicadores vision.maquinas.tarefa.result ",
                                        "indicadores vision.maquinas.fim " + codigo}));
  }

  // Without a machine in Parametro1 all of them share one status table: one result, a task message
  // for each of the two machines and one end, 4 in all.
  Send(*dashboard_, "indicadores", "vision.maquinas", {"", "", "9"});
  got = dashboard_->Take(4);
  EXPECT_EQ(Acoes(got).size(), 4u);
  ASSERT_EQ(got.size(), 4u);
  ExpectFromServer(got[0], "indicadores", "vision.maquinas.result");
  EXPECT_EQ(Tabela(got[0].Parametro1).Get(0, "COD_MAQUINA").AsInteger(), 1);
  const MemTable status = Tabela(got[0].Mensagem);
  ASSERT_EQ(status.RowCount(), 2u);
  EXPECT_EQ(status.Get(0, "NOME_MAQUINA").AsString(), "Torno CNC");
  // The status shows the day's 0.6, not the week's 0.72.
  EXPECT_DOUBLE_EQ(status.Get(0, "OEE").AsFloat(), 0.6);
  EXPECT_EQ(status.Get(1, "APONT_SIMULT").AsInteger(), 1);
  EXPECT_EQ(got[1].Acao, "vision.maquinas.tarefa.result");
  EXPECT_EQ(got[2].Acao, "vision.maquinas.tarefa.result");
  EXPECT_EQ(got[3].Acao, "vision.maquinas.fim");
  EXPECT_EQ(got[3].Parametro1 + got[3].Mensagem, "");

  // Today's OEE of each watched machine, then the figures.
  Send(*planner_, "indicadores", "toee", {alias_}, "", alias_);
  got = dashboard_->Take(4);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(Acoes(got), (std::vector<std::string>{"indicadores toee.result 1", "indicadores toee.result 2",
                                                  "indicadores toee.atualizar ", "indicadores grafico.result "}));
  // Figures travel as text with a decimal comma. Machine 2 has no row for today and is sent as 0
  // rather than left out.
  EXPECT_EQ(got[0].Mensagem, "0,6");
  EXPECT_EQ(got[1].Mensagem, "0");

  ProtMsg pedido = Send(*planner_, "indicadores", "indicadores.recalcular", {"1", "dois", "3"}, "corpo");
  got = processamento_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  ExpectFromServer(got[0], "indicadores", "indicadores.recalcular");
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro2 + "|" + got[0].Parametro3 + "|" + got[0].Mensagem,
            "1|dois|3|corpo");
  // Parameters and body pass through unchanged, but the server sends a message of its own, with
  // its own origin and a new ID.
  EXPECT_NE(got[0].ID, pedido.ID);

  Send(*planner_, "vision", "recarregar.configuracao", {"", "", "", alias_});
  got = dashboard_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  ExpectFromServer(got[0], "vision", "programacao.fabrica");
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro2 + "|" + got[0].Parametro3 + "|" + got[0].Mensagem,
            "recarregar|||");
  // None of the planner's three requests is answered to the planner itself; their effects go to
  // the dashboard and the processing peer.
  EXPECT_TRUE(planner_->Take(0).empty());
}

TEST_F(DashboardsThroughTheServer, AnotherDatabaseStartsNoIndicatorsAndTheServerGoesOn) {
  // Parametro5 names a database that is not this plant's. The login is still answered with True,
  // but its figures are not started and an error line says so.
  Send(*dashboard_, "vision", "autenticacao", {"d1", "", "", "", "DBDatabases"}, "", alias_);
  // Without this table the registration fails after its first answer: registrar.result still goes
  // out, no configuration follows, and the failure lands in the error file.
  plant_.Execute("drop table TCFG_VISION_VISIONS");
  Send(*dashboard_, "vision", "registrar", {"", "TV-X", ""});
  // A machine that is not a number is answered with an empty table, not with an error line.
  Send(*dashboard_, "oee", "info", {"torno"});
  // Three requests: their answers, and their error lines, may come in any order.
  std::vector<ProtMsg> got = dashboard_->Take(3);
  ASSERT_EQ(got.size(), 3u);
  std::vector<std::string> acoes = Acoes(got);
  std::sort(acoes.begin(), acoes.end());
  EXPECT_EQ(acoes, (std::vector<std::string>{"oee info.result torno", "vision autenticacao.result d1",
                                             "vision registrar.result "}));
  if (const ProtMsg* a = Com(got, "autenticacao.result")) {
    EXPECT_EQ(a->Parametro2, "True");
  }
  if (const ProtMsg* i = Com(got, "info.result")) {
    EXPECT_EQ(Tabela(i->Mensagem).RowCount(), 0u);
  }
  std::vector<std::string> lines;
  ASSERT_TRUE(Eventually([&] {
    std::ifstream in(ErrorFile());
    lines.clear();
    // The server writes the file in code page 1252, while the literals here are UTF-8; without the
    // conversion the accented text would not be found.
    for (std::string l; std::getline(in, l);) lines.push_back(Cp1252ToUtf8(l));
    return lines.size() >= 2;
  })) << ErrorFile();
  // The wait above is content with two lines or more, so this check is what catches a third error.
  ASSERT_EQ(lines.size(), 2u);
  const auto logged = [&](const std::string& text) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(logged("] Bloco: autenticacao Execute Error : indicadores não iniciados"), 1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(logged("] Bloco: registrar Execute Error : "), 1) << ::testing::PrintToString(lines);
  // No figures went out for the other database.
  EXPECT_TRUE(dashboard_->Take(0).empty());
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

}  // namespace
}  // namespace vyn
