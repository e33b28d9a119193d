// A statement stopped from another thread: the long one under way ends at
// once with the driver's cancel error, later ones fail until the signal is
// reset, and the connection stays usable.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/wait.h"

namespace vyn::data {
namespace {

using Clock = std::chrono::steady_clock;

class StatementCancelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = test::FreshDatabase(test::SharedCluster(), "cancel");
    ConnectionManager::Instance().AddDefinition(kDef, test::PgParams(test::SharedCluster(), database_));
  }
  void TearDown() override { ConnectionManager::Instance().RemoveDefinition(kDef); }
  static constexpr const char* kDef = "CANCEL_TEST";
  std::string database_;
};

TEST_F(StatementCancelTest, StopsTheStatementUnderWayFromAnotherThread) {
  Connection c(kDef);
  c.Open();
  const auto start = Clock::now();
  auto sleeper = std::async(std::launch::async, [&] { c.Execute("select pg_sleep(300)"); });
  // The statement is under way on the server before it is cancelled.
  Connection watcher = Connection::Direct(test::PgParams(test::SharedCluster(), database_));
  const auto running = [&] {
    return watcher
               .QueryValue("select count(*) from pg_stat_activity where datname = current_database() and state = 'active' "
                           "and query like 'select pg_sleep(300)%'")
               .AsInteger() == 1;
  };
  while (!running() && Clock::now() - start < test::kWaitLimit) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(running());
  c.Cancel();
  ASSERT_EQ(sleeper.wait_for(test::kWaitLimit), std::future_status::ready);
  EXPECT_THROW(sleeper.get(), DatabaseError);
  // Cancelled stays cancelled until reset.
  EXPECT_THROW(c.QueryValue("select 1"), DatabaseError);
  c.ResetCancel();
  EXPECT_EQ(c.QueryValue("select 7").AsInteger(), 7);
}

TEST_F(StatementCancelTest, ACancelBeforeTheStatementFailsItWithoutRunningIt) {
  Connection c(kDef);
  c.Execute("create table T (N integer)");
  c.Cancel();
  EXPECT_THROW(c.Execute("insert into T values (1)"), DatabaseError);
  c.ResetCancel();
  EXPECT_EQ(c.QueryValue("select count(*) from T").AsInteger(), 0);
}

TEST_F(StatementCancelTest, TheSignalBelongsToTheConnectionObjectNotToThePooledLink) {
  {
    Connection c(kDef);
    c.Open();
    c.Cancel();
  }  // its link goes back to the pool
  Connection other(kDef);
  EXPECT_EQ(other.QueryValue("select 3").AsInteger(), 3);
}

}  // namespace
}  // namespace vyn::data
