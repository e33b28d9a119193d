// vyn-tb's delete and change history of the positioned record, against a
// private PostgreSQL database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vyn_tb_fixture.h"

namespace vyn {
namespace {

// Checks writing history for a positioned record, deleting it, and reporting a post the database
// refuses. SetUp leaves notes 3 and 4 and a TNOTA counter at 4, so the record deleted is the one
// with the last number drawn.
class VynTbRegistroTest : public test::VynTbRun {
 protected:
  void SetUp() override {
    VynTbRun::SetUp();
    test::LoadFixture(direct_, "framework_tb_gravacao.sql");
    direct_.Execute("insert into TNOTA values (1, 3, 'ANA', null), (1, 4, 'BETO', null)");
    direct_.Execute("insert into TGENERAT values (1, 'TNOTA', 4)");
  }
};

TEST_F(VynTbRegistroTest, HistoryAndDeleteOfThePositionedRecord) {
  Saida s = Roda({"--index", "COD_EMPRESA;CODIGO", "--position", "1;4", "--history", "Alteração|CLIENTE|ANA|BETO|",
                  "PG", "TNOTA"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  // INFO_ANTERIOR holds bytes, so it is decoded before comparing. ANA is the third part of the
  // --history text, not the record's own CLIENTE, which is BETO.
  EXPECT_EQ(direct_.QueryValue("select TABELA_INDICE_PRIMARIO || '|' || convert_from(INFO_ANTERIOR, 'UTF8') from "
                               "THISTORICO_ALTERACOES")
                .AsString(),
            "1;4|ANA");
  s = Roda({"--index", "COD_EMPRESA;CODIGO", "--position", "1;4", "--delete", "PG", "TNOTA"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(Conta("select count(*) from TNOTA"), 1);
  // Deleting number 4 while the counter stands at 4 takes it back to 3.
  EXPECT_EQ(Conta("select VALOR from TGENERAT where TABELA = 'TNOTA'"), 3);  // the last number given back
  // Without a position the delete is refused instead of falling on some default row.
  s = Roda({"--delete", "PG", "TNOTA"});
  EXPECT_EQ(s.rc, 1);
  EXPECT_NE(s.erros.find("need --position"), std::string::npos) << s.erros;
}

TEST_F(VynTbRegistroTest, APostThatFailsToSendSaysSo) {
  const Saida d = Roda({"--set", "U_COD_EMPRESA=1", "--set", "CODIGO=3", "--post", "PG", "U_GRAVA"});
  EXPECT_EQ(d.rc, 0) << d.erros;
  // The first post inserted this key, so the same one again must fail, and the count below stays
  // at 1.
  const Saida dup = Roda({"--set", "U_COD_EMPRESA=1", "--set", "CODIGO=3", "--post", "PG", "U_GRAVA"});
  EXPECT_EQ(dup.rc, 1);
  EXPECT_NE(dup.erros.find("vyn-tb: not sent: "), std::string::npos) << dup.erros;
  EXPECT_EQ(Conta("select count(*) from U_GRAVA"), 1);
}

}  // namespace
}  // namespace vyn
