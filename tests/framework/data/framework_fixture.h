#pragma once
// A program folder of its own with a VYN.ini whose alias "PG" reaches a
// fresh database of the private PostgreSQL holding the framework's tables,
// and a notifier that records the boxes. The dictionary starts empty.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "framework/data/connection/connection_pool.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::test {

inline std::string LeArquivo(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FrameworkFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/vyn_framework_XXXXXX";
    root_ = ::mkdtemp(templ);
    programa_ = root_ + "/app/bin";
    sistema_ = root_ + "/etc";
    std::filesystem::create_directories(programa_);
    std::filesystem::create_directories(sistema_);
    data::SetLocaisFramework({programa_, sistema_});
    spy_ = std::make_shared<NotifierSpy>();
    anterior_ = util::GetNotifier();  // a desktop start's, in the Qt tests
    util::SetNotifier(spy_);
    data::EsvaziaTabelasSistema();
  }
  void TearDown() override {
    // Each test's aliases are pool definitions of their own (named by its
    // ini file): their idle links go with the test.
    data::ConnectionManager::Instance().RemoveAll();
    util::SetNotifier(anterior_);
    data::SetLocaisFramework({});
    data::EsvaziaTabelasSistema();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  // An alias of type `tipo` to the database, written through the class.
  void EscreveAlias(const std::string& ini, const std::string& alias, const std::string& banco,
                    util::TTipoBanco tipo = util::TTipoBanco::tbPostgreSQL) {
    data::TJUVConnection c;
    data::TAlias a;
    a.Alias = alias;
    a.TipoBanco = tipo;
    const data::ConnectionParams p = PgParams(SharedCluster(), banco);
    a.HostName = p.server;
    a.DataBase = banco;
    a.UserName = p.user;
    a.Password = p.password;
    c.AdicionaAlias(a, false, ini);
  }
  std::string root_, programa_, sistema_;
  std::shared_ptr<NotifierSpy> spy_;
  std::shared_ptr<util::Notifier> anterior_;
};

// Plus a fresh database with the framework's tables and alias "PG" to it
// in VYN.ini beside the program.
class FrameworkDatabase : public FrameworkFolder {
 protected:
  void SetUp() override {
    FrameworkFolder::SetUp();
    database_ = FreshDatabase(SharedCluster(), "fw");
    direct_ = data::Connection::Direct(PgParams(SharedCluster(), database_));
    LoadFixture(direct_, "framework_dicionario.sql");
    ini_ = programa_ + "/VYN.ini";
    EscreveAlias(ini_, "PG", database_);
  }
  void TearDown() override {
    direct_.Close();
    FrameworkFolder::TearDown();
  }
  // A connection set up from alias "PG", not yet connected.
  std::unique_ptr<data::TJUVConnection> Nova(const std::string& name = "Conexao") {
    auto c = std::make_unique<data::TJUVConnection>(name);
    c->SetAlias("PG");
    return c;
  }
  // The same, connected (a failure to connect fails the test).
  std::unique_ptr<data::TJUVConnection> Aberta(const std::string& name = "Conexao") {
    auto c = Nova(name);
    c->Open();
    EXPECT_TRUE(c->Connected());
    return c;
  }
  int64_t Conta(const std::string& sql) { return direct_.QueryValue(sql).AsInteger(); }
  std::string database_, ini_;
  data::Connection direct_;
};

}  // namespace vyn::test
