// Rounding before a post by the company's decimals per system float kind,
// read through the registered source; a field's own decimals win.
#include <gtest/gtest.h>

#include <string>

#include "framework/data/framework_fixture.h"
#include "framework/data/dictionary/precisao_sistema.h"
#include "framework/data/tb/tb.h"

namespace vyn::data {
namespace {

// Replaces the company's decimal settings with a fake source and checks what a TTB stores after a
// post. The fake returns a different count for each kind, so a mix-up between kinds changes a
// result. GravaPreco posts one record with the same long fraction in every float field; the tests
// then compare the table's own value, the value read through direct_, or both. The registered
// source is shared by all tests in the process, so it must be registered before GravaPreco and
// cleared afterwards.
int CasasFalsas(TipoFloatSistema tipo) {
  switch (tipo) {
    case TipoFloatSistema::VlUnitario: return 3;
    case TipoFloatSistema::Percentual: return 1;
    case TipoFloatSistema::Quantidade: return 2;
    case TipoFloatSistema::FatorConversao: return 5;
    case TipoFloatSistema::Decimal4: return 4;
  }
  return 0;
}

// The words match in any letter case. Ordinary float types give nullopt, which is different from a
// system kind with zero decimals.
TEST(PrecisaoSistemaTest, TypeWordsOfTheFiveKinds) {
  EXPECT_EQ(TipoFloatDoDicionario("ftSistemaFloatVlUnitario"), TipoFloatSistema::VlUnitario);
  EXPECT_EQ(TipoFloatDoDicionario("FTSISTEMAFLOATPERCENTUAL"), TipoFloatSistema::Percentual);
  EXPECT_EQ(TipoFloatDoDicionario("ftsistemafloatquantidade"), TipoFloatSistema::Quantidade);
  EXPECT_EQ(TipoFloatDoDicionario("ftSistemaFatorConversao"), TipoFloatSistema::FatorConversao);
  EXPECT_EQ(TipoFloatDoDicionario("ftSistemaFloatDecimal4"), TipoFloatSistema::Decimal4);
  EXPECT_EQ(TipoFloatDoDicionario("ftFloat"), std::nullopt);
  EXPECT_EQ(TipoFloatDoDicionario("ftCurrency"), std::nullopt);
}

TEST(PrecisaoSistemaTest, UnsetSourceCountsZero) {
  // Cleared first because an earlier test may have left a source registered; cleared again at the
  // end to show that the old function is no longer asked.
  RegistraCasasDecimaisSistema({});
  EXPECT_EQ(CasasDecimaisSistema(TipoFloatSistema::Quantidade), 0);
  RegistraCasasDecimaisSistema(&CasasFalsas);
  EXPECT_EQ(CasasDecimaisSistema(TipoFloatSistema::FatorConversao), 5);
  RegistraCasasDecimaisSistema({});
  EXPECT_EQ(CasasDecimaisSistema(TipoFloatSistema::FatorConversao), 0);
}

class TBPrecisaoTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb_gravacao.sql");
    test::LoadFixture(direct_, "framework_tb_precisao.sql");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    // Without this, CasasFalsas would still be active in a later test that expects no source.
    RegistraCasasDecimaisSistema({});
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // Posts a new record with every float field at 1.23456789.
  std::unique_ptr<TTB> GravaPreco() {
    auto tb = std::make_unique<TTB>("tbPreco");
    tb->SetConnection(conn_.get());
    tb->SetTableName("TPRECO");
    // Turned off before Open, as the flag makes a table open empty the first time.
    tb->_TabelaVaziaPrimeiraExecucao = false;
    tb->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
    tb->Loaded();
    tb->Open();
    tb->Novo();
    tb->FieldByName("COD_EMPRESA").SetValue(Value(int64_t{1}));
    tb->FieldByName("CODIGO").SetValue(Value(int64_t{1}));
    for (const char* campo : kCampos) tb->FieldByName(campo).SetValue(Value(1.23456789));
    // EXPECT and not ASSERT: the fatal form returns without a value and would not compile in a
    // function that returns the table.
    EXPECT_TRUE(tb->Grava());
    return tb;
  }
  // Reads the stored value past the TTB, so rounding done only in memory would be noticed. The
  // name is joined into the text, so pass plain column names only.
  double Gravado(const std::string& campo) {
    return direct_.QueryValue("select " + campo + " from TPRECO where CODIGO = 1").AsFloat();
  }
  static constexpr const char* kCampos[] = {"VL_UNIT", "PERC", "QTDE", "FATOR", "DEC4", "QTDE_PROPRIA", "LIVRE"};
  std::unique_ptr<TJUVConnection> conn_;
};

// Example: 1.23456789 becomes 1.235 with the 3 decimals of VlUnitario and 1.2346 with the 4 of
// Decimal4.
TEST_F(TBPrecisaoTest, EachKindIsRoundedToTheCompanysDecimals) {
  RegistraCasasDecimaisSistema(&CasasFalsas);
  auto tb = GravaPreco();
  const struct {
    const char* campo;
    double esperado;
  } casos[] = {
      {"VL_UNIT", 1.235},       {"PERC", 1.2},  {"QTDE", 1.23},
      {"FATOR", 1.23457},       {"DEC4", 1.2346},
      {"QTDE_PROPRIA", 1.2},    // its own decimals win over the kind's
      {"LIVRE", 1.23456789},    // a plain float without decimals of its own
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.campo);
    // The open table must already show the rounded value after the post, without being read again.
    EXPECT_DOUBLE_EQ(tb->FieldByName(c.campo).AsFloat(), c.esperado);
    EXPECT_DOUBLE_EQ(Gravado(c.campo), c.esperado);
  }
}

TEST_F(TBPrecisaoTest, WithoutASourceOnlyTheFieldsOwnDecimalsApply) {
  auto tb = GravaPreco();
  for (const char* campo : kCampos) {
    SCOPED_TRACE(campo);
    // An unset source reports 0 decimals, yet the value is stored unrounded and not as 1: zero
    // here means no rounding.
    EXPECT_DOUBLE_EQ(Gravado(campo), std::string(campo) == "QTDE_PROPRIA" ? 1.2 : 1.23456789);
  }
}

}  // namespace
}  // namespace vyn::data
