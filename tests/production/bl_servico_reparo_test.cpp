// Repairing a production process whose insert was refused: the new number in
// both numbering modes, the generator row raised and never lowered, the
// number cache forgotten, errors, and repairs at the same time.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/dataset/mem_table_cursor.h"
#include "framework/data/connection/connection.h"
#include "production/bl_servico.h"
#include "runtime/bl_funcoes_db.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

// The number cache lives in the process and not in the connection, while each test gets a new
// database. It is cleared on both sides of a test so that numbers reserved against one database
// are not handed out in another.
class ProcessRepair : public ::testing::Test {
 protected:
  void SetUp() override {
    UBLFuncoes::EsquecerIncrementos();
    db_ = test::FreshDatabase(test::SharedCluster(), "srep");
    conn_ = Conectar();
    // Company 1 starts with N_PROCESSO_SEQUENCIAL 0, the mode with composed codes. Tests of the
    // sequential mode switch it with Sequencial().
    conn_.Execute("insert into TCFG_SER (COD_EMPRESA, N_PROCESSO_SEQUENCIAL) values (1, 0)");
  }
  void TearDown() override { UBLFuncoes::EsquecerIncrementos(); }

  // Opens a further connection to the same database, which the parallel test needs because each of
  // its threads works on its own.
  data::Connection Conectar() { return data::Connection::Direct(test::PgParams(test::SharedCluster(), db_)); }
  void Sequencial() { conn_.Execute("update TCFG_SER set N_PROCESSO_SEQUENCIAL = 1"); }
  void Processo(int empresa, const std::string& codigo, int os, int osAux, int seq) {
    conn_.Execute("insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, SEQ) values (:E, :C, :O, :A, :S)",
                  {{"E", empresa}, {"C", codigo}, {"O", os}, {"A", osAux}, {"S", seq}});
  }
  void Gerador(int empresa, int valor) {
    conn_.Execute("insert into TGENERAT (COD_EMPRESA, TABELA, VALOR) values (:E, 'TPRO_PRO', :V)",
                  {{"E", empresa}, {"V", valor}});
  }
  MemTable Geradores() {
    return conn_.Query("select COD_EMPRESA, VALOR from TGENERAT where TABELA = 'TPRO_PRO' order by COD_EMPRESA, VALOR");
  }
  // The refused row, still being inserted, as the screen holds it.
  static MemTable Recusado(int empresa, int os, int osAux) {
    // The code 1200710 is order 12, sub-order 7 padded to 007, and sequence 10. AUT_ starts null,
    // so a test can tell an untouched row from a repaired one.
    MemTable t;
    t.AddColumn(Column{"COD_EMPRESA", FieldType::dtInt32});
    t.AddColumn(Column{"CODIGO", FieldType::dtWideString, 20});
    t.AddColumn(Column{"COD_OS", FieldType::dtInt32});
    t.AddColumn(Column{"COD_OS_AUX", FieldType::dtInt32});
    t.AddColumn(Column{"AUT_", FieldType::dtInt32});
    t.AppendRow({empresa, "1200710", os, osAux, Value()});
    return t;
  }

  std::string db_;
  data::Connection conn_;
};

// The data would allow a repair to 513, so an unchanged row and generator show that the blank name
// stops the work early. A name made of spaces counts as blank.
TEST_F(ProcessRepair, ABlankFieldNameChangesNothing) {
  Sequencial();
  Processo(1, "512", 12, 7, 10);
  Gerador(1, 100);
  for (const char* campo : {"", "   "}) {
    MemTable t = Recusado(1, 12, 7);
    MemTableCursor cur(t);
    BLServico::ReconcileErrorPP(conn_, cur, campo, true);
    EXPECT_TRUE(t.Get(0, "AUT_").IsNull());
    EXPECT_EQ(t.Get(0, "CODIGO").AsString(), "1200710");
  }
  EXPECT_EQ(Geradores().Get(0, "VALOR").AsInteger(), 100);
}

// The new number is the greatest all-digit code plus one, over all companies, and the generator
// ends at the larger of that number and its old value.
TEST_F(ProcessRepair, SequentialNumbersFollowTheGreatestNumericCode) {
  Sequencial();
  struct Caso {
    const char* nome;
    std::vector<std::string> codigos;  // of company 1, plus "7000X" of company 2
    int gerador;                       // 0: no generator row
    int64_t n, geradorDepois;
  };
  // With 99 and 512 the result is 513. A generator at 100 rises to 513, while one at 900 stays
  // there. In the last case the 3000 of company 2 beats the 5 of company 1 and gives 3001.
  const std::vector<Caso> casos = {
      {"99 and 512 give 513 (as text 99 would win)", {"99", "512"}, 100, 513, 513},
      {"codes that are not all digits do not count", {"99", "512", "A900", "9 9", "-700"}, 100, 513, 513},
      {"the generator never moves back", {"99", "512"}, 900, 513, 900},
      {"a company without a generator row gets one", {"41"}, 0, 42, 42},
      {"every company's codes count", {"5", "2-77"}, 1, 3001, 3001},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    conn_.Execute("delete from TPRO_PRO");
    conn_.Execute("delete from TGENERAT");
    for (const std::string& codigo : c.codigos) Processo(1, codigo, 1, 1, 10);
    Processo(2, "7000X", 1, 1, 10);
    // The extra process is tied to the case name starting with 'every'. Renaming that case drops
    // the 3000, and the expected 3001 would no longer come out.
    if (std::string(c.nome).rfind("every", 0) == 0) Processo(2, "3000", 1, 1, 20);
    if (c.gerador) Gerador(1, c.gerador);
    MemTable t = Recusado(1, 12, 7);
    MemTableCursor cur(t);
    // The cursor is put in edit state first, so finding dsBrowse afterwards shows that the repair
    // posts the row itself.
    cur.Edit();
    BLServico::ReconcileErrorPP(conn_, cur, "AUT_", false);
    EXPECT_EQ(cur.State(), DataSetState::dsBrowse);
    EXPECT_EQ(t.Get(0, "AUT_").AsInteger(), c.n);
    EXPECT_EQ(t.Get(0, "CODIGO").AsString(), "1200710");  // kept in this mode
    const MemTable g = Geradores();
    // The single row belongs to company 1, the company of the refused record: the codes of company
    // 2 are read but no generator row is made for it.
    ASSERT_EQ(g.RowCount(), 1u);
    EXPECT_EQ(g.Get(0, "COD_EMPRESA").AsInteger(), 1);
    EXPECT_EQ(g.Get(0, "VALOR").AsInteger(), c.geradorDepois);
  }
}

// The search starts at ten times the number of existing processes plus one and climbs by 10 until
// neither the sequence nor the code is taken. AUT_ receives the sequence after the chosen one.
TEST_F(ProcessRepair, ComposedCodesTakeTheFirstFreeSequence) {
  struct Caso {
    const char* nome;
    std::vector<std::pair<std::string, int>> processos;  // code, sequence, of sub-order 12/7
    const char* codigo;
    int64_t n;
  };
  // In the third case two processes point to 30, which 'X' holds, so 40 is used and N is 50. In
  // the fourth, sequence 30 is free but the code 1200730 exists, which also leads to 40. The gap
  // at 20 is not filled in either case.
  const std::vector<Caso> casos = {
      {"10 and 20 taken: 30 is free and N is 40", {{"1200710", 10}, {"1200720", 20}}, "1200730", 40},
      {"an empty sub-order starts at 10", {}, "1200710", 20},
      {"a taken sequence moves on", {{"1200710", 10}, {"X", 30}}, "1200740", 50},
      {"a taken code moves on", {{"1200710", 10}, {"1200730", 50}}, "1200740", 50},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    conn_.Execute("delete from TPRO_PRO");
    conn_.Execute("delete from TGENERAT");
    // The generator stands far above the numbers found here, so the last check of the loop shows
    // it is not pulled down to 40 or 50.
    Gerador(1, 500);
    for (const auto& [codigo, seq] : c.processos) Processo(1, codigo, 12, 7, seq);
    Processo(1, "1200810", 12, 8, 10);  // another sub-order's processes do not count
    Processo(2, "1200730", 12, 7, 30);  // nor another company's
    MemTable t = Recusado(1, 12, 7);
    MemTableCursor cur(t);
    // Inserting adds a second row beside the one made by Recusado. The repair must fill and post
    // that pending row, hence two rows and the checks on index 1.
    cur.Insert();  // the refused insert is still pending
    // Company, order and sub-order are set by hand because the repair reads them from the current
    // row to find the processes that count.
    cur.SetField("COD_EMPRESA", 1);
    cur.SetField("COD_OS", 12);
    cur.SetField("COD_OS_AUX", 7);
    BLServico::ReconcileErrorPP(conn_, cur, "AUT_", true);
    ASSERT_EQ(t.RowCount(), 2u);
    EXPECT_EQ(t.Get(1, "CODIGO").AsString(), c.codigo);
    EXPECT_EQ(t.Get(1, "AUT_").AsInteger(), c.n);
    EXPECT_EQ(Geradores().Get(0, "VALOR").AsInteger(), 500);  // kept at the greater
  }
  // A sub-order above 999 is not cut.
  MemTable t = Recusado(1, 3, 1234);
  MemTableCursor cur(t);
  BLServico::ReconcileErrorPP(conn_, cur, "AUT_", true);
  // Three digits are a minimum width for the sub-order: 3, 1234 and 10 join to 3123410.
  EXPECT_EQ(t.Get(0, "CODIGO").AsString(), "3123410");
}

// After a repair the numbers reserved in memory are stale, since they may lie below the code just
// found.
TEST_F(ProcessRepair, TheNumberCacheIsForgotten) {
  Sequencial();
  Gerador(1, 1000);
  EXPECT_EQ(UBLFuncoes::IncrementoTabela(conn_, "TPRO_PRO"), 1001);  // 1001 to 1501 now in memory
  EXPECT_EQ(UBLFuncoes::IncrementoTabela(conn_, "TOUTRA"), 1);
  Processo(1, "5000", 1, 1, 10);
  MemTable t = Recusado(1, 12, 7);
  MemTableCursor cur(t);
  BLServico::ReconcileErrorPP(conn_, cur, "AUT_", false);
  EXPECT_EQ(t.Get(0, "AUT_").AsInteger(), 5001);
  // 5002 shows the block was dropped and the raised generator read again. With the old block kept,
  // the answer would be 1002.
  EXPECT_EQ(UBLFuncoes::IncrementoTabela(conn_, "TPRO_PRO"), 5002);
  EXPECT_EQ(UBLFuncoes::IncrementoTabela(conn_, "TOUTRA"), 2);  // other tables keep their blocks
}

// With true the generator is written inside the caller's transaction and the rollback takes it
// back to 5. With false it is written outside, so 21 survives the rollback.
TEST_F(ProcessRepair, TheCallersTransactionHoldsTheGeneratorOnlyForAThread) {
  Sequencial();
  Processo(1, "20", 1, 1, 10);
  for (bool thread : {true, false}) {
    SCOPED_TRACE(thread);
    conn_.Execute("delete from TGENERAT");
    Gerador(1, 5);
    conn_.StartTransaction();
    MemTable t = Recusado(1, 12, 7);
    MemTableCursor cur(t);
    BLServico::ReconcileErrorPP(conn_, cur, "AUT_", thread);
    EXPECT_EQ(t.Get(0, "AUT_").AsInteger(), 21);
    conn_.Rollback();
    EXPECT_EQ(Geradores().Get(0, "VALOR").AsInteger(), thread ? 5 : 21);
  }
}

// A failed repair must leave the row as the user had it and the cursor in browse state, so the
// same repair can be tried again.
TEST_F(ProcessRepair, ErrorsLeaveTheRowAndTheGenerator) {
  Gerador(1, 7);
  auto erro = [&](bool thread, const char* campo = "AUT_") -> std::string {
    MemTable t = Recusado(1, 12, 7);
    MemTableCursor cur(t);
    try {
      BLServico::ReconcileErrorPP(conn_, cur, campo, thread);
    } catch (const std::exception& e) {
      EXPECT_TRUE(t.Get(0, "AUT_").IsNull());
      EXPECT_EQ(t.Get(0, "CODIGO").AsString(), "1200710");
      EXPECT_EQ(cur.State(), DataSetState::dsBrowse);
      return e.what();
    }
    // Returned when nothing is thrown, so a missing error fails the text comparison in the caller.
    return "(no error)";
  };
  // Sequential numbering without a numeric code: raised as it is.
  Sequencial();
  Processo(1, "ABC", 1, 1, 10);
  EXPECT_EQ(erro(true), "Nenhum código de processo numérico em TPRO_PRO.");
  // All digits, so it counts as numeric, but it can't be held as a number. It is reported by value
  // instead of being skipped or wrapped.
  Processo(1, "12345678901234567890", 1, 1, 20);  // beyond 64 bits
  EXPECT_EQ(erro(true), "Código de processo grande demais: 12345678901234567890");
  // An unknown field fails before anything moves.
  conn_.Execute("delete from TPRO_PRO where CODIGO <> 'ABC'");
  // With code 8 the repair could go on to 9, above the generator's 7. Finding 7 afterwards shows
  // the field is checked before the generator is raised.
  Processo(1, "8", 1, 1, 20);
  EXPECT_EQ(erro(true, "NADA"), "column 'NADA' not found in table ''");
  EXPECT_EQ(Geradores().Get(0, "VALOR").AsInteger(), 7);
  // The generator's own errors carry "Erro: ".
  conn_.Execute("alter table TGENERAT rename column VALOR to VALOR_ANTIGO");
  // Both modes must add the prefix, and the database's own message, which names the column, must
  // still follow it.
  for (bool thread : {true, false}) {
    const std::string e = erro(thread);
    EXPECT_EQ(e.rfind("Erro: ", 0), 0u) << e;
    EXPECT_NE(e.find("valor"), std::string::npos) << e;
  }
}

// Company 3 has no TCFG_SER row either and still gets composed numbers. Starting without a
// generator row makes the threads compete to create it.
TEST_F(ProcessRepair, RepairsAtTheSameTimeTakeTurnsOnTheGenerator) {
  // Sub-orders 1 to 8 of order 12 in company 3 (no generator row yet),
  // with 0 to 7 processes: their numbers are 20, 30, ... 90.
  constexpr int kRepairs = 8;
  for (int s = 1; s <= kRepairs; ++s)
    for (int p = 1; p < s; ++p) Processo(3, "P" + std::to_string(s) + "-" + std::to_string(p), 12, s, 10 * p);
  std::vector<int64_t> numeros(kRepairs);
  std::vector<std::string> falhas(kRepairs);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRepairs; ++i)
    threads.emplace_back([&, i] {
      try {
        // The connection, table and cursor are local to the thread. The shared vectors are sized
        // beforehand and each thread writes just its own index, so no lock is needed.
        data::Connection c = Conectar();
        MemTable t = Recusado(3, 12, i + 1);
        MemTableCursor cur(t);
        // Even indexes pass true and odd ones false, so both ways of writing the generator run
        // against each other.
        BLServico::ReconcileErrorPP(c, cur, "AUT_", i % 2 == 0);
        numeros[i] = t.Get(0, "AUT_").AsInteger();
      } catch (const std::exception& e) {
        // The message is stored because an exception leaving a thread function would end the whole
        // test program.
        falhas[i] = e.what();
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kRepairs; ++i) {
    EXPECT_EQ(falhas[i], "") << i;
    // Sub-order i + 1 has i processes, so its free sequence is 10 * (i + 1) and its number one
    // step more: 20 for i = 0, 90 for i = 7.
    EXPECT_EQ(numeros[i], 10 * (i + 2)) << i;
  }
  const MemTable g = Geradores();
  ASSERT_EQ(g.RowCount(), 1u);  // one row added, however the repairs met
  EXPECT_EQ(g.Get(0, "COD_EMPRESA").AsInteger(), 3);
  // The greatest number, 90, must remain whichever thread finishes last, since a later repair with
  // a smaller number may not lower the row.
  EXPECT_EQ(g.Get(0, "VALOR").AsInteger(), 10 * (kRepairs + 1));
}

}  // namespace
}  // namespace vyn
