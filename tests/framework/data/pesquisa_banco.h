#pragma once
// A database of the private PostgreSQL with the generic search's fixture
// (products, towns, companies, their search definitions), alias "PG" to it
// and a framework connection that has loaded its dictionary.
#include <memory>
#include <string>

#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"

namespace vyn::test {

class PesquisaBanco : public FrameworkFolder {
 protected:
  void SetUp() override {
    FrameworkFolder::SetUp();
    database_ = FreshDatabase(SharedCluster(), "pesq");
    direct_ = data::Connection::Direct(PgParams(SharedCluster(), database_));
    LoadFixture(direct_, "pesquisa_generica.sql");
    EscreveAlias(programa_ + "/VYN.ini", "PG", database_);
    conn_ = std::make_unique<data::TJUVConnection>("DM");
    conn_->SetAlias("PG");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    conn_.reset();
    direct_.Close();
    FrameworkFolder::TearDown();
  }
  int64_t Conta(const std::string& sql) { return direct_.QueryValue(sql).AsInteger(); }
  std::string database_;
  data::Connection direct_;
  std::unique_ptr<data::TJUVConnection> conn_;
};

}  // namespace vyn::test
