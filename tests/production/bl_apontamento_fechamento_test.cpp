// Closing production reports on PostgreSQL: the record a close writes, the
// machine groups, the failures that must leave nothing behind and closes
// that race each other.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/event_loop.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "core/thread_pool.h"
#include "runtime/bl_funcoes_db.h"
#include "framework/data/connection/connection_pool.h"
#include "production/bl_apontamento.h"
#include "messaging/client_protocol.h"
#include "support/client_helpers.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/mosquitto_broker.h"
#include "support/mqtt_spy.h"

namespace vyn {
namespace {

using Processo = JUVObjects::ProcessoProdutivo;

// Collects the mirrored log lines so a test can search them after a close. Show may be called by
// whichever thread is logging while a test calls Has, so both take the mutex before they touch the
// vector.
class Lines final : public LogMirror {
 public:
  void Show(const std::string& line, LogColor) override {
    std::lock_guard l(m);
    lines.push_back(line);
  }
  // Matches any part of a line, so a test may give only the start of a message and leave out what
  // follows, such as the machine.
  bool Has(const std::string& text) {
    std::lock_guard l(m);
    for (const auto& s : lines)
      if (s.find(text) != std::string::npos) return true;
    return false;
  }
  std::mutex m;
  std::vector<std::string> lines;
};

// Moments within March 2024, day first. The milliseconds are fixed at 0, so times read back from
// the database compare exactly with the ones passed in.
TDateTime At(int day, int hour, int minute = 0, int second = 0) {
  return EncodeDateTime(2024, 3, day, hour, minute, second, 0);
}

// Each test gets a database of its own, so record codes start at 1 and whole-table counts are
// exact. Reports are started with Open, ended with Close or a direct call, and then read back
// through Count, Records and Realizadas on the same connection.
class Closing : public ::testing::Test {
 protected:
  void SetUp() override {
    UBLFuncoes::EsquecerIncrementos();
    db_ = test::FreshDatabase(test::SharedCluster(), "fecha");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
    // The expected numbers below rest on these rows. Only employee 25 has a shift, with a break
    // from 12:00 to 13:00. OP100 begins with 0.75 realised hours that no record backs, which shows
    // whether a close adds to that value or recomputes it. Hour table 5 (85.5) covers service
    // types 3 and 4 but not the setup type 90.
    for (const char* sql : {
             "insert into TTURNOS (COD_EMPRESA, CODIGO, PARADA1_INI, PARADA1_FIM) "
             "values (1, 1, '1899-12-30 12:00', '1899-12-30 13:00')",
             "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, NOME, COD_TURNO) values "
             "(1, 25, 'F025', 'José da Silva', 1), (1, 26, 'F026', 'Ana Souza', null), "
             "(1, 27, 'F027', 'Rui Lima', null), (1, 99, 'MAQ', 'Máquina desassistida', null)",
             // 7 runs one service; 8 several, closed together; 9 several,
             // closed one by one.
             "insert into TMAQUINA (COD_EMPRESA, CODIGO, NOME, EXECUTA_VARIOS_SERVICOS, NAO_FECHAR_TODOS_APONTAME, "
             "INATIVO) values (1, 7, 'Torno CNC 7', 0, 0, 0), (1, 8, 'Centro 8', 1, 0, 0), (1, 9, 'Solda 9', 1, 1, 0)",
             "insert into TTP_MAQU values (1, 3, 'Usinagem', 0), (1, 90, 'Setup', 1), (1, 4, 'Fresa', 0)",
             "insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_OS_COMPLETO, POSICAO_DESENHO, SUBTITULO, N_DESENHO, "
             "COD_TP_HORA) values (1, 100, 2, '100-2', 'P12', 'Eixo', 'D-778', 5)",
             "insert into TPRO_PRO (COD_EMPRESA, CODIGO, TOTAL_HRS, COD_OS, COD_OS_AUX, SEQ, HS_REALIZADAS, "
             "COD_TP_SERVICO, AUT_) values (1, 'OP100', 2.5, 100, 2, 10, 0.75, 3, 1), "
             "(1, 'OP101', 4, 100, 2, 20, 0, 3, 2), (1, 'OP102', 1, 100, 2, 30, 0, 4, 3)",
             "insert into TTP_HORA values (1, 5, 85.5)",
             "insert into TTP_HRAX values (1, 5, 3), (1, 5, 4)",
             "insert into TCFG_SER (COD_EMPRESA, COD_FUN_MAQ_DESASSISTIDA, COD_MOT_PAR_SETUP) values (1, 99, 90)",
         })
      conn_.Execute(sql);
    // A close given 0 as its end takes the time from this clock, so "now" is 5 March 17:00 in
    // every test.
    BLApontamento::SetClock([] { return At(5, 17); });
    RegisterLog::SetProperties(lines_, "", "", 0);
  }
  void TearDown() override {
    // The clock and the log mirror are set through static calls and outlive the fixture, so both
    // are reset here. Otherwise the next suite in the process would run at the fixed time and
    // write to this test's lines.
    BLApontamento::SetClock(nullptr);
    RegisterLog::SetProperties(nullptr, "", "", 0);
  }

  // Starts a report and returns its code, read as the highest one in the table. That holds only
  // while no other connection is starting reports, so the test that races starts calls Iniciar
  // directly. The extra fields "a1" and "a3" leave gaps that show how a close merges its own
  // fields with them.
  int Open(const std::string& processo, int funcionario, int maquina, double qtde, TDateTime inicio,
           int tipo = 3) {
    EXPECT_EQ(BLApontamento::Iniciar(conn_, nullptr, EOrigemApontamento::oaListaTarefa, processo, funcionario, maquina,
                                     tipo, qtde, inicio, {"a1", "", "a3", "", ""}, "2.4.1", ""),
              1);
    return static_cast<int>(conn_.QueryValue("select max(CODIGO) from TAPONTA_ABERTO").AsInteger());
  }
  // With an empty grupo the machine's flags decide what is closed; a list of codes in grupo takes
  // their place, with pecas as the total to share the hours by. The 10, 2 and 4 are piece values
  // that reach the record of a single close, while group members take theirs from processos.
  void Close(const std::string& processo, int funcionario, int maquina, TDateTime fim,
             const BLApontamento::Processos& processos = {}, const std::string& grupo = "", int pecas = 0) {
    BLApontamento::FecharTodos(conn_, nullptr, processo, funcionario, maquina, fim, pecas, grupo, 10, 2, 4,
                               {"", "c2", "", "", ""}, "2.5.0", "", processos);
  }
  // The text is pasted into the statement as it stands, so callers can add a where clause after
  // the table name.
  int64_t Count(const std::string& table) {
    return conn_.QueryValue("select count(*) from " + table).AsInteger();
  }
  // Ordered by code, so row 0 is the record with the lowest code and row numbers in the tests
  // follow the order in which the records were numbered.
  MemTable Records() { return conn_.Query("select * from TCTRL_PH order by CODIGO"); }
  double Realizadas(const std::string& processo) {
    return conn_.QueryValue("select HS_REALIZADAS from TPRO_PRO where CODIGO = :C", {{"C", processo}}).AsFloat();
  }

  // Kept so that the racing tests can define a pooled connection to the same database; conn_ is a
  // single direct connection and stays with the main thread.
  std::string db_;
  data::Connection conn_;
  std::shared_ptr<Lines> lines_ = std::make_shared<Lines>();
};

// What the database is sent for a start and an end: no savepoint of the
// driver's (two round trips each), and after the sub-order's lock only the
// statements that need it before the commit.
TEST_F(Closing, AStartAndEndSendNoSavepointAndHoldTheSubOrdersLockForFewStatements) {
  // The cluster is shared, so its log can hold lines of other sessions. The backend's process id
  // picks out the ones sent through conn_.
  const int64_t pid = conn_.QueryValue("select pg_backend_pid()").AsInteger();
  const std::string log =
      (std::filesystem::path(conn_.QueryValue("show data_directory").AsString()).parent_path() / "postgres.log")
          .string();
  // The estimate row the first close of the sub-order and service adds.
  conn_.Execute("insert into TESTI_HS (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, COD_TP_MAQUINA, HORAS_REALIZADAS) "
                "values (1, 100, 2, 1, 3, 0)");
  // Set for this session only, which is enough because Open and Close both run on conn_. It is
  // switched off again before the counting query, so the checks themselves don't add to the
  // statements.
  conn_.Execute("set log_statement = 'all'");
  Open("OP100", 25, 7, 12, At(5, 8));
  Close("OP100", 25, 7, At(5, 17));
  conn_.Execute("set log_statement = 'none'");
  ASSERT_EQ(Count("TCTRL_PH"), 1);

  std::ifstream in(log);
  const std::string mine = "[" + std::to_string(pid) + "] LOG:  ";
  std::vector<std::string> statements;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(mine);
    if (at == std::string::npos) continue;
    const std::string rest = line.substr(at + mine.size());
    // The server logs a plain query as "statement:" and a prepared one as "execute", and both
    // count as one. Only the first line of a statement spread over several carries the process id,
    // so its continuation lines are skipped and not counted twice.
    if (rest.rfind("statement: ", 0) == 0 || rest.rfind("execute ", 0) == 0) statements.push_back(rest);
  }
  ASSERT_GT(statements.size(), 10u);
  // The list's size stands for "not found". If neither the lock nor a later commit turns up, the
  // two stay equal and the ASSERT_LT below fails instead of comparing made-up positions.
  size_t savepoints = 0, lock = statements.size(), commit = statements.size();
  for (size_t k = 0; k < statements.size(); ++k) {
    const std::string s = UpperCase(statements[k]);
    if (s.find("SAVEPOINT") != std::string::npos) ++savepoints;
    // The last lock found wins, and the commit is the first one after a lock. With the lock at
    // position k, the sum is k+1, the two updates k+2 and k+3 and the commit k+4, which gives the
    // expected distance of 4.
    if (s.find("FROM TOS_AUX") != std::string::npos && s.find("FOR UPDATE") != std::string::npos) lock = k;
    if (lock < k && commit == statements.size() && s.find("COMMIT") != std::string::npos) commit = k;
  }
  RecordProperty("statements", static_cast<int>(statements.size()));
  RecordProperty("savepoints", static_cast<int>(savepoints));
  RecordProperty("afterLock", static_cast<int>(commit - lock));
  EXPECT_EQ(savepoints, 0u);
  ASSERT_LT(lock, commit);
  // The realised hours' sum and two updates, then the commit.
  EXPECT_EQ(commit - lock, 4u);
}

TEST_F(Closing, ASingleCloseWritesTheWholeRecord) {
  // The record as this plant has it: without the justification columns.
  for (const char* c : {"COD_FUNCIONARIO_JUS", "FUNCIONARIO_JUS", "DATA_HORA_JUS"})
    conn_.Execute(std::string("alter table TCTRL_PH drop column ") + c);
  const int open = Open("OP100", 25, 7, 12, At(5, 8));
  Close("OP100", 25, 7, At(5, 17));

  EXPECT_EQ(Count("TAPONTA_ABERTO"), 0);
  const MemTable t = Records();
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.ColumnCount(), 92u);
  // The zero date-time is what the record holds for times that were never set, such as the end of
  // the sixth break, since the shift defines only the first.
  const Value time = Value::FromDateTime(0);
  // From 08:00 to 17:00 is 9 hours; the shift's break from 12:00 to 13:00 takes 1, which leaves
  // TOTAL_HS 8 and TOTAL_HS_PARADA 1. The cost and sale values are the 85.5 of the hour table
  // itself, not multiplied by the hours. Of the extra fields, a value given at the close fills its
  // place and an empty one leaves the open row's.
  const struct {
    const char* column;
    Value want;
  } cases[] = {
      {"COD_EMPRESA", Value(int64_t{1})},
      {"CODIGO", Value(int64_t{1})},
      {"CONNECT_ORIGEM", Value(int64_t{1})},
      {"COD_MAQUINA", Value(int64_t{7})},
      {"COD_TP_MAQUINA", Value(int64_t{3})},
      {"COD_BARR", Value("OP100")},
      {"QTDE", Value(12.0)},
      {"COD_OS", Value(int64_t{100})},
      {"COD_OS_AUX", Value(int64_t{2})},
      {"COD_FUNCIONARIO", Value(int64_t{25})},
      {"DATA", Value::FromDateTime(EncodeDate(2024, 3, 5))},
      {"INICIO", Value::FromDateTime(EncodeTime(8, 0, 0))},
      {"ID_FUNCIONARIO", Value("F025")},
      {"COD_OS_COMPLETO", Value("100-2")},
      {"FUNCIONARIO", Value("José da Silva")},
      {"MAQUINA", Value("Torno CNC 7")},
      {"TP_MAQUINA", Value("Usinagem")},
      {"SEQ_PROCESSO_PROD", Value(int64_t{10})},
      {"POSICAO_DESENHO", Value("P12")},
      {"IDENTIFICAO_FUNC", Value("F025")},
      {"MOTIVO_PARADA", Value(int64_t{0})},
      {"HR_PREV_PROC", Value::FromDecimalText("2.5000")},
      {"HR_REAL_PROC", Value::FromDecimalText("0.7500")},  // before this close
      {"SUBTITULO", Value("Eixo")},
      {"N_DESENHO", Value("D-778")},
      {"FIM", Value::FromDateTime(EncodeTime(17, 0, 0))},
      {"DATA_FIM", Value::FromDateTime(EncodeDate(2024, 3, 5))},
      {"TOTAL_HS", Value(8.0)},
      {"TOTAL_HS_PARADA", Value(1.0)},
      {"QTDETOTAL", Value(12.0)},
      {"VL_CUSTO", Value::FromDecimalText("85.5000")},
      {"VL_VENDA", Value::FromDecimalText("85.5000")},
      {"COD_TAB_PRECO", Value(int64_t{5})},
      {"COD_APONT_SIMULTANEOS", Value("")},
      {"PARADA1_INI", Value::FromDateTime(EncodeTime(12, 0, 0))},
      {"PARADA1_FIM", Value::FromDateTime(EncodeTime(13, 0, 0))},
      {"PARADA6_FIM", time},
      {"CAMPOADICIONALST_1", Value("")},
      {"CAMPOADICIONALFT_10", Value(0.0)},
      {"CAMPOADICIONALDT_3", time},
      {"FINALIZADO", Value::Null()},
      {"COD_APS_TAPS_AUX", Value::Null()},
      {"QTDE_PECA_CONFORME", Value(int64_t{10})},
      {"QTDE_PECA_NAO_CONFORME", Value(int64_t{2})},
      {"COD_TP_NAO_CONFORMIDADE", Value(int64_t{4})},
      {"CAMPO_ADICIONAL_1", Value("a1")},  // the open row's
      {"CAMPO_ADICIONAL_2", Value("c2")},  // the close's
      {"CAMPO_ADICIONAL_3", Value("a3")},
      {"CAMPO_ADICIONAL_4", Value("")},
      {"VERSAO_APONT_ABERTURA", Value("2.4.1")},
      {"VERSAO_APONT_FECHAMENTO", Value("2.5.0")},
  };
  for (const auto& c : cases) EXPECT_EQ(t.Get(0, c.column), c.want) << c.column << " = " << t.Get(0, c.column).AsString();
  (void)open;

  // Realised hours of the process and of the sub-order's estimate.
  const MemTable p = conn_.Query("select HS_REALIZADAS, HS_REALIZADAS_TIME from TPRO_PRO where CODIGO = 'OP100'");
  // The seeded 0.75 is gone: the close stores the sum of the recorded hours and doesn't add to the
  // old value, which would have given 8.75.
  EXPECT_EQ(p.Get(0, 0), Value::FromDecimalText("8.0000"));
  EXPECT_EQ(p.Get(0, 1), Value("08:00:00"));
  const MemTable e = conn_.Query("select * from TESTI_HS");
  ASSERT_EQ(e.RowCount(), 1u);
  EXPECT_EQ(e.Get(0, "COD_TP_MAQUINA"), Value(int64_t{3}));
  EXPECT_EQ(e.Get(0, "MOTIVO_PARADA"), Value(int64_t{0}));
  EXPECT_EQ(e.Get(0, "TIPO_MAQUINA"), Value("Usinagem"));
  EXPECT_EQ(e.Get(0, "HORAS_REALIZADAS"), Value(8.0));
}

TEST_F(Closing, TheOpenRowsOwnColumnsGoToTheRecordAndAColumnWithoutOneFails) {
  // TCTRL_PH already has a column of this name, so the value set on the open row travels to the
  // record.
  conn_.Execute("alter table TAPONTA_ABERTO add NAO_VERIFICAR smallint");
  Open("OP100", 25, 7, 1, At(5, 8));
  conn_.Execute("update TAPONTA_ABERTO set NAO_VERIFICAR = 1");
  Close("OP100", 25, 7, At(5, 9));
  EXPECT_EQ(Records().Get(0, "NAO_VERIFICAR"), Value(int64_t{1}));

  // This column exists only on the open table, so the record has no place for its value. The close
  // must fail and name the column instead of dropping the value, and the counts below show that
  // the open row survives and no second record is written.
  conn_.Execute("alter table TAPONTA_ABERTO add SEM_PARAMETRO integer");
  Open("OP100", 25, 7, 1, At(5, 10));
  try {
    Close("OP100", 25, 7, At(5, 11));
    FAIL() << "closed";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("SEM_PARAMETRO"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Count("TCTRL_PH"), 1);
  EXPECT_EQ(Count("TAPONTA_ABERTO"), 1);
}

TEST_F(Closing, AMachineGroupSharesItsEarliestStartByPieces) {
  const int a = Open("OP100", 25, 8, 10, At(5, 8));
  const int b = Open("OP101", 26, 8, 30, At(5, 9));
  const int c = Open("OP102", 27, 8, 0, At(5, 10), 4);
  // Only OP101 of employee 26 is named, yet the flags of machine 8 bring in all three open
  // reports.
  Close("OP101", 26, 8, At(5, 12));

  EXPECT_EQ(Count("TAPONTA_ABERTO"), 0);
  const MemTable t = Records();
  ASSERT_EQ(t.RowCount(), 3u);
  // The codes of the members' own records, not of the open reports, joined without a trailing
  // separator. Each member carries the same text.
  const std::string group = t.Get(0, "CODIGO").AsString() + "|" + t.Get(1, "CODIGO").AsString() + "|" +
                            t.Get(2, "CODIGO").AsString();
  // From the earliest start, 08:00, to 12:00 is 4 hours: 4 * 10 / 40 = 1, 4 * 30 / 40 = 3 and 4 *
  // 1 / 40 = 0.1. The 1 that replaces 0 pieces counts only in that member's share, so QTDETOTAL
  // stays 40 and the shares add up to 4.1 hours.
  const double hours[] = {1, 3, 0.1};  // 4 h of 40 pieces; 0 pieces count as 1
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(t.Get(r, "INICIO"), Value::FromDateTime(EncodeTime(8, 0, 0))) << r;
    EXPECT_EQ(t.Get(r, "TOTAL_HS"), Value(hours[r])) << r;
    EXPECT_EQ(t.Get(r, "TOTAL_HS_PARADA"), Value(0.0)) << r;  // the break starts at the end
    EXPECT_EQ(t.Get(r, "QTDETOTAL"), Value(40.0)) << r;
    EXPECT_EQ(t.Get(r, "COD_APONT_SIMULTANEOS"), Value(group)) << r;
    EXPECT_EQ(t.Get(r, "QTDE_PECA_CONFORME"), Value(int64_t{-1})) << r;
  }
  EXPECT_EQ(t.Get(2, "COD_TP_MAQUINA"), Value(int64_t{4}));
  EXPECT_DOUBLE_EQ(Realizadas("OP100"), 1);
  EXPECT_DOUBLE_EQ(Realizadas("OP101"), 3);
  EXPECT_DOUBLE_EQ(Realizadas("OP102"), 0.1);
  // The estimate has one row per service type: type 3 sums OP100 and OP101 (1 + 3), type 4 holds
  // OP102 alone.
  const MemTable e = conn_.Query("select COD_TP_MAQUINA, HORAS_REALIZADAS from TESTI_HS order by COD_TP_MAQUINA");
  ASSERT_EQ(e.RowCount(), 2u);
  EXPECT_DOUBLE_EQ(e.Get(0, 1).AsFloat(), 4);
  EXPECT_DOUBLE_EQ(e.Get(1, 1).AsFloat(), 0.1);
  (void)a, (void)b, (void)c;
}

TEST_F(Closing, TheMachinesFlagsChooseBetweenOneReportAndTheGroup) {
  conn_.Execute("insert into TMAQUINA (COD_EMPRESA, CODIGO, EXECUTA_VARIOS_SERVICOS, NAO_FECHAR_TODOS_APONTAME, INATIVO) "
                "values (1, 20, 2, 0, 0), (1, 21, 2, 1, 0), (1, 22, 1, 0, 1), (1, 23, null, null, 0), "
                "(1, 25, 1, 0, null)");
  // EXECUTA_VARIOS_SERVICOS 0 or null closes one report and 2 closes the group.
  // NAO_FECHAR_TODOS_APONTAME matters only when the first flag is 1, as machines 8 and 9 against
  // 20 and 21 show. A machine that is inactive, absent or null in INATIVO is treated as one that
  // runs a single service.
  const struct {
    int machine;
    int64_t records;  // of the machine's two reports
  } cases[] = {{7, 1}, {8, 2}, {9, 1}, {20, 2}, {21, 2}, {22, 1} /* inactive: as no machine row */, {23, 1},
               {24, 1} /* no machine row */, {25, 1} /* INATIVO null is not "<> 1" */};
  for (const auto& c : cases) {
    // The counts cover whole tables, so both are emptied before each machine.
    conn_.Execute("delete from TAPONTA_ABERTO");
    conn_.Execute("delete from TCTRL_PH");
    Open("OP100", 25, c.machine, 1, At(5, 8));
    Open("OP101", 26, c.machine, 1, At(5, 9));
    Close("OP100", 25, c.machine, At(5, 10));
    EXPECT_EQ(Count("TCTRL_PH"), c.records) << c.machine;
    EXPECT_EQ(Count("TAPONTA_ABERTO"), 2 - c.records) << c.machine;
    // A null VERSAO_APONT_FECHAMENTO marks a report as free, and a close claims it by filling the
    // column. The report that was not closed must not be left claimed, or no later close could
    // take it.
    EXPECT_EQ(Count("TAPONTA_ABERTO where VERSAO_APONT_FECHAMENTO is not null"), 0) << c.machine;
  }
}

TEST_F(Closing, APieceListMustNameEveryMemberOnceItCarriesValues) {
  Open("OP100", 25, 8, 10, At(5, 8));
  Open("OP102", 27, 8, 5, At(5, 9), 4);
  // The last entry carries values and OP102 is missing.
  const BLApontamento::Processos missing{Processo(1, "OP100", 10, 0, 1, 9, 1, 7)};
  try {
    // In the list entry, 9 is the conforming count and 7 the nonconformity type; -1 in those
    // places means that no values were given. Here the last entry does carry values, so OP102 must
    // be listed too.
    Close("OP100", 25, 8, At(5, 12), missing);
    FAIL() << "closed";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "FecharTodos Error Trace: 21.2 Excpetion:Processo não encontrado!");
  }
  EXPECT_EQ(Count("TCTRL_PH"), 0);
  // The reports were claimed before the list was checked, so both being free again shows that the
  // claim is undone along with the rest.
  EXPECT_EQ(Count("TAPONTA_ABERTO where VERSAO_APONT_FECHAMENTO is null"), 2);

  // A last entry without values lets the others go on with none.
  const BLApontamento::Processos partial{Processo(1, "OP100", 10, 0, 1, 9, 1, 7),
                                         Processo(1, "OUTRO", 1, 0, 2, -1, -1, -1)};
  // OUTRO matches no open report and is ignored. What counts is that this last entry holds only
  // -1, which lets OP102 through although it isn't listed.
  Close("OP100", 25, 8, At(5, 12), partial);
  const MemTable t = Records();
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "QTDE_PECA_CONFORME"), Value(int64_t{9}));
  EXPECT_EQ(t.Get(0, "COD_TP_NAO_CONFORMIDADE"), Value(int64_t{7}));
  EXPECT_EQ(t.Get(1, "QTDE_PECA_CONFORME"), Value(int64_t{-1}));
}

TEST_F(Closing, AStartAfterTheEndFailsUnlessTheMachineRanUnattended) {
  Open("OP100", 25, 7, 1, At(5, 18));
  try {
    Close("OP100", 25, 7, At(5, 17));
    FAIL() << "closed";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "FecharTodos Error Trace: 14 Excpetion:A data e hora de inicio do apontamento é maior que a data e "
                 "hora final.");
  }
  EXPECT_EQ(Count("TAPONTA_ABERTO where VERSAO_APONT_FECHAMENTO is null"), 1);
  EXPECT_EQ(Count("TCTRL_PH"), 0);

  // Employee 99 is the one TCFG_SER names for unattended machines. The earlier report of employee
  // 25 is still open on the same machine, but a single close goes by employee too and leaves it
  // alone.
  Open("OP100", 99, 7, 1, At(5, 18));
  Close("OP100", 99, 7, At(5, 17));
  const MemTable t = Records();
  ASSERT_EQ(t.RowCount(), 1u);
  // The end is moved to one second after the start. One second is 1 / 3600 = 0.00028 hours, which
  // the record keeps rounded to four places as 0.0003.
  EXPECT_EQ(t.Get(0, "FIM"), Value::FromDateTime(EncodeTime(18, 0, 1)));
  EXPECT_EQ(t.Get(0, "TOTAL_HS"), Value(0.0003));
}

TEST_F(Closing, NothingToCloseChangesNothingButTheCompanylessReportOfTheSameKeys) {
  Open("OP100", 25, 7, 1, At(5, 8));
  // An empty text is not null, so it is enough to mark the report as taken.
  conn_.Execute("update TAPONTA_ABERTO set VERSAO_APONT_FECHAMENTO = ''");  // taken by a close elsewhere
  Open("NAO_EXISTE", 25, 7, 1, At(5, 9));   // company 0: removed by its own close
  Open("NAO_EXISTE", 26, 7, 1, At(5, 9));   // another employee's: stays
  // Finding no free report isn't an error: the close returns normally. All three rows stay,
  // because the companyless ones belong to another process.
  Close("OP100", 25, 7, 0);
  EXPECT_EQ(Count("TAPONTA_ABERTO"), 3);
  Close("NAO_EXISTE", 25, 7, 0);
  EXPECT_EQ(Count("TAPONTA_ABERTO"), 2);
  EXPECT_EQ(Count("TAPONTA_ABERTO where COD_FUNCIONARIO = 26"), 1);
  // The companyless report is deleted without leaving a record, so the log line checked below is
  // the only trace of it.
  EXPECT_EQ(Count("TCTRL_PH"), 0);
  EXPECT_TRUE(lines_->Has("Apontamento aberto sem empresa excluído: código 2, processo NAO_EXISTE, funcionário 25"));
}

TEST_F(Closing, TheCallersGroupClosesOnlyItsMembersOnItsMachine) {
  const int a = Open("OP100", 25, 8, 10, At(5, 8));
  const int b = Open("OP101", 26, 8, 10, At(5, 10));
  const int other = Open("OP101", 27, 7, 1, At(5, 6));  // another machine
  // The list also names a report of another machine, a code that doesn't exist, a text that is no
  // number, a code given twice and a trailing separator. None of these may add a record or stop
  // the two valid members from closing.
  const std::string list = std::to_string(a) + "|" + std::to_string(b) + "|" + std::to_string(other) + "|99|x|" +
                           std::to_string(a) + "|";
  Close("OP101", 26, 8, At(5, 12), {}, list, 20);
  const MemTable t = Records();
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(0, "COD_APONT_SIMULTANEOS"), Value(t.Get(0, "CODIGO").AsString() + "|" + t.Get(1, "CODIGO").AsString()));
  for (size_t r = 0; r < 2; ++r) {
    // The report on machine 7 began at 06:00. As it isn't a member, it doesn't pull the group's
    // start back from 08:00.
    EXPECT_EQ(t.Get(r, "INICIO"), Value::FromDateTime(EncodeTime(8, 0, 0)));
    EXPECT_EQ(t.Get(r, "TOTAL_HS"), Value(2.0));  // 4 h, 10 of the 20 pieces given
  }
  EXPECT_EQ(Count("TAPONTA_ABERTO"), 1);
  EXPECT_EQ(Count("TAPONTA_ABERTO where COD_MAQUINA = 7 and VERSAO_APONT_FECHAMENTO is null"), 1);
}

TEST_F(Closing, AFailurePartWayLeavesEverythingAsItWasAndARetryRecordsOnce) {
  // The third deletion fails: the records, hours and earlier deletions of
  // the group are undone with it.
  conn_.Execute("create table FALHA (N integer)");
  conn_.Execute("insert into FALHA values (0)");
  // The counter goes up with each deleted row and the trigger raises at 3, so two deletions have
  // gone through by then. The increments belong to the same transaction and are undone with it,
  // which puts N back to 0.
  conn_.Execute(
      "create function falha_excluir() returns trigger as $$ begin update FALHA set N = N + 1; if (select N from "
      "FALHA) = 3 then raise exception 'falha injetada'; end if; return old; end $$ language plpgsql");
  conn_.Execute("create trigger T_FALHA before delete on TAPONTA_ABERTO for each row execute function falha_excluir()");
  Open("OP100", 25, 8, 10, At(5, 8));
  Open("OP101", 26, 8, 30, At(5, 9));
  Open("OP102", 27, 8, 0, At(5, 10), 4);
  // Compared column by column after the failure, so a claim mark or any other change left on an
  // open row would show.
  const MemTable before = conn_.Query("select * from TAPONTA_ABERTO order by CODIGO");
  try {
    Close("OP101", 26, 8, At(5, 12));
    FAIL() << "closed";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("FecharTodos Error Trace: 23 Excpetion:"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("falha injetada"), std::string::npos) << e.what();
  }
  EXPECT_EQ(Count("TCTRL_PH"), 0);
  EXPECT_EQ(Count("TESTI_HS"), 0);
  EXPECT_DOUBLE_EQ(Realizadas("OP100"), 0.75);
  const MemTable after = conn_.Query("select * from TAPONTA_ABERTO order by CODIGO");
  ASSERT_EQ(after.RowCount(), 3u);
  for (size_t r = 0; r < 3; ++r)
    for (size_t c = 0; c < after.ColumnCount(); ++c)
      EXPECT_EQ(after.Get(r, c), before.Get(r, c)) << after.Columns()[c].name;

  // Since the rollback set N back to 0, a retry would fail at the third deletion again. Starting
  // from -100, the three deletions end at -97 and never meet 3.
  conn_.Execute("update FALHA set N = -100");
  Close("OP101", 26, 8, At(5, 12));
  EXPECT_EQ(Count("TCTRL_PH"), 3);
  EXPECT_EQ(Count("TAPONTA_ABERTO"), 0);
  EXPECT_DOUBLE_EQ(Realizadas("OP101"), 3);
  Close("OP101", 26, 8, At(5, 12));  // again: nothing left to close
  EXPECT_EQ(Count("TCTRL_PH"), 3);
}

TEST_F(Closing, ByMachineAndByCodeCloseTheReportTheyName) {
  Open("OP100", 25, 7, 4, At(5, 8), 90);  // a setup
  // An empty process name takes whatever report the machine has open, and an end of 0 takes the
  // fixture's clock.
  EXPECT_TRUE(BLApontamento::FecharPorMaquinaProcesso(conn_, nullptr, 7, "", -1, -1, -1, {}, "2.5.0", "", 0));
  MemTable t = Records();
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "FIM"), Value::FromDateTime(EncodeTime(17, 0, 0)));  // now
  EXPECT_EQ(t.Get(0, "TOTAL_HS"), Value(8.0));
  // A setup is priced at the process's service type.
  EXPECT_EQ(t.Get(0, "VL_CUSTO"), Value::FromDecimalText("85.5000"));
  // Comes from the flag that TTP_MAQU holds for type 90, which is what makes this report a stop.
  EXPECT_EQ(t.Get(0, "MOTIVO_PARADA"), Value(int64_t{1}));
  // Stops do not count as realised hours; the estimate counts them.
  EXPECT_DOUBLE_EQ(Realizadas("OP100"), 0);
  EXPECT_EQ(conn_.QueryValue("select HORAS_REALIZADAS from TESTI_HS where COD_TP_MAQUINA = 90"), Value(8.0));
  // Two more hours, 08:00 to 10:00 on the next day, bring the estimate from 8 to 10 although this
  // stop belongs to another process: the row is kept per sub-order and service type.
  Open("OP101", 26, 7, 1, At(6, 8), 90);  // the estimate row is there now: recomputed from both stops
  EXPECT_TRUE(BLApontamento::FecharPorMaquinaProcesso(conn_, nullptr, 7, "", -1, -1, -1, {}, "", "", At(6, 10)));
  EXPECT_EQ(conn_.QueryValue("select HORAS_REALIZADAS from TESTI_HS where COD_TP_MAQUINA = 90"), Value(10.0));
  EXPECT_DOUBLE_EQ(Realizadas("OP101"), 0);

  // Nothing is open on the machine, and that is reported as false, not as an exception.
  EXPECT_FALSE(BLApontamento::FecharPorMaquinaProcesso(conn_, nullptr, 7, "OP100", -1, -1, -1, {}, "", "", 0));
  Open("OP100", 25, 7, 4, At(5, 9));
  Open("OP101", 26, 7, 4, At(5, 9));
  // The false here doesn't mean that nothing was closed. OP101 is recorded, as the four records
  // counted below require, while the report of OP100 is still open on the machine.
  EXPECT_FALSE(BLApontamento::FecharPorMaquinaProcesso(conn_, nullptr, 7, "OP101", -1, -1, -1, {}, "", "", At(5, 10)));
  EXPECT_EQ(Count("TAPONTA_ABERTO where COD_BARR = 'OP100'"), 1);

  // Only the report of OP100 is left by now, so the query needs no filter.
  const int open = static_cast<int>(conn_.QueryValue("select CODIGO from TAPONTA_ABERTO").AsInteger());
  // Closes the one report with this code and returns the code of the new record, not that of the
  // open row.
  const int code = BLApontamento::FecharJUV(conn_, nullptr, open, "OP100", 25, 7, At(5, 11), 4, "");
  t = Records();
  ASSERT_EQ(t.RowCount(), 4u);
  EXPECT_EQ(t.Get(3, "CODIGO"), Value(int64_t{code}));
  EXPECT_EQ(t.Get(3, "TOTAL_HS"), Value(2.0));
  EXPECT_EQ(t.Get(3, "VERSAO_APONT_FECHAMENTO"), Value(""));
  EXPECT_EQ(Count("TAPONTA_ABERTO"), 0);
  // A code that is no longer open throws, unlike FecharTodos without a list, which returns quietly
  // when there is nothing to close. Either way no second record is written.
  EXPECT_THROW(BLApontamento::FecharJUV(conn_, nullptr, open, "OP100", 25, 7, At(5, 11), 4, ""), std::runtime_error);
  EXPECT_EQ(Count("TCTRL_PH"), 4);
}

TEST_F(Closing, AGroupRemovesItsCompanylessMemberAndClosesTheRest) {
  Open("OP100", 25, 8, 10, At(5, 8));
  Open("NAO_EXISTE", 26, 8, 10, At(5, 9));  // company 0: no sub-order to close it with
  Close("OP100", 25, 8, At(5, 12));
  EXPECT_EQ(Count("TAPONTA_ABERTO"), 0);
  const MemTable t = Records();
  ASSERT_EQ(t.RowCount(), 1u);
  // The removed member's 10 pieces are left out of the total. Had they counted, OP100 would have
  // been given 4 * 10 / 20 = 2 hours instead of all 4.
  EXPECT_EQ(t.Get(0, "QTDETOTAL"), Value(10.0));
  EXPECT_EQ(t.Get(0, "TOTAL_HS"), Value(4.0));
  EXPECT_TRUE(lines_->Has("Apontamento aberto sem empresa excluído: código 2, processo NAO_EXISTE, funcionário 26, "
                          "máquina 8"));
}

TEST_F(Closing, AFailingReadOfTheFreeReportsIsTracedAsStep3) {
  Open("OP100", 25, 7, 1, At(5, 8));
  // Free reports are found by this column, so renaming it makes that first read fail. Only the
  // start of the message is compared, because the rest is the server's own text.
  conn_.Execute("alter table TAPONTA_ABERTO rename column VERSAO_APONT_FECHAMENTO to MARCA");
  try {
    Close("OP100", 25, 7, At(5, 9));
    FAIL() << "closed";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("FecharTodos Error Trace: 3 Excpetion:", 0), 0u) << e.what();
  }
}

TEST_F(Closing, ACallersListNamingNoReportItCanTakeFailsAndLeavesTheReportAsItWas) {
  const int own = Open("OP100", 25, 8, 10, At(5, 8));
  const int gone = Open("OP101", 26, 8, 10, At(5, 9));
  // Closes by code and so takes this one report only, although machine 8 closes its reports as a
  // group. The report in own stays open.
  BLApontamento::FecharJUV(conn_, nullptr, gone, "OP101", 26, 8, At(5, 10), 10, "");  // closed meanwhile
  const int elsewhere = Open("OP102", 27, 7, 1, At(5, 9), 4);
  const MemTable before = conn_.Query("select * from TAPONTA_ABERTO order by CODIGO");
  const MemTable hours = conn_.Query("select CODIGO, HS_REALIZADAS from TPRO_PRO order by CODIGO");
  const std::string lists[] = {std::to_string(gone) + "|",       // stale: closed by another terminal
                               "98|99|",                           // never existed
                               std::to_string(elsewhere) + "|",  // open, on another machine
                               "x||"};                             // no code at all
  // A caller that names reports expects them to be closed, so a list with none to take is an
  // error, where a close without a list would return normally. Every list must leave the open
  // rows, the records and the realised hours unchanged.
  for (const std::string& list : lists) {
    SCOPED_TRACE(list);
    try {
      Close("OP100", 25, 8, At(5, 12), {}, list, 10);
      ADD_FAILURE() << "returned normally";
    } catch (const std::exception& e) {
      EXPECT_STREQ(e.what(), "FecharTodos Error Trace: 8 Excpetion:Erro ao fechar apontamento!");
    }
    EXPECT_EQ(Count("TCTRL_PH"), 1);  // the earlier close's only
    const MemTable after = conn_.Query("select * from TAPONTA_ABERTO order by CODIGO");
    ASSERT_EQ(after.RowCount(), before.RowCount());
    for (size_t r = 0; r < after.RowCount(); ++r)
      for (size_t c = 0; c < after.ColumnCount(); ++c)
        EXPECT_EQ(after.Get(r, c), before.Get(r, c)) << after.Columns()[c].name;
    const MemTable now = conn_.Query("select CODIGO, HS_REALIZADAS from TPRO_PRO order by CODIGO");
    for (size_t r = 0; r < now.RowCount(); ++r) EXPECT_EQ(now.Get(r, 1), hours.Get(r, 1)) << now.Get(r, 0).AsString();
  }
  // Still free: a list that names it closes it.
  Close("OP100", 25, 8, At(5, 12), {}, std::to_string(gone) + "|" + std::to_string(own) + "|", 10);
  // The list mixed a stale code with a free one: the stale code is passed over as long as at least
  // one report can be taken.
  EXPECT_EQ(Count("TAPONTA_ABERTO where CODIGO = " + std::to_string(own)), 0);
  EXPECT_EQ(Count("TCTRL_PH"), 2);
}

// Terminals show the step of a failed close; each path numbers its steps
// the same way whatever fails there.
TEST_F(Closing, EachStepOfAFailedCloseIsTracedByItsNumber) {
  conn_.Execute("create function falha() returns trigger as $$ begin raise exception 'falha injetada'; end $$ "
                "language plpgsql");
  // The condition fires only when the mark goes from null to a value, which is the claim itself.
  // Other updates of an open row pass, so the failure falls on that step alone.
  const std::string claim =
      "before update on TAPONTA_ABERTO for each row when (old.VERSAO_APONT_FECHAMENTO is null and "
      "new.VERSAO_APONT_FECHAMENTO is not null)";
  const std::string record = "before insert on TCTRL_PH for each row";
  // A group's records are inserted first and updated afterwards with the shared list of codes, so
  // an update trigger on TCTRL_PH hits the grouping step and leaves the inserts alone.
  const std::string group = "before update on TCTRL_PH for each row";
  const std::string deletion = "before delete on TAPONTA_ABERTO for each row";
  enum Path { kSingle, kMachineGroup, kCallersList };
  // A single close never updates its record for a group, so that path has no group case. The same
  // trigger gives different numbers on different paths: a failing insert is step 14, 21.3 or 6.
  const struct {
    Path path;
    std::string trigger;
    const char* step;
  } cases[] = {
      {kSingle, claim, "4"},          {kSingle, record, "14"},        {kSingle, deletion, "15"},
      {kMachineGroup, claim, "4"},    {kMachineGroup, record, "21.3"}, {kMachineGroup, group, "22"},
      {kMachineGroup, deletion, "23"}, {kCallersList, claim, "4"},     {kCallersList, record, "6"},
      {kCallersList, group, "7"},     {kCallersList, deletion, "8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.path) + " " + c.trigger);
    // Machine 7 closes one report and machine 8 its group; a list that isn't empty selects the
    // third path on the same machine 8.
    const int machine = c.path == kSingle ? 7 : 8;
    const int a = Open("OP100", 25, machine, 10, At(5, 8));
    const int b = Open("OP101", 26, machine, 30, At(5, 9));
    const std::string list =
        c.path == kCallersList ? std::to_string(a) + "|" + std::to_string(b) + "|" : std::string();
    conn_.Execute("create trigger T_FALHA " + c.trigger + " execute function falha()");
    try {
      Close("OP100", 25, machine, At(5, 12), {}, list, 40);
      ADD_FAILURE() << "closed";
    } catch (const std::exception& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(std::string("FecharTodos Error Trace: ") + c.step + " Excpetion:", 0), 0u) << what;
      EXPECT_NE(what.find("falha injetada"), std::string::npos) << what;
    }
    EXPECT_EQ(Count("TCTRL_PH"), 0);
    // Both reports free again means that the claim is undone at whichever step the close failed.
    EXPECT_EQ(Count("TAPONTA_ABERTO where VERSAO_APONT_FECHAMENTO is null"), 2);
    // PostgreSQL needs the table's name to drop a trigger, and it is read from the trigger's own
    // text. The drop must come before the delete below, which the deletion trigger would otherwise
    // refuse.
    conn_.Execute("drop trigger T_FALHA on " + std::string(c.trigger.find("TCTRL_PH") != std::string::npos
                                                               ? "TCTRL_PH"
                                                               : "TAPONTA_ABERTO"));
    conn_.Execute("delete from TAPONTA_ABERTO");
  }

  // The machine's flags cannot be read.
  Open("OP100", 25, 7, 10, At(5, 8));
  // The flags are read even for a machine that closes a single report, since they are what chooses
  // the path.
  conn_.Execute("alter table TMAQUINA rename column NAO_FECHAR_TODOS_APONTAME to NAO_FECHAR");
  try {
    Close("OP100", 25, 7, At(5, 12));
    ADD_FAILURE() << "closed";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()).rfind("FecharTodos Error Trace: 11 Excpetion:", 0), 0u) << e.what();
  }
}

TEST_F(Closing, OneReportClosedByManyAtOnceIsRecordedOnce) {
  // Definitions are kept in one instance for the whole process, so the database's name is part of
  // the key. Each thread opens its own connection from it, because conn_ can't be shared between
  // them.
  const std::string def = "FECHA1_" + db_;
  ASSERT_TRUE(data::ConnectionManager::Instance().AddDefinition(def, test::PgParams(test::SharedCluster(), db_)));
  for (int machine : {7, 8}) {
    for (int round = 0; round < 5; ++round) {
      Open("OP100", 25, machine, 10, At(5, 8, round));
      Open("OP101", 26, machine, 30, At(5, 8, round));
      std::vector<std::thread> threads;
      for (int i = 0; i < 6; ++i)
        threads.emplace_back([&, i] {
          // Three threads race for each report. Losing the race must look like finding nothing to
          // close, so any exception counts as a failure. On machine 8 a close of either process
          // may take both reports.
          try {
            data::Connection c(def);
            const bool first = i % 2 == 0;
            BLApontamento::FecharTodos(c, nullptr, first ? "OP100" : "OP101", first ? 25 : 26, machine, At(5, 10), 0,
                                       "", -1, -1, -1, {}, "v", "");
          } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
          }
        });
      for (auto& t : threads) t.join();
    }
    EXPECT_EQ(Count("TAPONTA_ABERTO"), 0) << machine;
    // Five rounds of two reports make 10 records. More would mean that a report was recorded
    // twice, fewer that one was lost.
    EXPECT_EQ(Count("TCTRL_PH where COD_MAQUINA = " + std::to_string(machine)), 10) << machine;
  }
  // The records of both machines are still there, so each sum covers all ten rounds. A close that
  // computed its sum without seeing another's record would leave the stored hours too low.
  for (const char* p : {"OP100", "OP101"})
    EXPECT_NEAR(Realizadas(p),
                conn_.QueryValue("select sum(TOTAL_HS) from TCTRL_PH where COD_BARR = :P", {{"P", std::string(p)}})
                    .AsFloat(),
                1e-9)
        << p;
  data::ConnectionManager::Instance().RemoveDefinition(def);
}

TEST_F(Closing, ConcurrentOpensAndClosesRecordEveryReportOnce) {
  const std::string def = "FECHA_" + db_;
  ASSERT_TRUE(data::ConnectionManager::Instance().AddDefinition(def, test::PgParams(test::SharedCluster(), db_)));
  for (int machine : {7, 8}) {
    // Only the records are removed, not the realised hours. These still match at the end because
    // each close recomputes them from the records that exist.
    conn_.Execute("delete from TCTRL_PH");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Each thread starts a report and closes it at once under its own employee number, 100 to 119.
    // On machine 8 another thread's close may take the report first; the thread's own close then
    // finds nothing and must still return normally.
    for (int i = 0; i < 20; ++i)
      threads.emplace_back([&, i] {
        try {
          data::Connection c(def);
          const std::string processo = i % 2 ? "OP100" : "OP101";
          BLApontamento::Iniciar(c, nullptr, EOrigemApontamento::oaNormal, processo, 100 + i, machine, 3, 1 + i,
                                 At(5, 8, i), {}, "", "");
          BLApontamento::FecharTodos(c, nullptr, processo, 100 + i, machine, At(5, 10), 0, "", -1, -1, -1, {}, "v",
                                     "");
        } catch (const std::exception& e) {
          ADD_FAILURE() << e.what();
          ++failures;
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Count("TAPONTA_ABERTO"), 0) << machine;
    EXPECT_EQ(Count("TCTRL_PH"), 20) << machine;
    // Twenty records could also be one report written twice and another lost. Twenty different
    // employees rule that out.
    EXPECT_EQ(conn_.QueryValue("select count(distinct COD_FUNCIONARIO) from TCTRL_PH").AsInteger(), 20) << machine;
    // The realised hours count every record, whichever close wrote last.
    for (const char* p : {"OP100", "OP101"})
      EXPECT_NEAR(Realizadas(p),
                  conn_.QueryValue("select sum(TOTAL_HS) from TCTRL_PH where COD_BARR = :P", {{"P", std::string(p)}})
                      .AsFloat(),
                  1e-9)
          << machine << " " << p;
  }
  data::ConnectionManager::Instance().RemoveDefinition(def);
}

TEST_F(Closing, TheMachinesWatchersAreToldOnlyOfACommittedClose) {
  test::MosquittoBroker broker;
  EventLoop loop;
  loop.Start();
  ThreadPool oneSender(1, "close-send");  // what the client sends leaves in order
  ClientProtocol::Options o;
  o.port = broker.Port();
  o.sendPool = &oneSender;
  auto client = std::make_unique<ClientProtocol>(loop, o);
  test::AsPlantServer(*client, "PLANTA1");
  test::ClientRecorder rec;
  rec.Attach(*client);
  // Counts the messages that tell the watchers of machine 7 to refresh; the topic alone would also
  // match other machines.
  const auto refreshes = [&] {
    size_t n = 0;
    for (const ProtMsg& m : rec.Received("apontamento.maquina")) n += m.Parametro1 == "7";
    return n;
  };
  ASSERT_TRUE(test::ConnectAndRegister(*client, broker.Port()));
  // Routes the client's messages back to its own session, so the recorder sees what a watcher
  // would receive.
  client->AdicionarRota(test::DirectRoute(client->SessionID()));

  // The start at 18:00 makes the first close, at 17:00, fail. The second, at 19:00, succeeds on
  // the same report, so exactly one refresh is due.
  Open("OP100", 25, 7, 1, At(5, 18));
  EXPECT_THROW(BLApontamento::FecharTodos(conn_, client.get(), "OP100", 25, 7, At(5, 17), 0, "", -1, -1, -1, {}, "",
                                          ""),
               std::runtime_error);
  BLApontamento::FecharTodos(conn_, client.get(), "OP100", 25, 7, At(5, 19), 0, "", -1, -1, -1, {}, "", "");
  ASSERT_TRUE(test::Eventually([&] { return refreshes() == 1; }));
  // A marker sent after both closes comes back after anything they sent.
  client->SendMessage(client->SessionID(), "marca", "fim", "");
  ASSERT_TRUE(test::Eventually([&] { return !rec.Received("marca").empty(); }));
  // Checked again after the marker: the wait above could have ended on a message from the failed
  // close, with the second one still on its way.
  EXPECT_EQ(refreshes(), 1u);
  // The client works on the loop, so it is destroyed while the loop is still running.
  client.reset();
  loop.Stop();
}

TEST(ClosingText, HoursAsTextAndGroupLists) {
  // Hours go past 24 without turning into days. Part seconds are cut off: 1.3333 hours are 4799.88
  // seconds and give 01:19:59. A value just short of a whole second through floating-point error
  // still counts as that second: 1.99999999 hours are 7199.99996 seconds and give 02:00:00.
  const struct {
    double hours;
    const char* want;
  } hours[] = {{25.5, "25:30:00"}, {0, "00:00:00"}, {100.25, "100:15:00"}, {1.3333, "01:19:59"},
               {1.99999999, "02:00:00"}, {8, "08:00:00"}};
  for (const auto& c : hours) EXPECT_EQ(BLApontamento::HorasParaTexto(c.hours), c.want) << c.hours;

  using V = std::vector<std::string>;
  // An empty text gives no items and a trailing separator adds none, but an empty item at the
  // front or in the middle is kept, so positions hold. The last argument limits the number of
  // items, and what lies beyond it is dropped, not joined to the last one.
  EXPECT_EQ(BLApontamento::QuebrarLista("", '|', 1000), V{});
  EXPECT_EQ(BLApontamento::QuebrarLista("12|13|", '|', 1000), (V{"12", "13"}));
  EXPECT_EQ(BLApontamento::QuebrarLista("12||13", '|', 1000), (V{"12", "", "13"}));
  EXPECT_EQ(BLApontamento::QuebrarLista("|12", '|', 1000), (V{"", "12"}));
  EXPECT_EQ(BLApontamento::QuebrarLista("1|2|3|4", '|', 2), (V{"1", "2"}));
}

}  // namespace
}  // namespace vyn
