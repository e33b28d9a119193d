// vyn-ui-demo as a user runs it, offscreen: the local run's sample plant in
// a private PostgreSQL database, a VYN.ini alias to it, the product screen
// shown for a moment (with its box too), and the errors a user meets, each
// a line on standard error and a non-zero exit.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "support/child_process.h"

#ifdef VYN_UI_DEMO_EXE

namespace vyn {
namespace {

class VynUiDemo : public test::FrameworkFolder {
 protected:
  void SetUp() override {
    FrameworkFolder::SetUp();
    database_ = test::FreshDatabase(test::SharedCluster(), "demo");
    data::Connection c = data::Connection::Direct(test::PgParams(test::SharedCluster(), database_));
    for (const std::string& f : test::SamplePlantFixtures()) test::LoadFixture(c, f);
    c.Close();
    EscreveAlias(programa_ + "/VYN.ini", "PLANTA1", database_);
  }
  struct Saida {
    int rc = -1;
    std::string texto, erros;
  };
  Saida Roda(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    test::ChildOptions o;
    o.args = {VYN_UI_DEMO_EXE};
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {"QT_QPA_PLATFORM=offscreen"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    o.dir = root_;
    const test::ChildRun run = test::RunChild(o);
    return {run.Status(), run.out, run.err};
  }
  // The line the program writes for a problem, whatever Qt wrote around it.
  static bool TemLinha(const std::string& texto, const std::string& linha) {
    return ("\n" + texto).find("\n" + linha + "\n") != std::string::npos;
  }
  std::string database_;
};

// Every control bound, and a field control of each of the dictionary's 13
// kinds (plain text and number among them) with its editor built.
TEST_F(VynUiDemo, ShowsTheProductWithEveryControlBound) {
  for (const auto& [args, linha] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "vyn-ui-demo: product 1001 Eixo de transmissão 45 mm, 31 controls bound, 13 field controls built"},
           {{"--product", "1004", "--tab", "Foto"},
            "vyn-ui-demo: product 1004 Chapa de aço 3 mm, 31 controls bound, 13 field controls built"},
       }) {
    std::vector<std::string> todos = {"--ini", programa_, "--alias", "planta1", "--quit-after-ms", "300"};
    todos.insert(todos.end(), args.begin(), args.end());
    const Saida s = Roda(todos);
    EXPECT_EQ(s.rc, 0) << s.erros;
    EXPECT_EQ(s.texto, linha + "\n") << s.erros;
  }
}

// The box is modal: the screen's own loop waits under it, and the quit
// (counted from the box) still ends both.
TEST_F(VynUiDemo, TheBoxOpensOverTheScreen) {
  const Saida s = Roda({"--ini", programa_, "--box", "--quit-after-ms", "0"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_NE(s.texto.find("\nvyn-ui-demo: box shown, window 0x"), std::string::npos) << s.texto;
}

// The order grid: the first order's items under it, the two views user 1
// saved listed, and its views menu with the views submenu opened over it.
TEST_F(VynUiDemo, OrderGridWithItsLevelAndSavedViews) {
  const std::string linha = "vyn-ui-demo: 10 orders, 3 items of order 5001, 2 saved views";
  Saida s = Roda({"--ini", programa_, "--orders", "--quit-after-ms", "200"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(s.texto, linha + "\n") << s.erros;
  s = Roda({"--ini", programa_, "--orders", "--user", "2", "--quit-after-ms", "0"});
  EXPECT_EQ(s.texto, "vyn-ui-demo: 10 orders, 3 items of order 5001, 0 saved views\n") << s.erros;
  s = Roda({"--ini", programa_, "--orders", "--views-menu", "--quit-after-ms", "0"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_NE(s.texto.find("\nvyn-ui-demo: menu shown, window 0x"), std::string::npos) << s.texto;
  EXPECT_NE(s.texto.find("\nvyn-ui-demo: submenu shown, window 0x"), std::string::npos) << s.texto;
  // A saved view: grouped by customer (5 group rows over the 10 orders) or
  // filtered to the Silva customer's 3 orders.
  for (const auto& [visao, linhas] : std::vector<std::pair<std::string, int>>{{"Por cliente", 15}, {"Clientes Silva", 3}}) {
    s = Roda({"--ini", programa_, "--orders", "--view", visao, "--quit-after-ms", "0"});
    EXPECT_EQ(s.rc, 0) << s.erros;
    EXPECT_EQ(s.texto, linha + "\nvyn-ui-demo: view " + visao + ", " + std::to_string(linhas) + " rows shown\n")
        << s.erros;
  }
  s = Roda({"--ini", programa_, "--orders", "--user", "2", "--view", "Por cliente"});
  EXPECT_EQ(s.rc, 1);
  EXPECT_TRUE(TemLinha(s.erros, "vyn-ui-demo: no saved view Por cliente of user 2")) << s.erros;
  for (const auto& [opcao, linha] : std::vector<std::pair<std::string, std::string>>{
           {"--views-menu", "--views-menu needs --orders"}, {"--view", "--view needs --orders or --advanced-search"}}) {
    std::vector<std::string> args = {"--ini", programa_, opcao};
    if (opcao == "--view") args.push_back("Por cliente");
    s = Roda(args);
    EXPECT_EQ(s.rc, 2);
    EXPECT_TRUE(TemLinha(s.erros, "vyn-ui-demo: " + linha)) << s.erros;
  }
}

// The base-form screen places the plant's published user-defined field
// (its unpublished one is left out).
TEST_F(VynUiDemo, TheBaseFormScreenPlacesTheUserDefinedField) {
  const Saida s = Roda({"--ini", programa_, "--screen", "--quit-after-ms", "200"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  EXPECT_EQ(s.texto, "vyn-ui-demo: screen FMDemoProduto, product 1001, user-defined fields: PESO\n") << s.erros;
}

// A search kind's window through the component: what it lists, then
// nothing chosen when the quit closes it. A kind without rows is said to be
// up all the same; offscreen is too small for the process search (its box).
TEST_F(VynUiDemo, SearchKindsOpenTheirWindows) {
  for (const auto& [tipo, linha] : std::vector<std::pair<std::string, std::string>>{
           {"tpProduto", "vyn-ui-demo: 4 products listed"},
           {"tpFornecedor", "vyn-ui-demo: tpFornecedor, 0 rows listed"},
           {"tpPlanoContasTodos", "vyn-ui-demo: tpPlanoContasTodos, 0 rows listed"},
           {"tpProcessoProdutivo", "vyn-ui-demo: box shown, window 0x"},
       }) {
    const Saida s = Roda({"--ini", programa_, "--search", tipo, "--quit-after-ms", "100"});
    EXPECT_EQ(s.rc, 0) << tipo << s.erros;
    EXPECT_NE(("\n" + s.texto).find("\n" + linha), std::string::npos) << s.texto;
    EXPECT_TRUE(TemLinha(s.texto, "vyn-ui-demo: chosen nothing")) << s.texto;
  }
}

// OK in a search kind's window prints the key of the record it is on (the
// dictionary gives the plant's tables their keys); a window with nothing
// listed is closed, nothing chosen.
TEST_F(VynUiDemo, OkInASearchPrintsTheChosenKey) {
  for (const auto& [tipo, linha] : std::vector<std::pair<std::string, std::string>>{
           {"tpProduto", "vyn-ui-demo: chosen 1;1003"},
           {"tpFornecedor", "vyn-ui-demo: chosen nothing"},
       }) {
    const Saida s = Roda({"--ini", programa_, "--search", tipo, "--ok-after-ms", "100"});
    EXPECT_EQ(s.rc, 0) << tipo << s.erros;
    EXPECT_TRUE(TemLinha(s.texto, linha)) << tipo << "\n" << s.texto << s.erros;
    EXPECT_EQ(s.texto.find("sem chave"), std::string::npos) << s.texto;
  }
}

// The orders' advanced search through the table's own request: user 1's
// saved view loaded by name, searched and OK pressed, chooses the one order
// of the Almeida customer; a quit chooses nothing; user 2 has no views.
TEST_F(VynUiDemo, AdvancedSearchChoosesAnOrderThroughASavedView) {
  Saida s = Roda({"--ini", programa_, "--advanced-search", "--view", "Cliente Almeida", "--ok-after-ms", "0"});
  EXPECT_EQ(s.rc, 0) << s.erros;
  for (const char* linha : {"vyn-ui-demo: advanced search of TPEDIDO, 1 saved views, view Cliente Almeida loaded",
                            "vyn-ui-demo: 1 rows found", "vyn-ui-demo: chosen 1;5007"})
    EXPECT_TRUE(TemLinha(s.texto, linha)) << linha << "\n" << s.texto << s.erros;
  for (const auto& [usuario, linha] : std::vector<std::pair<std::string, std::string>>{
           {"1", "vyn-ui-demo: advanced search of TPEDIDO, 1 saved views"},
           {"2", "vyn-ui-demo: advanced search of TPEDIDO, 0 saved views"}}) {
    s = Roda({"--ini", programa_, "--advanced-search", "--user", usuario, "--quit-after-ms", "0"});
    EXPECT_EQ(s.rc, 0) << s.erros;
    EXPECT_TRUE(TemLinha(s.texto, linha)) << s.texto;
    EXPECT_TRUE(TemLinha(s.texto, "vyn-ui-demo: chosen nothing")) << s.texto;
  }
  struct Caso {
    std::vector<std::string> args;
    int rc;
    std::string linha;
  };
  for (const Caso& c : std::vector<Caso>{
           {{"--advanced-search", "--user", "2", "--view", "Cliente Almeida"}, 1,
            "vyn-ui-demo: no saved view Cliente Almeida of user 2"},
           {{"--advanced-search", "--table", "TPRODUTO"}, 1,
            "vyn-ui-demo: table TPRODUTO has no advanced search (SARQUIVO and SADMMOD mark it)"},
           {{"--advanced-search", "--table", "TNADA"}, 1,
            "vyn-ui-demo: table TNADA has no advanced search (SARQUIVO and SADMMOD mark it)"},
           {{"--advanced-search", "--table", " "}, 2, "vyn-ui-demo: --table needs a name"},
           {{"--table", "TPEDIDO"}, 2, "vyn-ui-demo: --table needs --advanced-search"},
           {{"--ok-after-ms", "0"}, 2, "vyn-ui-demo: --ok-after-ms needs --advanced-search or a search"},
       }) {
    std::vector<std::string> args = {"--ini", programa_, "--quit-after-ms", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    s = Roda(args);
    EXPECT_EQ(s.rc, c.rc) << c.linha;
    EXPECT_TRUE(TemLinha(s.erros, c.linha)) << s.erros;
    EXPECT_EQ(s.texto.find("chosen"), std::string::npos) << c.linha;
  }
}

TEST_F(VynUiDemo, ProblemsAreALineAndAFailure) {
  // An alias nobody answers at: a port of the loopback that was free.
  data::TAlias ninguem;
  ninguem.Alias = "FORA";
  ninguem.TipoBanco = util::TTipoBanco::tbPostgreSQL;
  ninguem.HostName = "127.0.0.1,1";
  ninguem.DataBase = database_;
  ninguem.UserName = "vyn";
  ninguem.Password = "x";
  data::TJUVConnection().AdicionaAlias(ninguem, false, programa_ + "/VYN.ini");
  const std::string ini = programa_ + "/VYN.ini";
  struct Caso {
    std::vector<std::string> args;
    int rc;
    std::string linha;
  };
  for (const Caso& c : std::vector<Caso>{
           {{"--alias", "NADA"}, 1, "vyn-ui-demo: no alias NADA in " + ini + " (it has PLANTA1, FORA)"},
           {{"--alias", "FORA"}, 1, "vyn-ui-demo: could not connect through alias FORA"},
           {{"--product", "9999"}, 1, "vyn-ui-demo: no product 9999 of company 1"},
           {{"--company", "7"}, 1, "vyn-ui-demo: no company 7 in TEMPRESA"},
           {{"--tab", "Nenhuma"}, 1, "vyn-ui-demo: no page Nenhuma on the screen"},
           {{"--product", "x"}, 2, "vyn-ui-demo: --product takes a whole number, not \"x\""},
           {{"--colour"}, 2, "vyn-ui-demo: unknown option --colour (--help lists them)"},
           {{"--search", "tpNada"}, 2, "vyn-ui-demo: no search kind tpNada (--help lists them)"},
       }) {
    std::vector<std::string> args = {"--ini", programa_, "--quit-after-ms", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Saida s = Roda(args);
    EXPECT_EQ(s.rc, c.rc) << c.linha;
    EXPECT_TRUE(TemLinha(s.erros, c.linha)) << s.erros;
    EXPECT_EQ(s.texto.find("controls bound"), std::string::npos) << c.linha;
  }
  // A folder without VYN.ini: none of the system's is taken in its place.
  for (const std::string& pasta : {sistema_, sistema_ + "/nao_existe"}) {
    const Saida s = Roda({"--ini", pasta});
    EXPECT_EQ(s.rc, 2);
    EXPECT_TRUE(TemLinha(s.erros, "vyn-ui-demo: não há VYN.ini em " + pasta)) << s.erros;
  }
}

TEST_F(VynUiDemo, HelpListsTheOptions) {
  const Saida s = Roda({"--help"});
  EXPECT_EQ(s.rc, 0);
  for (const char* opcao : {"--ini", "--alias", "--company", "--product", "--tab", "--box", "--orders", "--views-menu",
                            "--search", "--screen", "--advanced-search", "--table", "--user", "--view", "--quit-after-ms",
                            "--ok-after-ms"})
    EXPECT_NE(s.texto.find(std::string("\n  ") + opcao + " "), std::string::npos) << opcao;
}

// The plant's users run the desktop in Brazilian Portuguese: every search
// kind opens under it (decimals read from the database whatever the
// desktop's locale), and the screens start under a locale the system does
// not have.
TEST_F(VynUiDemo, EverySearchKindOpensUnderTheUsersLocale) {
  for (const char* tipo :
       {"tpProduto", "tpProcessoProdutivo", "tpFornecedor", "tpVendedor", "tpTransportadora", "tpFornecedorGeral",
        "tpFornecedorTransportadora", "tpNotaFiscal", "tpPlanoContasPagar", "tpPlanoContasReceber",
        "tpPlanoContasTodos"}) {
    const Saida s = Roda({"--ini", programa_, "--search", tipo, "--quit-after-ms", "0"},
                         {"LANG=pt_BR.UTF-8", "LC_ALL=pt_BR.UTF-8"});
    EXPECT_EQ(s.rc, 0) << tipo << "\n" << s.erros;
    EXPECT_TRUE(TemLinha(s.texto, "vyn-ui-demo: chosen nothing")) << tipo << "\n" << s.texto << s.erros;
  }
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--product", "1002"}, {"--orders"}, {"--search", "tpProcessoProdutivo"}}) {
    std::vector<std::string> a = {"--ini", programa_, "--quit-after-ms", "0"};
    a.insert(a.end(), args.begin(), args.end());
    const Saida s = Roda(a, {"LANG=xx_YY.UTF-8", "LC_ALL=xx_YY.UTF-8"});
    EXPECT_EQ(s.rc, 0) << args[0] << "\n" << s.erros;
    EXPECT_EQ(s.erros.find("invalid"), std::string::npos) << s.erros;
  }
}

}  // namespace
}  // namespace vyn

#endif  // VYN_UI_DEMO_EXE
