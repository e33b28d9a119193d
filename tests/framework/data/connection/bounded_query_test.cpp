// Statements from outside the program against a real PostgreSQL: whole
// results across the cursor's batches, and each bound (rows, bytes, time)
// passed by one row, one byte or one second.
#include "framework/data/connection/bounded_query.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::data {
namespace {

using test::PgParams;
using test::SharedCluster;

class BoundedQuery : public ::testing::Test {
 protected:
  // The table is made and filled before the transaction starts, so a test can roll back after a
  // refusal and still find its 1234 rows. The transaction is needed because a plain PostgreSQL
  // cursor lives only inside one.
  void SetUp() override {
    conn_ = Connection::Direct(PgParams(SharedCluster(), test::FreshDatabase(SharedCluster(), "bounded")));
    conn_.Execute("create table T (N integer, S varchar(100))");
    conn_.Execute("insert into T select g, 'linha ' || g from generate_series(1, 1234) g");
    conn_.StartTransaction();
  }
  void TearDown() override { conn_.Rollback(); }
  Connection conn_;
};

TEST_F(BoundedQuery, AResultWithinTheBoundsComesWholeAndInOrderAcrossBatches) {
  // The bounds are seconds, rows and bytes, and 0 means no bound. A count equal to the bound still
  // passes. Spaces around the statement and its closing semicolon are accepted.
  const MemTable t = QueryBounded(conn_, "  select N, S from T order by N ;  \n", {60, 1234, 0});
  ASSERT_EQ(t.RowCount(), 1234u);
  ASSERT_EQ(t.ColumnCount(), 2u);
  for (size_t r = 0; r < t.RowCount(); ++r) ASSERT_EQ(t.Get(r, "N").AsInteger(), static_cast<int64_t>(r + 1));
  EXPECT_EQ(t.Get(1233, "S").AsString(), "linha 1234");
  // The connection's own bounds are back afterwards.
  EXPECT_EQ(conn_.Limits().maxRows, 0u);
}

TEST_F(BoundedQuery, AnEmptyResultKeepsItsColumns) {
  const MemTable t = QueryBounded(conn_, "select N, S from T where N < 0", {60, 10, 100});
  EXPECT_EQ(t.RowCount(), 0u);
  EXPECT_EQ(t.ColumnCount(), 2u);
}

TEST_F(BoundedQuery, OneRowPastTheRowBoundIsRefused) {
  for (const size_t bound : {size_t{1233}, size_t{500}, size_t{1}}) {
    SCOPED_TRACE(bound);
    EXPECT_THROW(QueryBounded(conn_, "select N from T", {60, bound, 0}), LimitExceeded);
    // Each bound gets a new transaction, so it does not depend on the state the refused statement
    // left behind.
    conn_.Rollback();
    conn_.StartTransaction();
  }
}

TEST_F(BoundedQuery, TheByteBoundCountsTheCellsRead) {
  // 1234 rows of one integer cell: 16 bytes each.
  EXPECT_EQ(QueryBounded(conn_, "select N from T", {60, 0, 1234 * 16}).RowCount(), 1234u);
  conn_.Rollback();
  conn_.StartTransaction();
  // One byte below the 19744 that just passed.
  EXPECT_THROW(QueryBounded(conn_, "select N from T", {60, 0, 1234 * 16 - 1}), LimitExceeded);
}

TEST_F(BoundedQuery, AStatementThatRunsTooLongIsCancelled) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(QueryBounded(conn_, "select pg_sleep(300)", {1, 0, 0}), LimitExceeded);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kWaitLimit);
}

TEST_F(BoundedQuery, ACommandThatRunsTooLongIsCancelled) {
  // The command is tried outside the transaction opened by SetUp.
  conn_.Rollback();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(ExecuteBounded(conn_, "select pg_sleep(300)", 1), LimitExceeded);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kWaitLimit);
  // The cancelled command leaves the connection usable, and the result is the number of rows
  // changed.
  EXPECT_EQ(ExecuteBounded(conn_, "update T set S = 'x' where N <= 3", 10), 3);
  // Gives the rollback in TearDown a transaction to end.
  conn_.StartTransaction();
}

TEST_F(BoundedQuery, AFailingStatementKeepsTheDatabaseError) {
  try {
    // The unknown column's name must appear in the message, which shows that the server's own
    // error came through and was not reported as a bound.
    QueryBounded(conn_, "select nada from T", {60, 0, 0});
    FAIL() << "no error";
  } catch (const LimitExceeded&) {
    FAIL() << "a failing statement is no bound";
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("nada"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace vyn::data
