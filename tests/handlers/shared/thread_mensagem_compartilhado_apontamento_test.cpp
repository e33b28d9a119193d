// The report and lookup routines single handlers share, on PostgreSQL:
// opening a whole record's reports, open-report and badge lookups, the
// alert-app users of an event, the temporary folder, and registering a
// watcher through the real broker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "handlers/shared/plant_database.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "runtime/bl_funcoes_db.h"
#include "runtime/controle.h"
#include "runtime/juv_objects.h"
#include "runtime/thread_mensagem_base.h"
#include "support/client_helpers.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using TMC = ThreadMensagemCompartilhado;

// Seeds employees, machines and processes, then gives the report logic a different clock from the
// shared routines, so a test can tell from a stored start which clock it was taken from.
class ReportRoutines : public test::PlantDatabase {
 protected:
  void SetUp() override {
    PlantDatabase::SetUp();
    // Each test has a new database, so report numbers must start afresh too: the failed-insert
    // test counts on its openings drawing 1, 2 and 3.
    UBLFuncoes::EsquecerIncrementos();
    // Three badge cases: one in company 1, one that exists under company 2, and one in company 1
    // with a null badge.
    Run("insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, NOME) values (1, 25, 'F025', 'José'), "
        "(2, 26, 'OUTRA', 'Ana'), (1, 27, null, 'Sem crachá')");
    // Both machines are of type 3 and differ in INFORMAR_TP_SERVICO, which decides whether a
    // report takes the machine's type or the one the operator sent.
    Run("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, COD_TP_MAQUINA, INFORMAR_TP_SERVICO) values "
        "(1, 7, 'Torno CNC 7', 3, 0), (1, 8, 'Centro 8', 3, 1)");
    Run("insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS) values (1, 'OP1', 1), (1, 'OP2', 2)");
    // The process id keeps test processes running at the same time out of each other's folder.
    folder_ = fs::temp_directory_path() / ("vyn_rotinas_" + std::to_string(getpid()));
    ThreadMensagemBase::SetErrorFolder(folder_.string());
    // The report logic's own clock differs, so a start taken from it shows.
    BLApontamento::SetClock([] { return EncodeDateTime(2001, 1, 1, 1, 1, 1, 0); });
  }
  // The clock and the error folder are set through static functions and would otherwise carry over
  // into later tests. Removing the folder is harmless if nothing was written, since remove_all
  // accepts a missing path.
  void TearDown() override {
    BLApontamento::SetClock(nullptr);
    ThreadMensagemBase::SetErrorFolder("");
    fs::remove_all(folder_);
    PlantDatabase::TearDown();
  }

  // Builds the record a terminal would send: employee 25, the given machine and type, and one
  // entry per process in the order given. The 2.5 is the quantity the tests find again in QTDE.
  static JUVObjects::Apontamento Registro(int maquina, int tipo, const std::vector<std::string>& processos) {
    JUVObjects::Apontamento a;
    a.FuncionarioCodigo = 25;
    a.MaquinaCodigo = maquina;
    a.MaquinaTipo = tipo;
    for (const std::string& p : processos) a.Processos().emplace_back(1, p, 2.5, 0, 0, 0, 0, 0);
    return a;
  }
  // Ordering by CODIGO, the number drawn at each insert, makes the row order the order of opening.
  MemTable Abertos() {
    return conn_.Query(
        "select COD_BARR, COD_MAQUINA, COD_TP_MAQUINA, QTDE, DATA, INICIO, CAMPO_ADICIONAL_2,"
        " VERSAO_APONT_ABERTURA, CONNECT_ORIGEM from TAPONTA_ABERTO order by CODIGO");
  }

  fs::path folder_;
};

// The processes are passed as OP2, OP1 so that sorting by name would be noticed. The start is
// split on storage: 2024-03-05 09:45:30 becomes DATA at midnight of that day and INICIO holding
// the time alone.
TEST_F(ReportRoutines, AGroupOpensOneReportPerProcessInOrderAtTheGivenStart) {
  const BLApontamento::CamposAdc campos{"", "lote 9", "", "", ""};
  const TDateTime inicio = EncodeDateTime(2024, 3, 5, 9, 45, 30, 0);
  // An empty result means that no insert failed; otherwise the text names the failures.
  EXPECT_EQ(TMC::ApontamentoGrupoAbrir(conn_, nullptr, Registro(7, 5, {"OP2", "OP1"}),
                                       EOrigemApontamento::oaListaTarefa, campos, "2.1", inicio),
            "");
  const MemTable t = Abertos();
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "COD_BARR"), Value("OP2"));
  EXPECT_EQ(t.Get(1, "COD_BARR"), Value("OP1"));
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(t.Get(r, "COD_MAQUINA"), Value(int64_t{7}));
    EXPECT_EQ(t.Get(r, "COD_TP_MAQUINA"), Value(int64_t{3}));  // the machine does not ask: its own type
    EXPECT_EQ(t.Get(r, "QTDE"), Value(2.5));
    EXPECT_EQ(t.Get(r, "DATA"), test::At(2024, 3, 5, 0, 0));
    EXPECT_EQ(t.Get(r, "INICIO"), Value::FromDateTime(EncodeTime(9, 45, 30)));
    EXPECT_EQ(t.Get(r, "CAMPO_ADICIONAL_2"), Value("lote 9"));
    EXPECT_EQ(t.Get(r, "VERSAO_APONT_ABERTURA"), Value("2.1"));
    EXPECT_EQ(t.Get(r, "CONNECT_ORIGEM"), Value(int64_t{1}));
  }
}

// A start of 0 must resolve to 2024-03-05 15:00 from the shared clock; the report logic's own
// clock would have stored 2001-01-01 01:01:01. Machine 8 has INFORMAR_TP_SERVICO 1, so the sent
// type 5 replaces its own type 3.
TEST_F(ReportRoutines, AStartOfZeroIsNowAndAnAskingMachineTakesTheOperatorsType) {
  EXPECT_EQ(
      TMC::ApontamentoGrupoAbrir(conn_, nullptr, Registro(8, 5, {"OP1"}), EOrigemApontamento::oaNormal, {}, "", 0), "");
  const MemTable t = Abertos();
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "COD_TP_MAQUINA"), Value(int64_t{5}));
  EXPECT_EQ(t.Get(0, "DATA"), test::At(2024, 3, 5, 0, 0));  // now_ of the shared routines
  EXPECT_EQ(t.Get(0, "INICIO"), Value::FromDateTime(EncodeTime(15, 0, 0)));
}

// No processes is not an error: the result is empty, as on success, and no row is written.
TEST_F(ReportRoutines, AnEmptyRecordOpensNothing) {
  EXPECT_EQ(TMC::ApontamentoGrupoAbrir(conn_, nullptr, Registro(7, 5, {}), EOrigemApontamento::oaNormal, {}, "", 0),
            "");
  EXPECT_EQ(Abertos().RowCount(), 0u);
}

// One failure does not stop the group. The three processes draw 1, 2 and 3; 1 and 3 collide with
// the seeded rows, so both OP1 openings fail and OP2 is stored as 2. The messages are joined by a
// line break, with none after the last.
TEST_F(ReportRoutines, EveryFailedInsertIsNamedSoTheTerminalIsNotToldOk) {
  // The numbers the first and third openings draw are taken already.
  Run("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_BARR) values "
      "(1, 1, 0, 'X'), (1, 3, 0, 'Y')");
  EXPECT_EQ(TMC::ApontamentoGrupoAbrir(conn_, nullptr, Registro(7, 5, {"OP1", "OP2", "OP1"}),
                                       EOrigemApontamento::oaNormal, {}, "", 0),
            "Erro ao inserir um registro na TAPONTA_ABERTO: processo OP1\r\n"
            "Erro ao inserir um registro na TAPONTA_ABERTO: processo OP1");
  // Leaves out the seeded rows 1 and 3. Including numbers above 3 would reveal a failed opening
  // that had been stored again under a new number.
  const MemTable t = conn_.Query("select COD_BARR from TAPONTA_ABERTO where CODIGO > 3 or CODIGO = 2");
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "COD_BARR"), Value("OP2"));
}

// The row belongs to company 4, yet it counts. The process code must match whole and with the same
// case, so neither "op9" nor the prefix "OP" finds it.
TEST_F(ReportRoutines, AnOpenReportOfAnyCompanyCounts) {
  EXPECT_FALSE(TMC::ApontamentoAberto(conn_, "OP9"));
  Run("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, COD_BARR) values (4, 1, 0, 'OP9')");
  EXPECT_TRUE(TMC::ApontamentoAberto(conn_, "OP9"));
  EXPECT_FALSE(TMC::ApontamentoAberto(conn_, "op9"));
  EXPECT_FALSE(TMC::ApontamentoAberto(conn_, "OP"));
}

// A missing employee, a null badge and a badge of another company all give the same empty text, so
// a caller can't tell these cases apart.
TEST_F(ReportRoutines, TheBadgeIsCompanyOnesAndEmptyWhenMissing) {
  EXPECT_EQ(TMC::GetFuncionarioIdentificacao(conn_, 25), "F025");
  EXPECT_EQ(TMC::GetFuncionarioIdentificacao(conn_, 26), "");  // another company's
  EXPECT_EQ(TMC::GetFuncionarioIdentificacao(conn_, 27), "");  // no badge
  EXPECT_EQ(TMC::GetFuncionarioIdentificacao(conn_, 99), "");
}

// In the cases here, events 1, 5, 10 and 11 map to 100 plus ten times the number, as 5 gives 150,
// while 60, 70, 80, 90 and 100 map to themselves. The others, such as 12, 65 and 110, give 0.
TEST(ReportRoutinesRights, EachEventAsksForItsRight) {
  const struct {
    int fato, acao;
  } cases[] = {{1, 110}, {5, 150}, {10, 200}, {11, 210}, {12, 0},    {0, 0},  {-5, 0},
               {60, 60}, {70, 70}, {80, 80},  {90, 90},  {100, 100}, {65, 0}, {110, 0}};
  for (const auto& c : cases) EXPECT_EQ(TMC::AcaoDoFatoRelevante(c.fato), c.acao) << c.fato;
}

// Adds users who differ in the date they were last seen, in rights and in company, to test who
// receives an alert.
class AlertUsers : public ReportRoutines {
 protected:
  // With the clock at 2024-03-05 15:00 the 40-day bound is 2024-01-25 15:00: bia is one minute
  // inside it and caio a day outside. Users 1 and 6 share the name ana, so that repeated names are
  // covered.
  void SetUp() override {
    ReportRoutines::SetUp();
    // now_ is 2024-03-05 15:00.
    Run("insert into CSENHA (COD_EMPRESA, CODIGO, NOME, VYN_ALERT_DT_ATUALIZACAO) values "
        "(1, 1, 'ana', '2024-03-05 08:00'), (1, 2, 'bia', '2024-01-25 15:01'), (1, 3, 'caio', '2024-01-24 15:00'), "
        "(1, 4, 'davi', null), (2, 5, 'eva', '2024-03-05 08:00'), (1, 6, 'ana', '2024-03-04 08:00')");
    // Rights in module 'FAB': every user has 150, 210, 60 and 0.
    for (int usuario : {1, 2, 3, 4, 6})
      for (int acao : {150, 210, 60, 0})
        Run("insert into CNIVEIS_MODULOS (COD_EMPRESA, COD_USUARIO, COD_MODULO, ACAO) values (1, :U, 'FAB', :A)",
            {{"U", usuario}, {"A", acao}});
    // Eva was seen recently and holds right 150, but in company 2, so her absence from the results
    // shows that the company counts.
    Run("insert into CNIVEIS_MODULOS (COD_EMPRESA, COD_USUARIO, COD_MODULO, ACAO) values "
        "(1, 1, 'OUTRO', 70), (2, 5, 'FAB', 150)");
  }
  // Sorts the names so that the tests don't depend on the order of the result, but keeps
  // duplicates, so a name returned twice would fail the comparisons.
  std::vector<std::string> Nomes(const std::string& modulo, int fato) {
    std::vector<std::string> nomes;
    for (const RAlertUserInfo& u : TMC::GetUsuariosAlert(conn_, modulo, fato, "PLANTA1")) nomes.push_back(u.UsuarioJUV);
    std::sort(nomes.begin(), nomes.end());
    return nomes;
  }
};

TEST_F(AlertUsers, EachEventReachesTheUsersWithItsRightSeenInTheLast40Days) {
  const std::vector<std::string> recentes{"ana", "bia"};  // caio reported 41 days ago, davi never
  // These events ask for rights 150, 210, 60 and 0. Right 0 is matched against the seeded rows
  // with ACAO 0, like any other.
  for (int fato : {5, 11, 60, 12}) EXPECT_EQ(Nomes("FAB", fato), recentes) << fato;
  EXPECT_TRUE(Nomes("FAB", 4).empty());   // right 140: nobody
  EXPECT_TRUE(Nomes("FAB", 70).empty());  // only in another module
  EXPECT_EQ(Nomes("OUTRO", 70), std::vector<std::string>{"ana"});
  EXPECT_TRUE(Nomes("NADA", 5).empty());
}

// Moves the clock instead of the data: the bound is now_ minus 40 days, to the minute, and a date
// equal to it is already out.
TEST_F(AlertUsers, TheWindowFollowsTheServersClock) {
  now_ = EncodeDateTime(2024, 3, 6, 15, 2, 0, 0);  // bia is now 41 days out
  EXPECT_EQ(Nomes("FAB", 5), std::vector<std::string>{"ana"});
  now_ = EncodeDateTime(2024, 3, 4, 15, 0, 0, 0);  // caio exactly 40 days out: not later than the bound
  EXPECT_EQ(Nomes("FAB", 5), (std::vector<std::string>{"ana", "bia"}));
  now_ = EncodeDateTime(2024, 3, 4, 14, 59, 0, 0);  // caio is back within 40 days
  EXPECT_EQ(Nomes("FAB", 5), (std::vector<std::string>{"ana", "bia", "caio"}));
}

TEST_F(AlertUsers, EachNameBecomesOneAlertAppUserOfTheCompany) {
  const TArrayAlertUserInfo usuarios = TMC::GetUsuariosAlert(conn_, "OUTRO", 70, "PLANTA1");
  ASSERT_EQ(usuarios.size(), 1u);  // the name appears once though two users carry it
  // The user id is made of "vynalert_", the holding and the name, joined by underscores.
  EXPECT_EQ(usuarios[0], (RAlertUserInfo{"vynalert_PLANTA1_ana", "PLANTA1", "", "ana"}));
  // Three seeded users qualify here, 1, 2 and 6, but the two named ana become one entry, leaving
  // two.
  EXPECT_EQ(TMC::GetUsuariosAlert(conn_, "FAB", 5, "PLANTA1").size(), 2u);
}

// The folder is given with and without its final slash, and both must yield exactly one.
TEST(ReportRoutinesTemp, TheTemporaryFolderEndsWithASlash) {
  const char* antes = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer getenv returned; from here on that pointer
  // serves just to tell an unset variable from an empty one.
  const std::string guardado = antes ? antes : "";
  setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(TMC::GetTempDir(), "/var/tmp/");
  setenv("TMPDIR", "/var/tmp/", 1);
  EXPECT_EQ(TMC::GetTempDir(), "/var/tmp/");
  // Restores the environment for later tests. The checks above are EXPECT, not ASSERT, so a
  // failure still reaches this point.
  if (antes)
    setenv("TMPDIR", guardado.c_str(), 1);
  else
    unsetenv("TMPDIR");
}

// A watcher registered directly: a new entry is told "lista", a known one is not.
TEST(ReportRoutinesWatch, ANewWatcherGetsTheListMessageAndTheResultIsAlwaysFalse) {
  // The broker, the loop and the pool are declared before the client, which uses them, so they
  // outlive it even if an ASSERT leaves the test early.
  test::MosquittoBroker broker;
  EventLoop loop;
  loop.Start();
  ThreadPool sends{1, "watch-send"};  // one worker: the sends leave in order
  ClientProtocol::Options o;
  o.port = broker.Port();
  o.sendPool = &sends;
  test::NoPings(o);
  auto client = std::make_unique<ClientProtocol>(loop, o);
  const std::string holding = "PLANTA_W" + std::to_string(getpid());
  test::AsPlantServer(*client, holding);
  ASSERT_TRUE(test::ConnectAndRegister(*client, broker.Port()));
  test::MqttSpy spy{broker.Port(), "spy-watch"};
  // Subscribed before the calls below, since a broker hands ordinary messages just to
  // subscriptions already in place.
  spy.Subscribe("/MSG/" + client->SessionID() + "/#");
  // A dashboard: its entry stays in memory only (the holding has no
  // connection definition, so recording it would throw).
  const std::string user = "P1_VYNVision_7";
  client->AdicionarRota(test::DirectRoute(user));
  // Never opened: registering a dashboard user has to work without a query on it.
  data::Connection semUso;

  // The same registration twice: the first adds the entry and sends "lista", the second finds it
  // and sends nothing. The result is false both times, so it does not tell a new watcher from a
  // known one.
  EXPECT_FALSE(TMC::AtualizarMaquinaMonitorada(semUso, *client, user, "ignorada", "D9", 12, 7));
  EXPECT_FALSE(TMC::AtualizarMaquinaMonitorada(semUso, *client, user, "ignorada", "D9", 12, 7));
  // An end marker. As the sends leave in order, its arrival means that whatever the two calls sent
  // has arrived before it, and no fixed wait is needed.
  TMC::SendMessage(*client, user, "teste", "fim", "", "", "", "");

  std::vector<ProtMsg> recebidas;
  // Each try rebuilds the list from all the messages seen so far, hence the clear. The
  // "sys.router" messages are skipped because they are not sent by the calls under test.
  ASSERT_TRUE(test::Eventually([&] {
    recebidas.clear();
    for (const test::SpyMessage& m : spy.Messages()) {
      const ProtMsg msg = ProtMsg::Parse(m.payload);
      if (msg.Tipo != "sys.router") recebidas.push_back(msg);
    }
    return !recebidas.empty() && recebidas.back().Tipo == "teste";
  }));
  // "lista" and the marker; a third message would mean that the second registration had been
  // announced too.
  ASSERT_EQ(recebidas.size(), 2u);
  EXPECT_EQ(recebidas[0].Tipo, "apontamento.monitor");
  EXPECT_EQ(recebidas[0].Acao, "lista");
  EXPECT_EQ(recebidas[0].IDDestino, user);
  for (const std::string* campo :
       {&recebidas[0].Parametro1, &recebidas[0].Parametro2, &recebidas[0].Parametro3, &recebidas[0].Mensagem})
    EXPECT_EQ(*campo, "");

  // One entry after two calls shows that the repeat did not add another. The 12 is kept as Codigo
  // and the 7 as the text "7" in Maquina, while "ignorada" is in none of the fields checked and
  // Funcionario stays empty.
  const TArrayMonitoramentoMaquina entradas = ControleMonitoramentoMaquina::GetByUserName(user);
  ASSERT_EQ(entradas.size(), 1u);
  EXPECT_EQ(entradas[0].Holding, holding);
  EXPECT_EQ(entradas[0].Codigo, 12);
  EXPECT_EQ(entradas[0].Dispositivo, "D9");
  EXPECT_EQ(entradas[0].Maquina, "7");
  EXPECT_EQ(entradas[0].Funcionario, "");
  EXPECT_FALSE(entradas[0].Supervisor);
  // The entries are held statically and would still be there for later tests in this process.
  ControleMonitoramentoMaquina::DeleteByUserName(user);
  // The client goes first, while the loop it was built on is still running.
  client.reset();
  loop.Stop();
}

}  // namespace
}  // namespace vyn
