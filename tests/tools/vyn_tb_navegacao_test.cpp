// vyn-tb's positioning, next, previous, last and locate by key, against a
// private PostgreSQL database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vyn_tb_fixture.h"

namespace vyn {
namespace {

// Checks moving by key and locating by field values over three rows of company 1, with CODIGO 10,
// 11 and 12. The helpers add the alias and table to the arguments and cut the statement and header
// from the output, so that a case compares just the row reached.
class VynTbNavegacaoTest : public test::VynTbRun {
 protected:
  void SetUp() override {
    VynTbRun::SetUp();
    test::LoadFixture(direct_, "framework_tb_incremento.sql");
    direct_.Execute(
        "insert into TNUM_OS (COD_EMPRESA, CODIGO, DESCRICAO) values (1, 10, 'A'), (1, 11, 'B'), (1, 12, 'C')");
  }
  // Hides the base class's Roda, so the call inside must be qualified or it would call itself. The
  // arguments are taken by value because the alias and table are appended to them.
  Saida Roda(std::vector<std::string> args) {
    args.insert(args.end(), {"PG", "TNUM_OS"});
    return VynTbRun::Roda(args);
  }
  // The data lines after the statement and the header.
  static std::string Linhas(const std::string& texto) {
    // Skips two line ends. If either is missing, p stays npos and the result is empty rather than
    // a bad substr.
    size_t p = texto.find('\n');
    p = p == std::string::npos ? p : texto.find('\n', p + 1);
    return p == std::string::npos ? std::string() : texto.substr(p + 1);
  }
};

TEST_F(VynTbNavegacaoTest, GoesByKey) {
  struct Caso {
    std::vector<std::string> args;
    const char* codigo;  // the first column after the company, "" for no row
  };
  // Without a key, next starts at the first row, 10. Going back from 10 finds no row, which is
  // still exit 0.
  const Caso casos[] = {
      {{"--go", "position", "--key", "1;11"}, "11"},
      {{"--go", "next", "--key", "1;11"}, "12"},
      {{"--go", "prev", "--key", "1;11"}, "10"},
      {{"--go", "next"}, "10"},
      {{"--go", "prev", "--key", "1;10"}, ""},
      {{"--go", "last"}, "12"},
  };
  for (const Caso& c : casos) {
    const Saida s = Roda(c.args);
    ASSERT_EQ(s.rc, 0) << s.erros;
    EXPECT_EQ(s.erros, "") << c.args[1];
    const std::string linhas = Linhas(s.texto);
    if (*c.codigo == 0) {
      EXPECT_EQ(linhas, "") << c.args[1];
    } else {
      // The tab after the code keeps 11 from matching a longer number such as 110.
      EXPECT_EQ(linhas.rfind(std::string("1\t") + c.codigo + "\t", 0), 0u) << c.args[1] << "\n" << s.texto;
    }
  }
}

TEST_F(VynTbNavegacaoTest, LocatesAndRefusesUnknownActions) {
  // Fields and values pair up by position: COD_EMPRESA with -1, DESCRICAO with B. The row found is
  // company 1's, so -1 is not matched literally. The output starts at the row itself, so Linhas is
  // not used.
  const Saida s = Roda({"--locate", "COD_EMPRESA;DESCRICAO=-1;B"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(s.texto.rfind("1\t11\t", 0), 0u) << s.texto;
  EXPECT_EQ(s.erros, "");
  // Unlike --go prev with no row before it, a locate that finds nothing is a failure.
  const Saida nada = Roda({"--locate", "CODIGO=99"});
  EXPECT_EQ(nada.rc, 1);
  EXPECT_EQ(nada.erros, "vyn-tb: no record with CODIGO=99\n");
  EXPECT_EQ(nada.texto, "");
  const Saida erro = Roda({"--go", "sideways"});
  EXPECT_EQ(erro.rc, 1);
  EXPECT_EQ(erro.erros, "vyn-tb: unknown --go action sideways\n");
  EXPECT_EQ(erro.texto, "");
}

}  // namespace
}  // namespace vyn
