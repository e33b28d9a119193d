#pragma once
// The private PostgreSQL cluster as the data-access layer reaches it.
#include <string>

#include "framework/data/connection/connection_params.h"
#include "support/postgres_cluster.h"
#include "support/wait.h"

namespace vyn::test {

inline data::ConnectionParams PgParams(const PostgresCluster& pg, const std::string& database = "postgres") {
  data::ConnectionParams p;
  p.driverName = "PG";
  p.server = "127.0.0.1," + std::to_string(pg.Port());
  p.database = database;
  p.user = pg.Superuser();
  p.password = pg.Password();
  // Many logins at once on a busy machine may each take seconds.
  p.loginTimeoutSeconds = kWaitLimitSeconds;
  return p;
}

// The cluster of the whole ctest run when one is kept (its description file
// is VYN_TEST_PG, else the build's own); otherwise one for this program,
// started on first use from the main thread and stopped at exit.
PostgresCluster& SharedCluster();

}  // namespace vyn::test
