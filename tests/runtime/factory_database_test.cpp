/*
 * Checks, against a real database, the lookup that tells whether a database is marked as a factory
 * and the reset of the close version on open reports, including what both do when no connection
 * can be made.
 */
#include "runtime/factory_database.h"

#include <gtest/gtest.h>

#include "framework/data/connection/connection_pool.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

TEST(FactoryDatabase, MarkedDatabasesAndUnreachableOnes) {
  const std::string db = test::FreshDatabase(test::SharedCluster(), "juv");
  data::Connection conn = data::Connection::Direct(test::PgParams(test::SharedCluster(), db));
  conn.Execute(
      "insert into TDATABASE (TDATABASE_ID, TDATABASE_FACTORY) values ('PLANTA1', 0), ('FABRICA', 1), "
      "('O''BRIEN', 1), ('SEMFLAG', null)");
  auto& manager = data::ConnectionManager::Instance();
  ASSERT_TRUE(manager.AddDefinition("DBDatabases_" + db, test::PgParams(test::SharedCluster(), db)));
  const std::string def = "DBDatabases_" + db;
  // Only a flag of 1 gives true; 0, null and an unknown name give false.
  EXPECT_FALSE(IsFactoryDatabase(def, "PLANTA1"));
  EXPECT_TRUE(IsFactoryDatabase(def, "FABRICA"));
  EXPECT_TRUE(IsFactoryDatabase(def, "O'BRIEN"));
  EXPECT_FALSE(IsFactoryDatabase(def, "SEMFLAG"));
  EXPECT_FALSE(IsFactoryDatabase(def, "NOPE"));

  data::ConnectionParams down = test::PgParams(test::SharedCluster(), db);
  // Nothing is expected to answer here, so FABRICA reads as false although it is marked.
  down.server = "127.0.0.1,1";
  ASSERT_TRUE(manager.AddDefinition("Down_" + db, down));
  EXPECT_FALSE(IsFactoryDatabase("Down_" + db, "FABRICA"));

  conn.Execute(
      "insert into TAPONTA_ABERTO (COD_EMPRESA, CODIGO, CONNECT_ORIGEM, VERSAO_APONT_FECHAMENTO) "
      "values (1, 1, 0, '3'), (1, 2, 0, null), (1, 3, 0, '')");
  ResetOpenReportCloseVersion(def);
  // The rows began with '3', null and an empty string, and all three must end as null.
  EXPECT_EQ(conn.QueryValue("select count(*) from TAPONTA_ABERTO where VERSAO_APONT_FECHAMENTO is null").AsInteger(), 3);
  ResetOpenReportCloseVersion("Down_" + db);  // cannot connect: nothing
  manager.RemoveDefinition(def);
  manager.RemoveDefinition("Down_" + db);
}

}  // namespace
}  // namespace vyn
