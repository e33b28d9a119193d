// The access level: the function's name carries its level (third
// character) and whether it is meant for editing (fourth).
#include "framework/util/adm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vyn::util {
namespace {

using enum DataSetState;

struct Caso {
  int32_t nivel;
  std::string nome;
  DataSetState estado;
  bool permitido;
};

TEST(TAdm, AccessByTheNamesLevelAndState) {
  const std::vector<Caso> casos = {
      {2, "bt21Salvar", dsInsert, true},
      {2, "bt21Salvar", dsEdit, true},
      {2, "bt21Salvar", dsBrowse, false},  // meant for editing
      {1, "bt21Salvar", dsInsert, false},  // level too low
      {9, "bt21Salvar", dsInsert, true},
      {5, "bt30Ver", dsBrowse, true},
      {3, "bt30Ver", dsBrowse, true},
      {5, "bt30Ver", dsEdit, false},       // meant for browsing
      {5, "bt30Ver", dsInactive, false},   // any state but browse wants a 1
      {0, "bt00Abrir", dsBrowse, true},
      {-1, "bt00Abrir", dsBrowse, false},
      {9, "bt92x", dsInsert, false},       // a fourth digit other than 0 or 1 fits no state
      {9, "bt92x", dsBrowse, false},
      {9, "btnSalvar", dsBrowse, false},   // third character no digit
      {9, "bt2xSalvar", dsEdit, false},    // fourth character no digit
      // What the rule cannot read denies instead of raising.
      {9, "b", dsBrowse, false},
      {9, "", dsBrowse, false},
      {9, "bt2", dsEdit, false},
      {9, "a+1x", dsEdit, false},
      {9, "ab 1", dsEdit, false},
      {9, "ab-1", dsEdit, false},
      {9, "ab1 ", dsEdit, false},
      {9, "açã1", dsEdit, false},  // past ASCII: sorts after "9"
  };
  for (const Caso& c : casos)
    EXPECT_EQ(c.permitido, TAdm::Nivel_Acesso(c.nivel, c.nome, c.estado))
        << c.nivel << " " << c.nome << " " << static_cast<int>(c.estado);
}

TEST(TAdm, VerificarLooksOnlyAtTheOrderOfTheThirdAndFourthCharacters) {
  const std::vector<std::pair<std::string, bool>> casos = {
      {"bt21Salvar", true}, {"bt30Ver", true},  {"btnSalvar", false}, {"bt2xSalvar", false},
      {"a+1x", false},      {"b", true},        {"", true},           {"bt2", true},
      {"ab 1", true},       {"ab-1", true},     {"ab:1", false},      {"abç1", false},
  };
  for (const auto& [nome, ok] : casos) EXPECT_EQ(ok, TAdm::Verificar(nome)) << nome;
}

TEST(TAdm, StartsAtLevelZeroAndAnswersWithItsOwnLevel) {
  TAdm adm;
  EXPECT_EQ(0, adm.Nivel());
  EXPECT_EQ("", adm.Modulo());
  EXPECT_EQ(0, adm.Usuario());
  EXPECT_FALSE(adm.JustificaExclusao());
  EXPECT_FALSE(adm.Log());
  EXPECT_FALSE(adm.Nivel_Acesso("bt21Salvar", dsInsert));
  EXPECT_TRUE(adm.Nivel_Acesso("bt00Abrir", dsBrowse));
  adm.SetNivel(2);
  EXPECT_TRUE(adm.Nivel_Acesso("bt21Salvar", dsInsert));
  EXPECT_FALSE(adm.Nivel_Acesso("bt21Salvar", dsBrowse));
  EXPECT_FALSE(adm.Nivel_Acesso("bt31Salvar", dsInsert));
}

}  // namespace
}  // namespace vyn::util
