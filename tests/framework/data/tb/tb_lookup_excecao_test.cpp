// Lookup fields named as exceptions are still filled while the filling is
// suspended; the others keep their values.
#include <gtest/gtest.h>

#include <string>

#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tb.h"

namespace vyn::data {
namespace {

// The tests share record 1 of TITEM, which starts in group 1 (FERRAGENS, FER) with brand Acme
// Ltda. An expected value that differs from these shows a lookup that was filled.
class TBLookupExcecaoTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb_gravacao.sql");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  std::unique_ptr<TTB> Item() {
    auto tb = std::make_unique<TTB>("tbItem");
    tb->SetConnection(conn_.get());
    tb->SetTableName("TITEM");
    tb->_TabelaVaziaPrimeiraExecucao = false;
    tb->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
    tb->Loaded();
    tb->Open();
    return tb;
  }
  std::unique_ptr<TJUVConnection> conn_;
};

TEST_F(TBLookupExcecaoTest, SuspendedFillingStillFillsTheExceptions) {
  struct Caso {
    const char* nome;
    const char* excecoes;
    const char* campo;
    Value valor;
    const char* descGrupo;
    const char* sigla;
    const char* marca;
  };
  // Moving to group 2 would give TINTAS and TIN, but only the fields listed may change. Blanks
  // around a listed name are ignored. COD_EMPRESA feeds the lookups of both tables, yet in the
  // last case only the brand is listed, so it alone becomes Acme Filial.
  const Caso casos[] = {
      {"sem exceções: nada", "", "COD_GRUPO", Value(int64_t{2}), "FERRAGENS", "FER", "Acme Ltda"},
      {"uma das duas do grupo", "sigla_grupo", "COD_GRUPO", Value(int64_t{2}), "FERRAGENS", "TIN", "Acme Ltda"},
      {"brancos em volta", " DESC_GRUPO ;NOME_MARCA", "COD_GRUPO", Value(int64_t{2}), "TINTAS", "FER",
       "Acme Ltda"},
      {"exceção de outra consulta", "NOME_MARCA", "COD_GRUPO", Value(int64_t{2}), "FERRAGENS", "FER", "Acme Ltda"},
      {"empresa: só as exceções", "NOME_MARCA", "COD_EMPRESA", Value(int64_t{2}), "FERRAGENS", "FER",
       "Acme Filial"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    auto tb = Item();
    ASSERT_TRUE(tb->Locate("CODIGO", {Value(int64_t{1})}));
    // Both settings are in place before the value is set, because the filling runs at the moment
    // the feeding field changes.
    tb->_IgnoraCalcFields = true;
    tb->_CamposExcessaoIgnoraLookup = c.excecoes;
    tb->Edit();
    tb->FieldByName(c.campo).SetValue(c.valor);
    EXPECT_EQ(tb->FieldByName("DESC_GRUPO").AsString(), c.descGrupo);
    EXPECT_EQ(tb->FieldByName("SIGLA_GRUPO").AsString(), c.sigla);
    EXPECT_EQ(tb->FieldByName("NOME_MARCA").AsString(), c.marca);
    tb->Cancel();
  }
}

TEST_F(TBLookupExcecaoTest, ExceptionsChangeNothingWhileFillingRuns) {
  auto tb = Item();
  ASSERT_TRUE(tb->Locate("CODIGO", {Value(int64_t{1})}));
  tb->_CamposExcessaoIgnoraLookup = "SIGLA_GRUPO";
  tb->Edit();
  tb->FieldByName("COD_GRUPO").SetValue(Value(int64_t{2}));
  // DESC_GRUPO is not in the list and is still filled: the list adds fields to a suspended filling
  // and does not narrow a running one.
  EXPECT_EQ(tb->FieldByName("DESC_GRUPO").AsString(), "TINTAS");
  EXPECT_EQ(tb->FieldByName("SIGLA_GRUPO").AsString(), "TIN");
  tb->Cancel();
}

}  // namespace
}  // namespace vyn::data
