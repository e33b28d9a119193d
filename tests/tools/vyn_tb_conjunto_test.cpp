// vyn-tb's aggregates, set statements and record-number draw over the rows
// a table shows, against a private PostgreSQL database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vyn_tb_fixture.h"

namespace vyn {
namespace {

// Runs the program's aggregate, set-update, set-delete and draw options against three TNUM_OS
// rows: VALOR 1.5 and 2 in company 1, and 4 in company 2. SetUp puts the rows in before a test
// body runs, and results are read from the program's output or by a direct query on the same
// database. In the second test each step works on what the one before left, so the order matters.
class VynTbConjuntoTest : public test::VynTbRun {
 protected:
  void SetUp() override {
    VynTbRun::SetUp();
    test::LoadFixture(direct_, "framework_tb_incremento.sql");
    direct_.Execute(
        "insert into TNUM_OS (COD_EMPRESA, CODIGO, VALOR) values (1, 10, 1.5), (1, 11, 2), (2, 20, 4)");
  }
};

TEST_F(VynTbConjuntoTest, AggregatesOverTheRowsShown) {
  struct Caso {
    std::vector<std::string> args;
    const char* saida;
  };
  // Over the three rows the sum is 1.5 + 2 + 4 = 7.5, and company 1 alone gives 3.5. CODIGO < 20
  // leaves 10 and 11, so the maximum is 11; VALOR > 1.5 is strict and counts 2 and 4.
  const Caso casos[] = {
      {{"--sum", "VALOR"}, "7,5\n"},  // the regional decimal comma, as the rows print
      {{"--filter", "COD_EMPRESA = 1", "--sum", "VALOR"}, "3,5\n"},
      {{"--max", "CODIGO", "--where", "CODIGO < 20"}, "11\n"},
      {{"--min", "CODIGO"}, "10\n"},
      {{"--count", "--where", "VALOR > 1.5"}, "2\n"},
  };
  for (const Caso& c : casos) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"PG", "TNUM_OS"});
    const Saida s = Roda(args);
    EXPECT_EQ(s.rc, 0) << s.erros;
    EXPECT_EQ(s.texto, c.saida) << c.args[0];
    EXPECT_EQ(s.erros, "") << c.args[0];
  }
}

TEST_F(VynTbConjuntoTest, UpdateDeleteAndDraw) {
  EXPECT_EQ(Roda({"--filter", "COD_EMPRESA = 1", "--update-where", "VALOR = 9", "--where", "CODIGO = 11", "PG",
                  "TNUM_OS"})
                .rc,
            0);
  EXPECT_EQ(Conta("select count(*) from TNUM_OS where VALOR = 9"), 1);
  EXPECT_EQ(Roda({"--delete-where", "COD_EMPRESA = 2", "PG", "TNUM_OS"}).rc, 0);
  EXPECT_EQ(Conta("select count(*) from TNUM_OS"), 2);
  // The same draw is run twice and must give 1, then 2: the number comes from a counter, not from
  // CODIGO, which already reaches 11.
  for (const char* esperado : {"1\n", "2\n"}) {
    const Saida s = Roda({"--index", "COD_EMPRESA;CODIGO", "--position", "1;10", "--draw", "PG", "TNUM_OS"});
    EXPECT_EQ(s.rc, 0) << s.erros;
    EXPECT_EQ(s.texto, esperado);
    EXPECT_EQ(s.erros, "");
  }
  // The counter row keeps the last number drawn, not the next one.
  EXPECT_EQ(Conta("select VALOR from TGENERAT where COD_EMPRESA = 1 and TABELA = 'TNUM_OS'"), 2);
  const Saida erro = Roda({"--sum", "NAO_EXISTE", "PG", "TNUM_OS"});
  EXPECT_EQ(erro.rc, 1);
  EXPECT_EQ(erro.erros.rfind("vyn-tb: ", 0), 0u) << erro.erros;
}

}  // namespace
}  // namespace vyn
