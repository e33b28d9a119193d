// Opening production reports on PostgreSQL, with and without the plant's
// messaging client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "runtime/bl_funcoes_db.h"
#include "runtime/thread_mensagem_base.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/transacao.h"
#include "production/bl_apontamento.h"
#include "messaging/client_protocol.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Opens and updates production reports through BLApontamento on a real PostgreSQL database, then
// reads back the rows, statuses and messages that result. SetUp seeds a database for each test
// with one employee, machine, service type, sub-order and process, so that 25, 7, 3 and OP100
// resolve to descriptions. Tests mostly call Iniciar on conn_ and check TAPONTA_ABERTO through
// Rows, with extra connections where threads or a killed session need them. The clock and the
// error folder are process-wide, so TearDown has to put them back.
class Opening : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tests expect CODIGO to start at 1 in each new database, so increments remembered from
    // the previous test's database must not carry over.
    UBLFuncoes::EsquecerIncrementos();
    db_ = test::FreshDatabase(test::SharedCluster(), "abre");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
    conn_.Execute("insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, NOME) values (1, 25, 'F025', 'José da Silva')");
    conn_.Execute("insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME) values (1, 7, 'Torno CNC 7')");
    conn_.Execute("insert into TTP_MAQU values (1, 3, 'Usinagem', 0)");
    conn_.Execute("insert into TOS_AUX values (1, 100, 2, '100-2', 'P12', 'Eixo', 'D-778', 1, 'Liberada')");
    conn_.Execute(
        "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, COD_OS, COD_OS_AUX, SEQ, HS_REALIZADAS) "
        "values (1, 'OP100', 2.5, 100, 2, 10, 0.75)");
    // The process id keeps parallel test processes apart. Tests within one process share the path,
    // so each must leave it removed.
    folder_ = fs::temp_directory_path() / ("vyn_abre_" + std::to_string(getpid()));
    ThreadMensagemBase::SetErrorFolder(folder_.string());
    // Expected values derive from this instant: DATA is 5 March 2024, INICIO is 14:30:15, and the
    // error file name ends in 20240305.
    BLApontamento::SetClock([] { return EncodeDateTime(2024, 3, 5, 14, 30, 15, 0); });
  }
  void TearDown() override {
    BLApontamento::SetClock(nullptr);
    ThreadMensagemBase::SetErrorFolder("");
    // Most tests never create the folder; remove_all accepts a missing path.
    fs::remove_all(folder_);
  }
  // Ordered by number, so row 0 is the first opening and row 1 the second.
  MemTable Rows() { return conn_.Query("select * from TAPONTA_ABERTO order by CODIGO"); }

  std::string db_;
  data::Connection conn_;
  fs::path folder_;
};

TEST_F(Opening, TheOpenRowCarriesTheReportAndItsDescriptions) {
  BLApontamento::CamposAdc campos{"a1", "", "a3", "", "a5"};
  EXPECT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaPesquisaFlexivel, "OP100", 25, 7, 3, 12.5,
                                   campos, "2.4.1", "setup.begin"),
            1);
  const MemTable t = Rows();
  ASSERT_EQ(t.RowCount(), 1u);
  // Rows selects every column, so adding one to TAPONTA_ABERTO changes this count even if the
  // opening ignores it.
  EXPECT_EQ(t.ColumnCount(), 83u);  // the 61 the opening writes, the close's mark and the 21 columns it fills
  // Descriptions come from the seeded tables and keys from the call or the process row. Additional
  // fields the caller cannot pass here hold "", 0.0 or date 0 rather than null, while the closing
  // version stays null.
  const struct {
    const char* column;
    Value want;
  } cases[] = {
      {"COD_EMPRESA", Value(int64_t{1})},
      {"CODIGO", Value(int64_t{1})},
      {"CONNECT_ORIGEM", Value(int64_t{2})},
      {"COD_MAQUINA", Value(int64_t{7})},
      {"COD_TP_MAQUINA", Value(int64_t{3})},
      {"COD_BARR", Value("OP100")},
      {"QTDE", Value(12.5)},
      {"COD_OS", Value(int64_t{100})},
      {"COD_OS_AUX", Value(int64_t{2})},
      {"COD_FUNCIONARIO", Value(int64_t{25})},
      {"DATA", Value::FromDateTime(EncodeDate(2024, 3, 5))},
      {"INICIO", Value::FromDateTime(EncodeTime(14, 30, 15))},
      {"ID_FUNCIONARIO", Value("F025")},
      {"IDENTIFICAO_FUNC", Value("F025")},
      {"FUNCIONARIO", Value("José da Silva")},
      {"MAQUINA", Value("Torno CNC 7")},
      {"TP_MAQUINA", Value("Usinagem")},
      {"MOTIVO_PARADA", Value(int64_t{0})},
      {"COD_OS_COMPLETO", Value("100-2")},
      {"POSICAO_DESENHO", Value("P12")},
      {"SUBTITULO", Value("Eixo")},
      {"N_DESENHO", Value("D-778")},
      {"SEQ_PROCESSO_PROD", Value(int64_t{10})},
      {"HR_PREV_PROC", Value::FromDecimalText("2.5000")},
      {"HR_REAL_PROC", Value::FromDecimalText("0.7500")},
      {"CAMPOADICIONALST_1", Value("")},
      {"CAMPOADICIONALDT_10", Value::FromDateTime(0)},
      {"CAMPOADICIONALFT_5", Value(0.0)},
      {"CAMPO_ADICIONAL_1", Value("a1")},
      {"CAMPO_ADICIONAL_5", Value("a5")},
      {"VERSAO_APONT_ABERTURA", Value("2.4.1")},
      {"VERSAO_APONT_FECHAMENTO", Value::Null()},
  };
  // EXPECT rather than ASSERT, so one run reports every column that differs.
  for (const auto& c : cases) EXPECT_EQ(t.Get(0, c.column), c.want) << c.column << " = " << t.Get(0, c.column).AsString();

  // Numbers go on from the generator; an unknown process opens with keys 0
  // and no descriptions.
  EXPECT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "NAO_EXISTE", 25, 7, 3, 1, {}, "", ""), 1);
  const MemTable both = Rows();
  ASSERT_EQ(both.RowCount(), 2u);
  EXPECT_EQ(both.Get(1, "CODIGO"), Value(int64_t{2}));
  EXPECT_EQ(both.Get(1, "CONNECT_ORIGEM"), Value(int64_t{0}));
  for (const char* zero : {"COD_EMPRESA", "COD_OS", "COD_OS_AUX"}) EXPECT_EQ(both.Get(1, zero), Value(int64_t{0})) << zero;
  // Employee 25 and machine 7 do exist, but under company 1, while this row opens with company 0.
  for (const char* none : {"FUNCIONARIO", "MAQUINA", "COD_OS_COMPLETO", "SEQ_PROCESSO_PROD", "HR_PREV_PROC"})
    EXPECT_TRUE(both.Get(1, none).IsNull()) << none;
}

// The same opening runs three times and only the TCFG_MUDA_STATUS_OS row for service type 3
// varies: absent, with a null code, then with code 4.
TEST_F(Opening, TheServiceTypeMayChangeTheSubOrdersStatus) {
  const auto status = [&] { return conn_.QueryValue("select STATUS from TOS_AUX where CODIGO = 2").AsString(); };
  BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "OP100", 25, 7, 3, 1, {}, "", "");
  EXPECT_EQ(status(), "Liberada");  // no row for the type
  conn_.Execute("insert into TCFG_MUDA_STATUS_OS values (1, 3, null, 'Nada')");
  BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "OP100", 25, 7, 3, 1, {}, "", "");
  EXPECT_EQ(status(), "Liberada");  // a null status code changes nothing
  conn_.Execute("update TCFG_MUDA_STATUS_OS set COD_STAT_OS = 4, NOME_STAT_OS = 'Em produção'");
  BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "OP100", 25, 7, 3, 1, {}, "", "");
  EXPECT_EQ(status(), "Em produção");
  // The code is written together with the name, so the two columns stay in step.
  EXPECT_EQ(conn_.QueryValue("select COD_STAUS from TOS_AUX where CODIGO = 2"), Value(int64_t{4}));
}

// Outside a transaction a failed insert does not throw: Iniciar returns 0 and leaves a line in the
// error folder.
TEST_F(Opening, AFailedInsertIsRecordedAndToldToTheCaller) {
  // The next number is taken already.
  conn_.Execute("insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM) values (1, 1, 0)");
  conn_.Execute("insert into TCFG_MUDA_STATUS_OS values (1, 3, 4, 'Em produção')");
  EXPECT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "OP100", 25, 7, 3, 1, {}, "", ""), 0);
  std::ifstream in(folder_ / "TAPONTA_ABERTO_20240305.txt", std::ios::binary);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // rfind from position 0 tests for a prefix; the database's own message follows it.
  EXPECT_EQ(line.rfind("20240305 14:30:15.000 Erro ao inserir um registro na TAPONTA_ABERTO: ", 0), 0u) << line;
  // This text is the server's English wording, so the check depends on the cluster's message
  // language.
  EXPECT_NE(line.find("duplicate key"), std::string::npos) << line;
  // One failure writes exactly one line.
  EXPECT_FALSE(std::getline(in, line));
  // The status change still ran; the next opening gets the next number.
  EXPECT_EQ(conn_.QueryValue("select STATUS from TOS_AUX where CODIGO = 2"), Value("Em produção"));
  // The result 1 means success and is not the report number. The failed attempt used up number 1,
  // so this row gets 2.
  EXPECT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "OP100", 25, 7, 3, 1, {}, "", ""), 1);
}

// Inside the caller's transaction, a failed insert that takes that
// transaction with it (a retryable error, the session ended) reaches the
// caller: no status changes without the open row, and the caller's retry
// runs the opening again.
TEST_F(Opening, AFailureThatEndsTheCallersTransactionChangesNoStatus) {
  const struct {
    const char* nome;
    const char* falha;  // the trigger's body, run before each insert
    bool lanca;
  } casos[] = {
      {"retryable every time", "raise exception 'serialização' using errcode = '40001';", true},
      {"retryable once", "if nextval('FALHAS') = 1 then raise exception 'serialização' using errcode = '40001'; end if;",
       false},
      {"session ended", "perform pg_terminate_backend(pg_backend_pid());", true},
  };
  // The last case kills the session behind conn_, so setup and checks need a connection that
  // outlives it. It also sees only what conn_ has committed.
  data::Connection admin = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
  admin.Execute("insert into TCFG_MUDA_STATUS_OS values (1, 3, 4, 'Em produção')");
  const auto status = [&] { return admin.QueryValue("select STATUS from TOS_AUX where CODIGO = 2").AsString(); };
  const auto abertos = [&] { return admin.QueryValue("select count(*) from TAPONTA_ABERTO").AsInteger(); };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    // A rollback does not undo nextval. In the "retryable once" case the first run draws 1 and
    // fails, and the second draws 2 and inserts; a new sequence for each case restarts that count.
    admin.Execute("drop sequence if exists FALHAS");
    admin.Execute("create sequence FALHAS");
    admin.Execute(std::string("create or replace function FALHA_ABERTO() returns trigger language plpgsql as $$ begin ") +
                  c.falha + " return new; end $$");
    admin.Execute("drop trigger if exists FALHA_ABERTO on TAPONTA_ABERTO");
    admin.Execute("create trigger FALHA_ABERTO before insert on TAPONTA_ABERTO for each row execute function FALHA_ABERTO()");
    // The case that succeeds leaves a changed status and an open row behind, which would spoil the
    // next case's checks.
    admin.Execute("update TOS_AUX set STATUS = 'Liberada' where CODIGO = 2");
    admin.Execute("delete from TAPONTA_ABERTO");
    int tentativas = 0;
    const auto abre = [&] {
      // Repete can only run the body again if Iniciar lets the error through; a returned 0 would
      // look like a finished attempt.
      return data::Transacao::Repete(conn_, data::Transacao::Modo::kPropria, 2, [&] {
        ++tentativas;
        return BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "OP100", 25, 7, 3, 1, {}, "", "");
      });
    };
    if (c.lanca) {
      EXPECT_THROW(abre(), data::DatabaseError);
      EXPECT_EQ(status(), "Liberada");
      EXPECT_EQ(abertos(), 0);
    } else {
      EXPECT_EQ(abre(), 1);
      // One failed run plus one that succeeded. The single row counted below shows that the first
      // run left nothing behind.
      EXPECT_EQ(tentativas, 2);
      EXPECT_EQ(status(), "Em produção");
      EXPECT_EQ(abertos(), 1);
    }
    EXPECT_FALSE(fs::exists(folder_ / "TAPONTA_ABERTO_20240305.txt")) << "not an opening that failed alone";
  }
}

TEST_F(Opening, AtualizarCopiesTheMatchingColumnsIntoTheOpenRows) {
  BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "OP100", 25, 7, 3, 1, {}, "", "");
  // Employee 26 is not seeded; the code only has to differ, so that a search by process, machine
  // and employee 25 finds the first row alone.
  BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaNormal, "OP100", 26, 7, 3, 1, {}, "", "");
  MemTable client;
  client.AddColumn({"QTDE", FieldType::dtDouble});
  // Lower case on purpose: column names match the table's whatever their case.
  client.AddColumn({"campo_adicional_2", FieldType::dtAnsiString, 20});
  // Matches no column and must be left out. Pasted into the statement, the name would run as SQL.
  client.AddColumn({"NAO_EXISTE; drop table TAPONTA_ABERTO", FieldType::dtInt32});
  client.AppendRow({Value(8.0), Value("novo"), Value(int64_t{1})});
  // By number this updates the second row; the next call, by process, machine and employee,
  // updates the first.
  BLApontamento::Atualizar(conn_, 2, client);
  BLApontamento::Atualizar(conn_, "OP100", 7, 25, client);
  const MemTable t = Rows();
  for (size_t r = 0; r < 2; ++r) {
    EXPECT_EQ(t.Get(r, "QTDE"), Value(8.0));
    EXPECT_EQ(t.Get(r, "CAMPO_ADICIONAL_2"), Value("novo"));
  }
}

// Twenty threads open reports at once, each on its own connection, to show that number allocation
// never gives two of them the same CODIGO.
TEST_F(Opening, ConcurrentOpeningsEachGetTheirOwnRow) {
  const std::string def = "ABRE_" + db_;
  ASSERT_TRUE(data::ConnectionManager::Instance().AddDefinition(def, test::PgParams(test::SharedCluster(), db_)));
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 20; ++i)
    threads.emplace_back([&, i] {
      data::Connection c(def);
      // Adds up the results of 1, so 20 means that no opening failed. Employees run from 25 to 44,
      // and those without a seeded name open as well.
      ok += BLApontamento::Iniciar(c, nullptr, EOrigemApontamento::oaListaTarefa, "OP100", 25 + i, 7, 3, 1, {}, "", "");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 20);
  const MemTable t = Rows();
  ASSERT_EQ(t.RowCount(), 20u);
  // A set drops duplicates, so its size equals the row count only if all numbers differ.
  std::set<int64_t> codes;
  for (size_t r = 0; r < t.RowCount(); ++r) codes.insert(t.Get(r, "CODIGO").AsInteger());
  EXPECT_EQ(codes.size(), 20u);
  // Removed after the join, when each thread's connection is already gone.
  data::ConnectionManager::Instance().RemoveDefinition(def);
}

TEST_F(Opening, WithTheClientItPublishesTheDebugTextAndAsksForTheMachinesStatus) {
  test::MosquittoBroker broker;
  test::MqttSpy spy{broker.Port(), "watcher"};
  EventLoop loop;
  loop.Start();
  ClientProtocol::Options o;
  o.port = broker.Port();
  // Held by pointer so that it can be destroyed before the loop it runs on is stopped.
  auto client = std::make_unique<ClientProtocol>(loop, o);
  test::AsPlantServer(*client, "PLANTA1");
  test::ClientRecorder rec;
  rec.Attach(*client);
  // Subscribed before the opening, since a broker does not pass earlier unretained messages to a
  // later subscriber.
  spy.Subscribe("/DEBUGINICIAR");
  ASSERT_TRUE(test::ConnectAndRegister(*client, broker.Port()));
  // The client routes to its own session, so the request it sends for the machine's status comes
  // back to the recorder.
  client->AdicionarRota(test::DirectRoute(client->SessionID()));

  EXPECT_EQ(BLApontamento::Iniciar(conn_, client.get(), EOrigemApontamento::oaNormal, "OP100", 25, 7, 3, 1, {}, "", "mparada.begin"), 1);
  // Delivery is asynchronous, so the test polls. The payload is the last argument given to
  // Iniciar.
  ASSERT_TRUE(test::Eventually([&] {
    for (const auto& s : spy.Messages())
      if (s.topic == "/DEBUGINICIAR" && s.payload == "mparada.begin") return true;
    return false;
  }));
  ASSERT_TRUE(test::Eventually([&] { return rec.Received("apontamento.maquina").size() == 1; }));
  const std::vector<ProtMsg> own = rec.Received("apontamento.maquina");
  EXPECT_EQ(own[0].Acao, "atualizar");
  // The machine code travels as text, followed by the plant name set through AsPlantServer.
  EXPECT_EQ(own[0].Parametro1, "7");
  EXPECT_EQ(own[0].Parametro2, "PLANTA1");
  client.reset();
  loop.Stop();
}

}  // namespace
}  // namespace vyn
