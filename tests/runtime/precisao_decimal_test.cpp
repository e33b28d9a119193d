// The process-wide decimal precision settings and their display masks.
#include "runtime/precisao_decimal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "core/regional.h"
#include "framework/data/dictionary/precisao_sistema.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

using Configuracao = PrecisaoDecimal::Configuracao;

// Spells out the expected mask without the code under test: Mask(3) is "#,##0.000". The count must
// not be negative, as the cast to size_t would turn it into a huge length.
std::string Mask(int zeros) { return "#,##0." + std::string(static_cast<size_t>(zeros), '0'); }

// What a load gives for the four counts read.
Configuracao Loaded(int valor, int perc, int qtde, int fator) {
  // The counts are stored as given, while the masks come from the limited count, so the two can
  // disagree on purpose: 20 decimals go with a mask of 15. For the unit value the caller passes
  // the count after the minimum of 4 is applied. The fifth pair is 4 whatever the row holds.
  Configuracao c;
  c.CasasDecimaisValor = valor;
  c.CasasDecimaisPercentual = perc;
  c.CasasDecimaisQuantidade = qtde;
  c.CasasDecimaisFatorConversao = fator;
  c.CasasDecimaisQuatro = 4;
  c.MascaraValor = PrecisaoDecimal::RetornaMascaraCasasDecimais(valor);
  c.MascaraPercentual = PrecisaoDecimal::RetornaMascaraCasasDecimais(perc);
  c.MascaraQuantidade = PrecisaoDecimal::RetornaMascaraCasasDecimais(qtde);
  c.MascaraFatorConversao = PrecisaoDecimal::RetornaMascaraCasasDecimais(fator);
  c.MascaraQuatro = Mask(4);
  return c;
}

TEST(PrecisaoDecimalMask, CountIsKeptBetweenTwoAndFifteen) {
  // Counts below 2 give two decimals and counts above 15 give fifteen. The two ends of int check
  // that limiting the count does not overflow.
  const struct {
    int count;
    std::string want;
  } cases[] = {
      {0, "#,##0.00"},   {1, "#,##0.00"},   {2, "#,##0.00"},  {3, "#,##0.000"}, {4, "#,##0.0000"},
      {14, Mask(14)},    {15, Mask(15)},    {16, Mask(15)},   {20, Mask(15)},   {INT_MAX, Mask(15)},
      {-1, "#,##0.00"},  {INT_MIN, "#,##0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(PrecisaoDecimal::RetornaMascaraCasasDecimais(c.count), c.want) << c.count;
}

TEST(PrecisaoDecimalMask, MasksFormatWithThousandsAndDecimalComma) {
  // In the mask ',' groups thousands and '.' marks the decimals, yet the result uses them the
  // other way round. Rounding carries into the whole part and its grouping: 999.9995 at three
  // decimals becomes 1.000,000. A count of 20 prints 15 digits.
  const struct {
    int count;
    double value;
    std::string want;
  } cases[] = {
      {2, 1234567.891, "1.234.567,89"},
      {2, 0, "0,00"},
      {2, -1234.5, "-1.234,50"},
      {4, 0.5, "0,5000"},
      {3, 999.9995, "1.000,000"},
      {20, 1.0 / 3.0, "0,333333333333333"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatFloat(PrecisaoDecimal::RetornaMascaraCasasDecimais(c.count), c.value), c.want) << c.want;
  // Before a load the masks are empty, which formats as plain text.
  EXPECT_EQ(FormatFloat(PrecisaoDecimal::Configuracao{}.MascaraQuantidade, 1234.5), "1234,5");
}

// The settings belong to the process and not to an object, so they are reset both before and after
// each test; otherwise a result would depend on which test ran earlier.
class PrecisaoDecimalLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    PrecisaoDecimal::Reinicia();
    conn_ = data::Connection::Direct(
        test::PgParams(test::SharedCluster(), test::FreshDatabase(test::SharedCluster(), "precisao")));
    // Companies 1 to 3 hold ordinary counts, 4 only nulls, 5 counts outside the mask limits and 6
    // the ends of the integer range. No row exists for company 9, which a later case relies on.
    conn_.Execute(
        "insert into TCFG_SER (COD_EMPRESA, PRECISAO_DECI_VALO, PRECISAO_DECI_PERC, PRECISAO_DECI_QTDE, "
        "PRECISAO_DECI_FATOR_CONV) values "
        "(1, 6, 2, 3, 5), (2, 3, 1, 0, 2), (3, 4, 4, 4, 4), (4, null, null, null, null), "
        "(5, 20, -1, 16, 99), (6, 2147483647, -2147483648, 15, 0)");
  }
  void TearDown() override { PrecisaoDecimal::Reinicia(); }

  data::Connection conn_;
};

TEST_F(PrecisaoDecimalLoad, NothingBeforeTheFirstLoad) {
  // After a reset the set equals a newly built one, so even the fixed count of 4 reads 0 until a
  // load has run.
  EXPECT_EQ(PrecisaoDecimal::Atual(), Configuracao{});
  EXPECT_EQ(PrecisaoDecimal::CasasDecimaisQuantidade(), 0);
  EXPECT_EQ(PrecisaoDecimal::CasasDecimaisQuatro(), 0);
  EXPECT_EQ(PrecisaoDecimal::MascaraQuantidade(), "");
  EXPECT_EQ(PrecisaoDecimal::MascaraValor(), "");
}

TEST_F(PrecisaoDecimalLoad, ReadsTheCompanysRow) {
  // Only the unit value has a minimum: company 2 stores 3 and gets 4, while its percentage stays
  // at 1 and its quantity at 0. Missing data is no error; a null column or an absent row gives 0,
  // which for the unit value again becomes 4.
  const struct {
    int empresa;
    Configuracao want;
    const char* why;
  } cases[] = {
      {1, Loaded(6, 2, 3, 5), "every column as read"},
      {2, Loaded(4, 1, 0, 2), "unit values take at least 4 decimals"},
      {3, Loaded(4, 4, 4, 4), "4 is kept"},
      {4, Loaded(4, 0, 0, 0), "null columns read 0"},
      {9, Loaded(4, 0, 0, 0), "no row reads as null columns"},
      {5, Loaded(20, -1, 16, 99), "odd counts are kept, their masks are not"},
      {6, Loaded(2147483647, -2147483648, 15, 0), "the integer range's ends"},
  };
  // The loads follow each other without a reset, so each must replace the whole set. Company 4
  // comes right after a set full of 4s and has to bring three of its counts back to 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    PrecisaoDecimal::AjustaCasasDecimais(conn_, c.empresa);
    EXPECT_EQ(PrecisaoDecimal::Atual(), c.want);
  }
  // The loop ended on company 6, so company 5 is loaded again for the single getters. Its counts
  // 20, -1, 16 and 99 come back unchanged, with masks of 15, 2, 15 and 15 decimals.
  PrecisaoDecimal::AjustaCasasDecimais(conn_, 5);
  EXPECT_EQ(PrecisaoDecimal::MascaraValor(), Mask(15));
  EXPECT_EQ(PrecisaoDecimal::MascaraPercentual(), Mask(2));
  EXPECT_EQ(PrecisaoDecimal::MascaraQuantidade(), Mask(15));
  EXPECT_EQ(PrecisaoDecimal::MascaraFatorConversao(), Mask(15));
  EXPECT_EQ(PrecisaoDecimal::MascaraQuatro(), Mask(4));
  EXPECT_EQ(PrecisaoDecimal::CasasDecimaisValor(), 20);
  EXPECT_EQ(PrecisaoDecimal::CasasDecimaisPercentual(), -1);
  EXPECT_EQ(PrecisaoDecimal::CasasDecimaisQuantidade(), 16);
  EXPECT_EQ(PrecisaoDecimal::CasasDecimaisFatorConversao(), 99);
  EXPECT_EQ(PrecisaoDecimal::CasasDecimaisQuatro(), 4);
}

TEST_F(PrecisaoDecimalLoad, ADatabaseErrorLeavesTheSetAsItWas) {
  PrecisaoDecimal::AjustaCasasDecimais(conn_, 1);
  // The other columns are still there, but the query fails as a whole.
  conn_.Execute("alter table TCFG_SER drop column PRECISAO_DECI_FATOR_CONV");
  EXPECT_THROW(PrecisaoDecimal::AjustaCasasDecimais(conn_, 2), data::DatabaseError);
  // The failed load asked for company 2 and these are the values of company 1, so a load that
  // stored anything before failing would show here.
  EXPECT_EQ(PrecisaoDecimal::Atual(), Loaded(6, 2, 3, 5));
  conn_.Execute("drop table TCFG_SER");
  EXPECT_THROW(PrecisaoDecimal::AjustaCasasDecimais(conn_, 1), data::DatabaseError);
  EXPECT_EQ(PrecisaoDecimal::Atual(), Loaded(6, 2, 3, 5));
}

// The rounding before a dataset post reads the loaded counts per float kind.
TEST_F(PrecisaoDecimalLoad, TheLoadedCountsReachTheRoundingOfPosts) {
  using data::TipoFloatSistema;
  // Starting from an empty registration shows that the load itself is enough to make the counts
  // reach the data layer; no separate call is needed.
  data::RegistraCasasDecimaisSistema({});
  PrecisaoDecimal::AjustaCasasDecimais(conn_, 1);
  EXPECT_EQ(data::CasasDecimaisSistema(TipoFloatSistema::VlUnitario), 6);
  EXPECT_EQ(data::CasasDecimaisSistema(TipoFloatSistema::Percentual), 2);
  EXPECT_EQ(data::CasasDecimaisSistema(TipoFloatSistema::Quantidade), 3);
  EXPECT_EQ(data::CasasDecimaisSistema(TipoFloatSistema::FatorConversao), 5);
  EXPECT_EQ(data::CasasDecimaisSistema(TipoFloatSistema::Decimal4), 4);
  PrecisaoDecimal::AjustaCasasDecimais(conn_, 2);
  // The second load is seen at once, with the minimum applied: 3 is stored and 4 is used.
  EXPECT_EQ(data::CasasDecimaisSistema(TipoFloatSistema::VlUnitario), 4);
  EXPECT_EQ(data::CasasDecimaisSistema(TipoFloatSistema::Quantidade), 0);
  // The data layer follows a reset too, so rounding falls back to 0 and does not go on with the
  // last loaded counts.
  PrecisaoDecimal::Reinicia();
  EXPECT_EQ(data::CasasDecimaisSistema(TipoFloatSistema::Decimal4), 0);
}

// Readers on other threads always see one whole set, never half of a load.
TEST_F(PrecisaoDecimalLoad, ReadersSeeWholeSets) {
  // The two sets differ in each of the four counts read, so a mixture of them equals neither and
  // is counted as torn.
  const Configuracao a = Loaded(6, 2, 3, 5);
  const Configuracao b = Loaded(4, 1, 0, 2);
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const Configuracao c = PrecisaoDecimal::Atual();
        // The empty set is allowed because a reader may look before the first load has finished.
        if (!(c == a || c == b || c == Configuracao{})) ++torn;
      }
    });
  }
  // Even steps load company 1 and odd ones company 2. The last step is 39, which is why the set
  // left at the end must be b.
  for (int i = 0; i < 40; ++i) PrecisaoDecimal::AjustaCasasDecimais(conn_, i % 2 == 0 ? 1 : 2);
  // The readers loop until they see this flag, so it has to be set before the joins or these would
  // never return.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(PrecisaoDecimal::Atual(), b);
}

}  // namespace
}  // namespace vyn
