#pragma once
// The benchmarks of the dataset wrapper reach their database as a script
// would: a framework-ini alias "PG" written into a folder of their own.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "framework/data/connection/connection.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"
#include "support/postgres_cluster.h"
#include "framework/util/notifier.h"

namespace vyn::bench {

// A fresh database of the shared cluster with a direct connection (`bare`:
// the set-up and the bare side) and the framework folders in a temporary
// folder of its own, removed with the object. Connections through the alias
// must be closed first: declare them after it.
struct BancoDoFramework {
  explicit BancoDoFramework(const std::string& nome)
      : pg(Cluster()), db(test::FreshDatabase(pg, nome)), bare(data::Connection::Direct(test::PgParams(pg, db))) {
    std::string templ = "/tmp/vyn_" + nome + "_XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("no temporary folder");
    pasta = templ;
    data::SetLocaisFramework({pasta, pasta + "/etc"});
  }
  ~BancoDoFramework() {
    std::error_code ignored;
    std::filesystem::remove_all(pasta, ignored);
  }
  BancoDoFramework(const BancoDoFramework&) = delete;
  BancoDoFramework& operator=(const BancoDoFramework&) = delete;

  // Writes the alias "PG" into the folder's VYN.ini.
  void GravaAlias() {
    data::TAlias a;
    a.Alias = "PG";
    a.TipoBanco = util::TTipoBanco::tbPostgreSQL;
    const data::ConnectionParams p = test::PgParams(pg, db);
    a.HostName = p.server;
    a.DataBase = db;
    a.UserName = p.user;
    a.Password = p.password;
    data::TJUVConnection escreve;
    escreve.AdicionaAlias(a, false, pasta + "/VYN.ini");
  }

  // Writes the alias and connects `c` through it.
  void Conecta(data::TJUVConnection& c) {
    GravaAlias();
    c.SetAlias("PG");
    c.Open();
    if (!c.Connected()) throw std::runtime_error("no connection");
  }

  // The fixtures' folder and a notifier that shows nothing come first: the
  // fresh database is copied from the fixtures' schema.
  static test::PostgresCluster& Cluster() {
#ifdef VYN_FIXTURES_DIR
    setenv("VYN_TEST_FIXTURES", VYN_FIXTURES_DIR, 0);
#endif
    util::SetNotifier(std::make_shared<util::HeadlessNotifier>());
    return test::SharedCluster();
  }

  test::PostgresCluster& pg;
  std::string db;
  data::Connection bare;
  std::string pasta;
};

// `tb` on `c` over `tabela`, not emptied at its first open.
inline void PreparaTTB(data::TTB& tb, data::TJUVConnection& c, const std::string& tabela) {
  tb.SetConnection(&c);
  tb.SetTableName(tabela);
  tb._TabelaVaziaPrimeiraExecucao = false;
}

}  // namespace vyn::bench
