// Record numbers from the generator table and format descriptions.
#include "runtime/bl_funcoes_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "framework/data/connection/connection_pool.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::UBLFuncoes {
namespace {

// Runs the record-number generator and the format descriptions against a database created for each
// test. IncrementoTabela reserves 501 numbers at a time: TGENERAT holds the last number reserved,
// and the calls that follow are served from memory until the block runs out. The tests therefore
// compare the numbers handed out with the stored value, which runs ahead of them.
class PlantDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The number cache lives outside any connection, so it is emptied before the test starts
    // counting from 1.
    EsquecerIncrementos();
    database_ = test::FreshDatabase(test::SharedCluster(), "bl");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), database_));
  }
  int64_t Stored(const std::string& table) {
    return conn_.QueryValue("select VALOR from TGENERAT where TABELA = :T", {{"T", table}}).AsInteger(-1);
  }
  std::string database_;
  data::Connection conn_;
};

TEST_F(PlantDatabase, BlocksOf501FromMemoryThenTheDatabase) {
  // The first call stores 501 and the next 500 leave the row alone; call 502 finds the block used
  // up and moves the row to 1002.
  for (int64_t n = 1; n <= 501; ++n) ASSERT_EQ(IncrementoTabela(conn_, "TPRO_PRO"), n);
  EXPECT_EQ(Stored("TPRO_PRO"), 501);
  EXPECT_EQ(conn_.QueryValue("select COD_EMPRESA from TGENERAT").AsInteger(), 1);
  EXPECT_EQ(IncrementoTabela(conn_, "TPRO_PRO"), 502);
  EXPECT_EQ(Stored("TPRO_PRO"), 1002);

  // A table already counted goes on from its value, whatever the letter case.
  conn_.Execute("insert into TGENERAT values (1, 'TCTRL_PH', 1000)");
  // The stored 1000 counts as used: the block is 1001 to 1501.
  EXPECT_EQ(IncrementoTabela(conn_, "tctrl_ph"), 1001);
  EXPECT_EQ(Stored("TCTRL_PH"), 1501);
}

TEST_F(PlantDatabase, FiftyThreadsNeverShareANumber) {
  ASSERT_TRUE(data::ConnectionManager::Instance().AddDefinition(database_, test::PgParams(test::SharedCluster(), database_)));
  std::mutex m;
  std::vector<int64_t> all;
  std::vector<std::thread> threads;
  for (int t = 0; t < 50; ++t)
    threads.emplace_back([&, t] {
      std::vector<int64_t> mine;
      for (int i = 0; i < 40; ++i) {
        // Half the threads forget the cache each time: every call is a
        // trip to the database, the worst case for the generator row.
        if (t % 2) EsquecerIncrementos();
        data::Connection c(database_);
        mine.push_back(IncrementoTabela(c, "TAPONTA_ABERTO"));
      }
      // Taken only after the 40 calls, so the lock does not serialize the generator calls under
      // test.
      std::lock_guard lock(m);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  for (std::thread& t : threads) t.join();
  // Sorting puts equal numbers side by side for adjacent_find. Forgotten blocks leave gaps, so
  // uniqueness is checked, not continuity.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a number was handed out twice";
  EXPECT_EQ(all.size(), 2000u);
  // Threads racing on a table not yet counted must still end up with a single row.
  EXPECT_EQ(conn_.QueryValue("select count(*) from TGENERAT").AsInteger(), 1);
  data::ConnectionManager::Instance().RemoveDefinition(database_);
}

TEST_F(PlantDatabase, EachPlantDatabaseKeepsItsOwnNumbers) {
  const std::string second = test::FreshDatabase(test::SharedCluster(), "bl");
  data::Connection other = data::Connection::Direct(test::PgParams(test::SharedCluster(), second));
  other.Execute("insert into TGENERAT values (1, 'TOS', 5000)");
  EXPECT_EQ(IncrementoTabela(conn_, "TOS"), 1);
  EXPECT_EQ(IncrementoTabela(other, "TOS"), 5001);
  // The same table name is cached per database: the 5001 taken in between does not disturb this
  // sequence.
  EXPECT_EQ(IncrementoTabela(conn_, "TOS"), 2);
  EXPECT_EQ(IncrementoTabela(other, "TOS"), 5002);
}

TEST_F(PlantDatabase, ARolledBackCallerDoesNotReuseNumbers) {
  conn_.StartTransaction();
  EXPECT_EQ(IncrementoTabela(conn_, "TX"), 1);
  conn_.Rollback();
  // The block was committed on its own connection: the database has moved on.
  EXPECT_EQ(Stored("TX"), 501);
  EsquecerIncrementos();  // as another server would start
  // Numbers 2 to 501 are lost with the cache; a gap is accepted, a repeat is not.
  EXPECT_EQ(IncrementoTabela(conn_, "TX"), 502);
}

TEST_F(PlantDatabase, GeneratorErrorsReachTheCaller) {
  conn_.Execute("drop table TGENERAT");
  EXPECT_THROW(IncrementoTabela(conn_, "TPRO_PRO"), data::DatabaseError);
  // A failed call must not leave the caller's connection inside a transaction.
  EXPECT_FALSE(conn_.InTransaction());
}

TEST_F(PlantDatabase, FormatDescriptions) {
  conn_.Execute(
      "insert into TFORMATO_ME values (1, 10, 'Chapa de aço', 'larg', 'comp', null, '', null), "
      "(1, 11, 'Tubo', '', 'diâm', null, null, null), (1, 12, null, 'x', null, null, null, null)");
  // Labels pair with the dimension values in order, and those without a label are left out, so 3,
  // 4 and 5 never show. Quantity 0 drops the piece prefix; the unknown code 99 leaves only that
  // prefix.
  const struct {
    int64_t code;
    double quantity;
    std::string want;
  } cases[] = {
      {10, 0, "CHAPA DE AÇO - 1,5 LARG  X  2 COMP"},
      {10, 3, "3 PÇ(S) DE CHAPA DE AÇO - 1,5 LARG  X  2 COMP"},
      {11, 0, "TUBO -   X  2 DIÂM"},  // the separator comes before every dimension after the first
      {12, 0, ""},                    // no description: nothing from the format
      {99, 2, "2 PÇ(S) DE "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DescricaoFormatoME(1, c.code, "#,##0", 1.5, 2, 3, 4, 5, c.quantity, &conn_), c.want) << c.code;
  // Without a connection the result is empty, even the prefix for quantity 1.
  EXPECT_EQ(DescricaoFormatoME(1, 10, "#,##0", 1, 2, 3, 4, 5, 1, nullptr), "");
}

}  // namespace
}  // namespace vyn::UBLFuncoes
