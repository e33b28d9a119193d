#include "handlers/monitoring/thread_mensagem_supervisor_lista.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handlers/shared/handler_table.h"

namespace vyn {
namespace {

MemTable TresColunas(size_t linhas) {
  MemTable t;
  for (const char* nome : {"A", "B", "C"}) t.AddColumn(ColumnOf({nome, TFieldType::ftString, 20}));
  for (size_t r = 0; r < linhas; ++r)
    t.AppendRow({Value("a" + std::to_string(r)), Value("b" + std::to_string(r)), Value("c" + std::to_string(r))});
  return t;
}

// A formatter asks for fields in its own order, which may change from row to
// row (a branch skips one, another comes first): every answer is the field
// asked for.
TEST(ListaLinhas, FieldsAskedInAnyOrderAreTheOnesNamed) {
  static const char* const kA = "A";
  static const char* const kB = "B";
  static const char* const kC = "C";
  const std::vector<std::vector<const char*>> ordens = {
      {kA, kB, kC}, {kA, kB, kC}, {kA, kC}, {kC, kA, kB}, {kB}, {kB, kB, kA}, {kC, kB, kA, kC}, {kA, kB, kC},
  };
  MemTable t = TresColunas(ordens.size());
  lista::Linhas linhas(t);
  for (size_t r = 0; r < ordens.size(); ++r)
    for (const char* campo : ordens[r])
      EXPECT_EQ(linhas(r, campo).AsString(), std::string(1, static_cast<char>(campo[0] + 'a' - 'A')) + std::to_string(r))
          << "row " << r << " field " << campo;
}

TEST(ListaLinhas, ALineIsCutToItsLimitAndToItsColumn) {
  MemTable t = TresColunas(1);
  lista::Linhas linhas(t);
  linhas.Linha(0, "A", "ação e reação", 4);
  EXPECT_EQ(t.Get(0, "A").AsString(), "ação");
  linhas.Linha(0, "B", std::string(30, 'x'));
  EXPECT_EQ(t.Get(0, "B").AsString(), std::string(20, 'x'));
  EXPECT_EQ(linhas(0, "C").AsString(), "c0");
}

}  // namespace
}  // namespace vyn
