// The monitor's actions end to end: the server started as the README starts
// it, a private broker, PostgreSQL with a plant of two machines and the
// router stand-in, and a terminal and a dashboard that register, ask and
// stop.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/event_loop.h"
#include "core/regional.h"
#include "core/thread_pool.h"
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
using test::Peer;

constexpr const char* kTerminal = "VYNCONNECT_E2E1";
constexpr const char* kDashboard = "PLANTA_VYN_VISION_E2E1";

using test::Tabela;

// A body as terminals send it: employee and machine codes, NULL for none.
std::string Registros(std::vector<MemTable::Row> linhas) {
  MemTable t;
  t.AddColumn(Column{"COD_FUNCIONARIO", FieldType::dtInt32});
  t.AddColumn(Column{"COD_MAQUINA", FieldType::dtInt32});
  // The parameter is the function's own copy, so its rows can be moved out without touching the
  // caller's. A default Value() in a row is the NULL.
  for (MemTable::Row& r : linhas) t.AppendRow(std::move(r));
  return VYNFDTransport::ConvertToString(t);
}

// Each test gets a fresh database, its own server process and two connected clients. The tests
// send through the clients, read the pushes and replies that come back, and use a direct database
// connection to see what the server stored.
class MonitorThroughTheServer : public test::ServerProcessTest {
 protected:
  void SetUp() override {
    const std::string plantDb = test::FreshDatabase(test::SharedCluster(), "monitor");
    plant_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), plantDb));
    test::LoadFixture(plant_, "monitor_cases.sql");
    // One handler at a time: the requests of one peer are handled in the
    // order sent, so a "stop" is done before what follows it.
    const std::string pid = std::to_string(getpid());
    // The process id in the names keeps test programs running at the same time on one machine from
    // meeting under the same names.
    Prepare("vyn_monitor_srv_" + pid, "MONITOR" + pid, plantDb, "\n[Servidor]\nMaxHandlers=1\n");
    // A fatal assertion inside Prepare returns from Prepare only, so SetUp has to look for the
    // failure itself before it launches anything.
    if (HasFatalFailure()) return;
    Launch();
    ASSERT_TRUE(WaitServing(alias_ + "_serverjuv")) << Output();
    terminal_ = std::make_unique<Peer>(loop_, broker_.Port(), kTerminal, "TERMINAL");
    dashboard_ = std::make_unique<Peer>(loop_, broker_.Port(), kDashboard, "VISION");
    for (Peer* p : {terminal_.get(), dashboard_.get()}) {
      p->Ignore("apontamento.funcionario");  // the re-login requests of a terminal without a session
      ASSERT_TRUE(test::ConnectAndRegister(p->Client(), broker_.Port()));
      ASSERT_TRUE(router_.WaitForClient(p->Client().NomeInstancia()));
    }
  }
  // This runs even when SetUp stopped half way, and resetting an empty pointer does nothing. The
  // error file goes last, once the server has been finished; removing a file that was never
  // written is no error.
  void TearDown() override {
    terminal_.reset();
    dashboard_.reset();
    Finish();
    fs::remove(ErrorFile());
  }

  // Handler error files go to the Log folder beside the executable.
  fs::path ErrorFile() const {
    const std::string date = FormatDateTime("yyyymmdd", Now());
    return fs::path(VYN_SERVER_EXE).parent_path() / "Log" / ("TThreadMensagemConnectMonitor" + alias_ + "_" + date + ".txt");
  }

  // Sends one monitor request in the peer's own name and returns the message as sent, so that a
  // test can compare its ID with the reply's.
  ProtMsg Send(Peer& from, const std::string& acao, const std::string& p1 = "", const std::string& p2 = "",
               const std::string& p3 = "", const std::string& corpo = "") {
    ProtMsg m = ProtMsg::Create();
    m.IDOrigem = from.Client().NomeInstancia();
    m.IDDestino = alias_ + "_serverjuv";
    m.Tipo = "apontamento.monitor";
    m.Acao = acao;
    m.Parametro1 = p1;
    m.Parametro2 = p2;
    m.Parametro3 = p3;
    m.Mensagem = corpo;
    from.Client().SendMessage(m);
    return m;
  }

  // One push is a pair in fixed order: status.info.result first, then status.maquina, both for the
  // same machine. The size is asserted first because the rest indexes both entries.
  static void ExpectStatus(const std::vector<ProtMsg>& got, const std::string& maquina, const std::string& kpi,
                           const std::string& fila, const std::string& horas) {
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Tipo, "apontamento.maquina");
    EXPECT_EQ(got[0].Acao, "status.info.result");
    EXPECT_EQ(got[0].Parametro1, maquina);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves what
    // follows the "#" open.
    EXPECT_EQ(got[0].Parametro2.rfind("wsIdle#", 0), 0u) << got[0].Parametro2;
    EXPECT_EQ(Tabela(got[0].Parametro3).RowCount(), 1u);
    EXPECT_EQ(got[1].Tipo, "maquina");
    EXPECT_EQ(got[1].Acao, "status.maquina");
    EXPECT_EQ(got[1].Parametro1, maquina);
    EXPECT_EQ(got[1].Parametro2, kpi);
    EXPECT_EQ(got[1].Parametro3, fila);
    EXPECT_EQ(got[1].Mensagem, horas);
  }

  // Goes straight to the plant's database, past the server, to load the cases and to read back
  // what the server wrote.
  data::Connection plant_;
  std::unique_ptr<Peer> terminal_, dashboard_;
};

TEST_F(MonitorThroughTheServer, RegistrationsPushTheWatchedMachinesStatus) {
  // Employee 7 sends the request in Parametro1, while the body names employee 5 and machine 1; the
  // push is therefore about machine 1.
  Send(*terminal_, "registrar", "7", "", "TAB-1", Registros({{5, 1}}));
  ExpectStatus(terminal_->Take(2), "1", "smGargalo", "2", "1,75");

  Send(*terminal_, "registrar.funcionario", "5", "", "TAB-1", Registros({{Value(), 2}}));
  ExpectStatus(terminal_->Take(2), "2", "smPrevisaoOciosidade", "0", "0");

  // Each watch is recorded in the plant's database under the plant's alias.
  const MemTable rows = plant_.Query(
      "select FUNCIONARIO_CODIGO, MONITOR_CODIGO, MONITOR_TIPO from TMONITORAMENTO where HOLDING = :H"
      " order by FUNCIONARIO_CODIGO",
      {{"H", alias_}});
  // Sorted by employee, the second registration comes first. Both rows hold MONITOR_CODIGO 5: the
  // request from 7 named 5 in its body, and the request from 5 left the body's employee NULL, so
  // the sender's own code is recorded.
  ASSERT_EQ(rows.RowCount(), 2u);
  EXPECT_EQ(rows.Get(0, "FUNCIONARIO_CODIGO").AsInteger(), 5);
  EXPECT_EQ(rows.Get(0, "MONITOR_CODIGO").AsInteger(), 5);
  EXPECT_EQ(rows.Get(1, "FUNCIONARIO_CODIGO").AsInteger(), 7);
  EXPECT_EQ(rows.Get(1, "MONITOR_CODIGO").AsInteger(), 5);
}

TEST_F(MonitorThroughTheServer, TheAttachmentListsAnswerTheRequester) {
  const ProtMsg instrucao = Send(*terminal_, "instrucao.lista", "2002", "x", "y");
  std::vector<ProtMsg> got = terminal_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  // The answer is a new message with its own ID, not the request sent back. It repeats the first
  // two parameters, but the "y" sent in the third comes back empty.
  EXPECT_NE(got[0].ID, instrucao.ID);
  EXPECT_EQ(got[0].IDOrigem, alias_ + "_serverjuv");
  EXPECT_EQ(got[0].Tipo, "apontamento.monitor");
  EXPECT_EQ(got[0].Acao, "instrucao.lista.result");
  EXPECT_EQ(got[0].Parametro1, "2002");
  EXPECT_EQ(got[0].Parametro2, "x");
  EXPECT_EQ(got[0].Parametro3, "");
  EXPECT_EQ(Tabela(got[0].Mensagem).RowCount(), 2u);

  Send(*terminal_, "desenho.lista", "1", "600", "1");
  got = terminal_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "desenho.lista.result");
  // Unlike the instruction list, this reply repeats all three parameters.
  EXPECT_EQ(got[0].Parametro1 + "|" + got[0].Parametro2 + "|" + got[0].Parametro3, "1|600|1");
  const MemTable desenhos = Tabela(got[0].Mensagem);
  ASSERT_EQ(desenhos.RowCount(), 2u);
  EXPECT_EQ(desenhos.Get(0, "NOME_ARQUIVO").AsString(), "eixo-original.dwg");
  EXPECT_EQ(desenhos.Get(1, "NOME_ARQUIVO").AsString(), "eixo-copiado.dwg");
}

TEST_F(MonitorThroughTheServer, ADashboardGetsTheRowsOfItsMachinesUntilItStops) {
  // Two watched machines give two pushes of two messages each, hence the four taken below.
  Send(*dashboard_, "registrar", "0", "", "PAINEL", Registros({{Value(), 1}, {Value(), 2}}));
  std::vector<ProtMsg> pushes = dashboard_->Take(4);
  ASSERT_EQ(pushes.size(), 4u);
  // Each push leaves whole, in order; the two pushes may cross.
  for (const ProtMsg& m : pushes) EXPECT_TRUE(m.Acao == "status.info.result" || m.Acao == "status.maquina") << m.Acao;

  Send(*dashboard_, "programacao.fabrica");
  const std::vector<ProtMsg> rows = dashboard_->Take(6);
  std::vector<std::string> seen;
  for (const ProtMsg& m : rows) seen.push_back(m.Tipo + " " + m.Acao + " " + m.Parametro1);
  // Each machine gives a block of three: its row, its tasks, and the end mark. The tasks message
  // has an empty Parametro1, which leaves the trailing space in the expected text. The blocks come
  // whole and in machine order, so rows[0] and rows[3] are the two machine rows.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "indicadores vision.maquinas.result 1", "indicadores vision.maquinas.tarefa.result ",
                      "indicadores vision.maquinas.fim 1", "indicadores vision.maquinas.result 2",
                      "indicadores vision.maquinas.tarefa.result ", "indicadores vision.maquinas.fim 2"}));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(Tabela(rows[0].Mensagem).Get(0, "NOME_MAQUINA").AsString(), "Torno CNC");
  EXPECT_EQ(Tabela(rows[3].Mensagem).Get(0, "NOME_MAQUINA").AsString(), "Centro de Usinagem");

  // "stop" answers nothing; what the dashboard asks after it finds no
  // machine. The drawing list, asked last, marks the end.
  Send(*dashboard_, "stop");
  Send(*dashboard_, "programacao.fabrica");
  // With one handler, rows from the second programacao.fabrica would arrive ahead of this reply.
  // Getting the drawing list as the very next message shows that the watch was gone.
  Send(*dashboard_, "desenho.lista", "1", "500", "1");
  const std::vector<ProtMsg> after = dashboard_->Take(1);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Acao, "desenho.lista.result");
}

TEST_F(MonitorThroughTheServer, BadInputIsLoggedAndTheServerGoesOn) {
  // Two different failures: a body that is no table, then a good body with an employee code that
  // is no number. The valid request after them shows that the server still answers, and that
  // neither failure sent the terminal a reply.
  Send(*terminal_, "registrar", "7", "", "TAB-1", "isto não é uma tabela");
  Send(*terminal_, "registrar", "sete", "", "TAB-1", Registros({{5, 1}}));
  Send(*terminal_, "desenho.lista", "1", "500", "1");
  const std::vector<ProtMsg> got = terminal_->Take(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Acao, "desenho.lista.result");
  std::vector<std::string> lines;
  // Another process writes the file, so it is read again from the start until both lines are
  // there. Clearing the vector each time keeps lines of an earlier try from being counted twice.
  ASSERT_TRUE(Eventually([&] {
    std::ifstream in(ErrorFile());
    lines.clear();
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines.size() >= 2;
  })) << ErrorFile();
  // The wait ends at two lines or more; this rejects a third and makes the indexing below valid.
  ASSERT_EQ(lines.size(), 2u);
  // The two requests are served by separate handlers: their lines come in
  // either order.
  if (lines[0].find("] Bloco: 4 ") != std::string::npos) std::swap(lines[0], lines[1]);
  // The text before the bracket is left unchecked; the block number tells which of the two steps
  // failed.
  EXPECT_NE(lines[0].find("] Bloco: 3 Execute Error : "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] Bloco: 4 Execute Error : "), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("'sete' is not a valid integer value"), std::string::npos) << lines[1];
  ASSERT_TRUE(ServerRunning()) << "the server ended";
}

}  // namespace
}  // namespace vyn
