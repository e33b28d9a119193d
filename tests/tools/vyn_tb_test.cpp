// vyn-tb as a user runs it: a framework-ini alias to a private PostgreSQL
// database holding a small dictionary, the statement and rows it prints,
// and a change sent with --set ... --post.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vyn_tb_fixture.h"

namespace vyn {
namespace {

class VynTbTest : public test::VynTbRun {
 protected:
  void SetUp() override {
    VynTbRun::SetUp();
    test::LoadFixture(direct_, "framework_tb.sql");
  }
};

TEST_F(VynTbTest, PrintsTheStatementAndTheRows) {
  const Saida s = Roda({"--index", "COD_EMPRESA;CODIGO", "PG", "tpedido"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(s.texto,
            "Select * from TPEDIDO order by COD_EMPRESA,CODIGO\n"
            "cod_empresa\tcodigo\tcliente\n"
            "1\t10\tANA\n"
            "1\t20\tBETO\n");
  EXPECT_EQ(s.erros, "");
}

TEST_F(VynTbTest, FieldsAndFilter) {
  const Saida s = Roda({"--fields", "codigo,cliente", "--filter", "CODIGO = 20", "PG", "TPEDIDO"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(s.texto, "Select CODIGO, CLIENTE from TPEDIDO where (CODIGO = 20)\ncodigo\tcliente\n20\tBETO\n");
  EXPECT_EQ(s.erros, "");
}

TEST_F(VynTbTest, SetAndPostSendTheChange) {
  const Saida s = Roda({"--index", "COD_EMPRESA;CODIGO", "--position", "1;20", "--set", "CLIENTE=Carla", "--post",
                        "PG", "TPEDIDO"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(direct_.QueryValue("select CLIENTE from TPEDIDO where CODIGO = 20").AsString(), "Carla");
  const Saida novo = Roda({"--set", "COD_EMPRESA=1", "--set", "CODIGO=10", "--post", "PG", "TPEDIDO"});
  EXPECT_EQ(novo.rc, 1);  // the key is taken
  EXPECT_NE(novo.erros.find("vyn-tb: not sent: "), std::string::npos) << novo.erros;
}

TEST_F(VynTbTest, Errors) {
  EXPECT_EQ(Roda({"PG"}).rc, 2);
  const Saida semTabela = Roda({"PG", "NAO_EXISTE"});
  EXPECT_EQ(semTabela.rc, 1);
  EXPECT_EQ(semTabela.erros.rfind("vyn-tb: ", 0), 0u) << semTabela.erros;
  EXPECT_EQ(Roda({"--position", "1", "PG", "TPEDIDO"}).rc, 2);
}

}  // namespace
}  // namespace vyn
