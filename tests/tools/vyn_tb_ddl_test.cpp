// vyn-tb's dictionary DDL: tables, keys, indexes and references made from
// the dictionary on a private PostgreSQL database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vyn_tb_fixture.h"

namespace vyn {
namespace {

// Drives the --ddl actions and compares what the database catalog then holds with what the
// dictionary asks for. The first test takes one table through creation, repair, failed keys and
// indexes, and then successful ones, each step starting from the state the last one left. The
// second creates a table and one that refers to it, then asks which tables refer to a given
// record.
class VynTbDdlTest : public test::VynTbRun {
 protected:
  void SetUp() override {
    VynTbRun::SetUp();
    test::LoadFixture(direct_, "framework_ddl.sql");
  }
  // Takes the name in lower case, as PostgreSQL stores unquoted names. A table that does not exist
  // gives 0.
  int64_t Colunas(const std::string& tabela) {
    return Conta("select count(*) from information_schema.columns where table_schema = current_schema() and "
                 "table_name = '" + tabela + "'");
  }
};

TEST_F(VynTbDdlTest, MakesTheTablesMatchTheDictionary) {
  Saida s = Roda({"--ddl", "create-table", "PG", "TDDL_DUP"});
  ASSERT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(Colunas("tddl_dup"), 3);
  EXPECT_NE(test::LeArquivo(root_ + "/erroCria.sql").find("Create Table TDDL_DUP ("), std::string::npos);

  // One column too many and one missing still make 3, so the count alone would not show that the
  // update did anything. The check that SOBRA is gone is what proves it: with SOBRA dropped, 3
  // columns means another was added.
  direct_.Execute("alter table TDDL_DUP add SOBRA integer");
  direct_.Execute("alter table TDDL_DUP drop column NOME");
  s = Roda({"--ddl", "update-table", "PG", "TDDL_DUP"});
  ASSERT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(Colunas("tddl_dup"), 3);
  EXPECT_EQ(Conta("select count(*) from information_schema.columns where table_name = 'tddl_dup' and "
                  "column_name = 'sobra'"), 0);

  // Two identical rows break both the primary key and the unique index, so each command must fail,
  // the first naming the repeated key values.
  direct_.Execute("insert into TDDL_DUP values (1, 1, 'A'), (1, 1, 'A')");
  s = Roda({"--ddl", "primary-key", "PG", "TDDL_DUP"});
  EXPECT_EQ(s.rc, 1);
  EXPECT_NE(s.erros.find("COD:1 SEQ:1"), std::string::npos) << s.erros;
  s = Roda({"--ddl", "indexes", "PG", "TDDL_DUP"});
  EXPECT_EQ(s.rc, 1);
  EXPECT_NE(s.erros.find("Erro criando indice secundario UNIQUE IDX_DDL_DUP_NOME do arquivo:TDDL_DUP"),
            std::string::npos) << s.erros;
  // With the duplicates gone the same two commands must succeed, which also shows that the failed
  // attempts left nothing in their way.
  direct_.Execute("delete from TDDL_DUP");
  EXPECT_EQ(Roda({"--ddl", "primary-key", "PG", "TDDL_DUP"}).rc, 0);
  EXPECT_EQ(Roda({"--ddl", "indexes", "PG", "TDDL_DUP"}).rc, 0);
  // pg_indexes also lists the index behind the primary key, so that one is among the 4.
  EXPECT_EQ(Conta("select count(*) from pg_indexes where tablename = 'tddl_dup'"), 4);

  EXPECT_EQ(Roda({"--ddl", "drop-everything", "PG", "TDDL_DUP"}).rc, 1);
  s = Roda({"--ddl", "create-table", "PG", "TNADA"});
  EXPECT_EQ(s.erros, "vyn-tb: SAtrib da tabela TNADA não existe!\n");
  EXPECT_EQ(s.texto, "");
}

TEST_F(VynTbDdlTest, ListsTheTablesReferencingARecord) {
  ASSERT_EQ(Roda({"--ddl", "create-table", "PG", "TDDL_TIPOS"}).rc, 0);
  ASSERT_EQ(Roda({"--ddl", "create-table", "PG", "TDDL_REF"}).rc, 0);
  direct_.Execute("insert into TDDL_TIPOS (COD_EMPRESA, CODIGO) values (1, 10), (1, 11)");
  // Refers to record 1;10 and not to 1;11, so the first query below lists TDDL_REF and the second
  // prints nothing, still with exit 0.
  direct_.Execute("insert into TDDL_REF values (1, 1, 10)");
  const std::vector<std::string> base = {"--fields", "COD_EMPRESA,CODIGO", "--index", "COD_EMPRESA;CODIGO", "--ddl",
                                         "references"};
  std::vector<std::string> args = base;
  args.insert(args.end(), {"--position", "1;10", "PG", "TDDL_TIPOS"});
  Saida s = Roda(args);
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(s.texto, "TDDL_REF\n");
  EXPECT_EQ(s.erros, "");
  // Starts again from base so that the earlier --position and table name are not passed twice.
  args = base;
  args.insert(args.end(), {"--position", "1;11", "PG", "TDDL_TIPOS"});
  s = Roda(args);
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(s.texto, "");
  EXPECT_EQ(s.erros, "");
  args = base;
  args.insert(args.end(), {"PG", "TDDL_TIPOS"});
  // Without --position there is no record to ask about: exit 2, not the 1 of a failed action.
  EXPECT_EQ(Roda(args).rc, 2);
}

}  // namespace
}  // namespace vyn
