// Finishing production processes and, with the last one, their sub-order.
#include <gtest/gtest.h>

#include <string>

#include "production/bl_apontamento.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

// Checks BLApontamento::Finaliza against a real database: it marks one process as finished, splits
// the clock's moment into a date and a time, clears the order's indicator date, and writes the
// configured concluded status to the sub-order once no process there is open. SetUp seeds a
// sub-order with two open processes and fixes the clock before a test runs; TearDown removes that
// clock, which is held by the class and would otherwise outlive the test. The tests change rows
// through conn_, call Finaliza on the same connection and read the tables back.
class Finishing : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::FreshDatabase(test::SharedCluster(), "fim");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
    conn_.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, COD_STAUS, STATUS) values (1, 100, 2, 1, 'Em produção')");
    // Sub-order 2 has two open processes, one with FINALIZADO 0 and one with null, so both forms
    // must count as open. OP30 belongs to sub-order 3 and stays open, which must not hold back
    // sub-order 2.
    conn_.Execute(
        "insert into TPRO_PRO (COD_EMPRESA, CODIGO, COD_OS, COD_OS_AUX, FINALIZADO) "
        "values (1, 'OP10', 100, 2, 0), (1, 'OP20', 100, 2, null), (1, 'OP30', 100, 3, 0)");
    conn_.Execute("insert into TKPI_OS values (1, 100, '2024-03-01 10:00:00')");
    conn_.Execute("insert into TCFG_SER values (1, 9, 'Concluída')");
    BLApontamento::SetClock([] { return EncodeDateTime(2024, 3, 5, 16, 45, 30, 0); });
  }
  void TearDown() override { BLApontamento::SetClock(nullptr); }

  Value Status() { return conn_.QueryValue("select STATUS from TOS_AUX where CODIGO = 2"); }
  bool IndicatorCleared() { return conn_.QueryValue("select PCP_DT_ULT_ATU_INDICADOR from TKPI_OS").IsNull(); }
  void ResetIndicator() { conn_.Execute("update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = '2024-03-01 10:00:00'"); }

  std::string db_;
  data::Connection conn_;
};

TEST_F(Finishing, TheLastProcessConcludesTheSubOrder) {
  BLApontamento::Finaliza(conn_, "OP10");
  const MemTable p = conn_.Query("select FINALIZADO, DT_FINALIZACAO, HR_FINALIZACAO from TPRO_PRO where CODIGO = 'OP10'");
  EXPECT_EQ(p.Get(0, "FINALIZADO"), Value(int64_t{1}));
  // The clock's 05/03/2024 16:45:30 ends up in two columns: the day at midnight here, and below it
  // the time of day without a day.
  EXPECT_EQ(p.Get(0, "DT_FINALIZACAO"), Value::FromDateTime(EncodeDate(2024, 3, 5)));
  EXPECT_EQ(p.Get(0, "HR_FINALIZACAO"), Value::FromDateTime(EncodeTime(16, 45, 30)));
  EXPECT_EQ(Status(), Value("Em produção"));  // OP20 is still open
  EXPECT_TRUE(IndicatorCleared());

  // Puts the date back, or the check after the second call would pass on what the first one
  // cleared.
  ResetIndicator();
  BLApontamento::Finaliza(conn_, "OP20");
  EXPECT_EQ(Status(), Value("Concluída"));
  EXPECT_EQ(conn_.QueryValue("select COD_STAUS from TOS_AUX where CODIGO = 2"), Value(int64_t{9}));
  EXPECT_TRUE(IndicatorCleared());

  // Finished again: the date and time are written again and the check reruns.
  conn_.Execute("update TOS_AUX set STATUS = 'Reaberta'");
  BLApontamento::SetClock([] { return EncodeDateTime(2024, 3, 6, 8, 0, 0, 0); });
  BLApontamento::Finaliza(conn_, "OP20");
  EXPECT_EQ(conn_.QueryValue("select DT_FINALIZACAO from TPRO_PRO where CODIGO = 'OP20'"),
            Value::FromDateTime(EncodeDate(2024, 3, 6)));
  EXPECT_EQ(Status(), Value("Concluída"));
}

TEST_F(Finishing, TheConcludedStatusIsWrittenAsConfiguredNullsIncluded) {
  const struct {
    Value codigo, nome;
  } cases[] = {
      {Value::Null(), Value::Null()},
      {Value(int64_t{9}), Value::Null()},
      {Value::Null(), Value("Concluída")},
      {Value(int64_t{0}), Value("")},  // a 0 and an empty text are values, not NULL
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codigo.AsString() + "/" + c.nome.AsString());
    // Puts the sub-order back, so that a value left by the previous case can't pass for one
    // written now.
    conn_.Execute("update TOS_AUX set COD_STAUS = 1, STATUS = 'Em produção'");
    // With OP10 finished by hand, OP20 is the last open process in the first case; in later cases
    // it is finished already and the repeated call still runs the check.
    conn_.Execute("update TPRO_PRO set FINALIZADO = 1 where CODIGO = 'OP10'");
    data::Params cfg;
    if (c.codigo.IsNull())
      cfg.SetNull("C", FieldType::dtInt32);
    else
      cfg.Set("C", c.codigo);
    if (c.nome.IsNull())
      cfg.SetNull("N", FieldType::dtWideString);
    else
      cfg.Set("N", c.nome);
    conn_.Execute("update TCFG_SER set COD_STAUTS_OS_CONCLUIDO = :C, STATUS_OS_CONCLUIDO = :N", cfg);
    BLApontamento::Finaliza(conn_, "OP20");
    const MemTable os = conn_.Query("select COD_STAUS, STATUS from TOS_AUX where CODIGO = 2");
    EXPECT_EQ(os.Get(0, "COD_STAUS"), c.codigo);
    EXPECT_EQ(os.Get(0, "STATUS"), c.nome);
  }
}

TEST_F(Finishing, ErrorsSayWhatIsMissing) {
  try {
    BLApontamento::Finaliza(conn_, "NAO_HA");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Erro ao localizar o PP : PP NAO_HA não encontrado!");
  }
  EXPECT_FALSE(IndicatorCleared());  // nothing changed

  conn_.Execute("delete from TCFG_SER");
  BLApontamento::Finaliza(conn_, "OP10");  // one still open: no configuration needed
  try {
    BLApontamento::Finaliza(conn_, "OP20");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Configuração de \"Status de Ordem de Serviço Concluída\" não encontrada!");
  }
  // As the steps run one by one: the process is finished, the rest is not done.
  EXPECT_EQ(conn_.QueryValue("select FINALIZADO from TPRO_PRO where CODIGO = 'OP20'"), Value(int64_t{1}));
  EXPECT_EQ(Status(), Value("Em produção"));
}

}  // namespace
}  // namespace vyn
