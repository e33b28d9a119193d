// Settings in the database's own ini table.
#include "runtime/tini.h"

#include <gtest/gtest.h>

#include "framework/data/connection/connection_pool.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

class VYNIniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = test::FreshDatabase(test::SharedCluster(), "ini");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), database_));
  }
  int64_t Rows() { return conn_.QueryValue("select count(*) from TINI").AsInteger(); }
  std::string database_;
  data::Connection conn_;
};

TEST_F(VYNIniTest, GetValueCreatesTheTableAndGivesTheDefault) {
  conn_.Execute("drop table TINI");  // the test schema has it
  EXPECT_EQ(conn_.QueryValue(conn_.Dialect().TableExistsSql(), {{"TABLE_NAME", "TINI"}}).AsInteger(), 0);
  EXPECT_EQ(VYNIni::GetValue(conn_, "ANEXO", "PORTA", "211"), "211");
  EXPECT_EQ(Rows(), 0);
  // The table has the key and the columns other programs read.
  const MemTable shape = conn_.Query("select SESSAO, CHAVE, VALOR from TINI");
  EXPECT_EQ(shape.Columns()[0].size, 1000);
  EXPECT_EQ(shape.Columns()[2].type, FieldType::dtBlob);
  conn_.Execute("insert into TINI values ('A', 'B', null)");
  EXPECT_THROW(conn_.Execute("insert into TINI values ('A', 'B', null)"), data::DatabaseError);
  VYNIni::TestIniTable(conn_);  // present: nothing happens
}

TEST_F(VYNIniTest, ValuesAreWrittenOnceAndReadBack) {
  VYNIni::TestIniTable(conn_);
  VYNIni::SetValue(conn_, "ANEXO", "ENDERECO", "10.0.0.1");
  VYNIni::SetValue(conn_, "ANEXO", "ENDERECO", "fábrica-2.local");
  EXPECT_EQ(Rows(), 1);
  EXPECT_EQ(VYNIni::GetValue(conn_, "ANEXO", "ENDERECO", ""), "fábrica-2.local");
  // Stored as the Windows-1252 bytes of the text.
  EXPECT_EQ(conn_.QueryValue("select VALOR from TINI"), Value::FromBytes("f\xE1" "brica-2.local"));
  // What the code page cannot hold does not survive.
  VYNIni::SetValue(conn_, "S", "K", "€ ok 田");
  EXPECT_EQ(VYNIni::GetValue(conn_, "S", "K", ""), "€ ok ?");
  // An empty value reads as the default; section and key compare exactly.
  VYNIni::SetValue(conn_, "S", "EMPTY", "");
  EXPECT_EQ(VYNIni::GetValue(conn_, "S", "EMPTY", "def"), "def");
  EXPECT_EQ(VYNIni::GetValue(conn_, "s", "K", "def"), "def");
  EXPECT_EQ(Rows(), 3);
}

TEST_F(VYNIniTest, ByConnectionDefinitionName) {
  ASSERT_TRUE(data::ConnectionManager::Instance().AddDefinition(database_, test::PgParams(test::SharedCluster(), database_)));
  VYNIni::TestIniTable(database_);
  VYNIni::SetValue(database_, "Geral", "Versao", "1.0.121");
  EXPECT_EQ(VYNIni::GetValue(database_, "Geral", "Versao", ""), "1.0.121");
  EXPECT_EQ(VYNIni::GetValue(conn_, "Geral", "Versao", ""), "1.0.121");
  data::ConnectionManager::Instance().RemoveDefinition(database_);
  EXPECT_THROW(VYNIni::GetValue(database_, "Geral", "Versao", ""), data::DatabaseError);
}

}  // namespace
}  // namespace vyn
