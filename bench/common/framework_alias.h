#pragma once
// The benchmarks of the dataset wrapper reach their database as a script
// would: a framework-ini alias "PG" written into a folder of their own.
#include <stdexcept>
#include <string>

#include "framework/data/juv_connection.h"
#include "support/database_helpers.h"
#include "support/postgres_cluster.h"

namespace vyn::bench {

// Writes the alias into `pasta`/VYN.ini and connects `c` through it.
inline void ConectaAlias(data::TJUVConnection& c, test::PostgresCluster& pg, const std::string& db,
                         const std::string& pasta) {
  data::TAlias a;
  a.Alias = "PG";
  a.TipoBanco = util::TTipoBanco::tbPostgreSQL;
  const data::ConnectionParams p = test::PgParams(pg, db);
  a.HostName = p.server;
  a.DataBase = db;
  a.UserName = p.user;
  a.Password = p.password;
  c.AdicionaAlias(a, false, pasta + "/VYN.ini");
  c.SetAlias("PG");
  c.Open();
  if (!c.Connected()) throw std::runtime_error("no connection");
}

}  // namespace vyn::bench
