// A user's modules and their permitted actions.
#include "runtime/permissao.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace vyn {
namespace {

// Adds the actions in the order given, with a description made from the code, so a case can be
// written as a plain list of numbers.
PermissaoModulo ModuloCom(std::initializer_list<int> acoes) {
  PermissaoModulo m("CAD", "Cadastros");
  for (int a : acoes) m.AdicionarPermissao(a, "acao " + std::to_string(a));
  return m;
}

TEST(PermissaoModulo, AddsEachActionOnceKeepingTheFirstDescription) {
  PermissaoModulo m("CAD", "Cadastros");
  m.AdicionarPermissao(10, "Incluir");
  m.AdicionarPermissao(20, "Alterar");
  m.AdicionarPermissao(10, "Outra descrição");
  EXPECT_EQ(m.Acoes(), (std::vector<PermissaoAcao>{{10, "Incluir"}, {20, "Alterar"}}));
  EXPECT_EQ(m.IndexOf(10), 0);
  EXPECT_EQ(m.IndexOf(20), 1);
  // Positions count from 0 in the order of adding, and -1 means not found.
  EXPECT_EQ(m.IndexOf(30), -1);
  EXPECT_TRUE(m.PossuiPermissao(20));
  EXPECT_FALSE(m.PossuiPermissao(30));
  EXPECT_FALSE(PermissaoModulo().PossuiPermissao(0)) << "an empty module has no action, not even 0";
}

TEST(PermissaoModulo, AccessNeedsTheAccessActionAndOneBasicAction) {
  // Access takes action 1000 together with a basic action, in either order. All five codes from 10
  // to 50 without 1000 are not enough. Codes match whole, so 11, 100, 999 and 1001 count for
  // nothing.
  const struct {
    std::initializer_list<int> acoes;
    bool want;
  } cases[] = {
      {{1000, 20}, true},   {{20, 1000}, true},        {{1000, 10}, true},   {{1000, 50}, true},
      {{1000}, false},      {{20}, false},             {{}, false},          {{10, 20, 30, 40, 50}, false},
      {{1000, 60}, false},  {{1000, 11, 100}, false},  {{1000, 0}, false},   {{999, 1001, 30}, false},
  };
  for (const auto& c : cases) {
    const PermissaoModulo m = ModuloCom(c.acoes);
    std::string acoes;
    for (int a : c.acoes) acoes += std::to_string(a) + " ";
    EXPECT_EQ(m.PossuiPermissao(), c.want) << acoes;
  }
}

TEST(PermissaoUsuario, FindsModulesByExactCode) {
  PermissaoUsuario u;
  u.AdicionarPermissao("CAD", "Cadastros", 1000, "Acessar");
  // The module already exists, so only action 20 is added to it and the new name is dropped.
  u.AdicionarPermissao("CAD", "Outro nome", 20, "Alterar");
  u.AdicionarPermissao("cad", "Minúsculo", 1000, "Acessar");
  u.AdicionarPermissao("CAD ", "Com blank", 10, "Incluir");
  u.AdicionarPermissao("CAD", "Cadastros", 20, "De novo");

  // Five calls leave three modules: case and a trailing blank make a different code, and the last
  // call repeats both a module and an action.
  ASSERT_EQ(u.Modulos().size(), 3u);
  EXPECT_EQ(u.Modulos()[0].CodModulo, "CAD");
  EXPECT_EQ(u.Modulos()[0].DescModulo, "Cadastros") << "the module keeps its first description";
  EXPECT_EQ(u.Modulos()[0].Acoes(), (std::vector<PermissaoAcao>{{1000, "Acessar"}, {20, "Alterar"}}));
  EXPECT_EQ(u.IdexOf("CAD"), 0);
  EXPECT_EQ(u.IdexOf("cad"), 1);
  EXPECT_EQ(u.IdexOf("CAD "), 2);
  EXPECT_EQ(u.IdexOf("FIN"), -1);
  EXPECT_EQ(u.IdexOf(""), -1);

  // Without an action the question is whether the module can be entered, which follows the rule
  // for 1000 plus a basic action; with one, only that exact action is looked up. So "cad" fails
  // the first form and passes the second.
  EXPECT_TRUE(u.PossuiPermissao("CAD"));
  EXPECT_TRUE(u.PossuiPermissao("CAD", 20));
  EXPECT_FALSE(u.PossuiPermissao("CAD", 10));
  EXPECT_FALSE(u.PossuiPermissao("cad")) << "access alone is not enough";
  EXPECT_TRUE(u.PossuiPermissao("cad", 1000));
  EXPECT_FALSE(u.PossuiPermissao("CAD ")) << "no access action";
  EXPECT_FALSE(u.PossuiPermissao("FIN"));
  // An unknown module is simply not permitted, so callers need not look it up first.
  EXPECT_FALSE(u.PossuiPermissao("FIN", 1000));
}

}  // namespace
}  // namespace vyn
