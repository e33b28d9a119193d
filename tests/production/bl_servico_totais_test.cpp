// A sub-order's material list, hour estimates, subcontracted services and
// grand total, recomputed on rows read from the plant database, with the
// company's quantity precision and its who-prepared stamps.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/dataset/mem_table_cursor.h"
#include "framework/data/connection/connection.h"
#include "production/bl_servico.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn {
namespace {

// Order 50 has sub-order 1 with 3 pieces and sub-order 2 with 4. Nearly all expected values below
// come from multiplying or dividing by these two numbers.
class ServiceTotals : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::FreshDatabase(test::SharedCluster(), "stot");
    conn_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), db_));
    conn_.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, QTDE_PECAS) values (1, 50, 1, 3), (1, 50, 2, 4)");
    // The clock carries a time of day, so the stamps compared later with the bare date 2026-12-14
    // also show that the time is dropped.
    BLServico::SetClock([] { return EncodeDateTime(2026, 12, 14, 15, 4, 5, 7); });
  }
  void TearDown() override { BLServico::SetClock(nullptr); }

  // Both arguments go into the SQL text as they are, which is how a case can pass the word null
  // for a NULL option. It adds a row and replaces none, so tests that loop over settings empty
  // TCFG_SER first.
  void Configuracao(const std::string& colunas, const std::string& valores) {
    conn_.Execute("insert into TCFG_SER (COD_EMPRESA, " + colunas + ") values (1, " + valores + ")");
  }
  double Num(const std::string& sql) { return conn_.QueryValue(sql).AsFloat(); }
  // Turns the exception's message into a return value. A call that throws nothing gives "(no
  // error)", so a comparison with an expected message fails visibly.
  template <typename F>
  std::string Erro(F f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }

  std::string db_;
  data::Connection conn_;
};

// ---- material list ----------------------------------------------------------

TEST_F(ServiceTotals, QuantitiesFollowThePiecesAtTheCompanysPrecision) {
  struct Caso {
    const char* nome;
    const char* precisao;  // PRECISAO_DECI_QTDE, or nullptr for no TCFG_SER row
    double qtdeUn, esperada;
  };
  // The quantity is QTDE_UN x 3 pieces, rounded to the company's decimals. 0.3333 x 3 = 0.9999
  // becomes 1 at two decimals and stays at four; 0.4 x 3 = 1.2 becomes 1 when the precision is
  // NULL.
  const Caso casos[] = {
      {"precision 2: 0.9999 rounds to 1", "2", 0.3333, 1},
      {"precision 4 keeps 0.9999", "4", 0.3333, 0.9999},
      {"precision 2 keeps 1.2", "2", 0.4, 1.2},
      {"a NULL precision is 0", "null", 0.4, 1},
      {"no settings row: 0 decimals", nullptr, 0.5, 2},  // 1.5 half away from zero
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    conn_.Execute("delete from TCFG_SER");
    if (c.precisao) Configuracao("PRECISAO_DECI_QTDE", c.precisao);
    MemTable t;
    t.AddColumn(Column{"COD_EMPRESA", FieldType::dtInt32});
    t.AddColumn(Column{"COD_OS", FieldType::dtInt32});
    t.AddColumn(Column{"COD_OS_AUX", FieldType::dtInt32});
    t.AddColumn(Column{"QTDE_TOTAL_IGUAL_UNITARIA", FieldType::dtInt16});
    t.AddColumn(Column{"REMOVIDO_RESERVA_MANUAL", FieldType::dtInt16});
    t.AddColumn(Column{"QTDE_UN", FieldType::dtDouble});
    t.AddColumn(Column{"QTDE", FieldType::dtDouble});
    // The NULL in REMOVIDO_RESERVA_MANUAL must count as "not manual"; otherwise the row would be
    // skipped and QTDE would stay 0.
    t.AppendRow({1, 50, 1, 0, Value(), c.qtdeUn, 0.0});
    MemTableCursor cur(t);
    BLServico::LM_AcertaQtdeOS(conn_, cur, 3);
    EXPECT_DOUBLE_EQ(t.Get(0, "QTDE").AsFloat(), c.esperada);
  }
}

TEST_F(ServiceTotals, TheAdjustmentSkipsFixedAndManualRowsAndStoresTheTotals) {
  Configuracao("PRECISAO_DECI_QTDE", "2");
  conn_.Execute(
      "insert into TLIS_MAT (COD_EMPRESA, COD_OS, COD_OS_AUX, AUT_, QTDE_TOTAL_IGUAL_UNITARIA, REMOVIDO_RESERVA_MANUAL,"
      " CUSTO_MAT_SERV, QTDE_UN, QTDE, VL_CUSTO_TOTAL) values"
      " (1, 50, 2, 1, 0, 0, 0, 1.5, 0, 100),"      // follows the pieces
      " (1, 50, 2, 2, 1, 0, null, 1.5, 7, 20),"    // total equals the unit quantity
      " (1, 50, 2, 3, 0, 1, 1, 1.5, 8, 1000),"     // manual reserve; a service's material
      " (1, 50, 2, 4, null, null, 0, 0.25, 0, null)");  // NULL switches count as 0
  MemTable t = conn_.Query("select * from TLIS_MAT order by AUT_");
  MemTableCursor cur(t);
  // With 4 pieces the first row becomes 1.5 x 4 = 6 and the last 0.25 x 4 = 1, while the fixed row
  // keeps 7 and the manual one keeps 8. The same call then stores the sub-order's material totals
  // in TOS_AUX.
  BLServico::LM_AcertaQtdeOS(conn_, cur, 4);
  const std::vector<double> esperadas = {6, 7, 8, 1};
  for (size_t r = 0; r < esperadas.size(); ++r) EXPECT_DOUBLE_EQ(t.Get(r, "qtde").AsFloat(), esperadas[r]) << r;
  EXPECT_EQ(cur.State(), DataSetState::dsBrowse);
  // 100 + 20 (the NULL cost is 0), the service's material left out; 4 pieces.
  EXPECT_DOUBLE_EQ(Num("select VL_TOTAL_LISTA_MATERIAIS from TOS_AUX where COD_OS = 50 and CODIGO = 2"), 120);
  EXPECT_DOUBLE_EQ(Num("select VL_UNI_LISTA_MATERIAIS from TOS_AUX where COD_OS = 50 and CODIGO = 2"), 30);
  // Sub-order 1 belongs to the same order, so its untouched NULL shows that the totals are stored
  // for one sub-order and not for the order as a whole.
  EXPECT_TRUE(conn_.QueryValue("select VL_TOTAL_LISTA_MATERIAIS from TOS_AUX where CODIGO = 1").IsNull());
}

TEST_F(ServiceTotals, MaterialTotalErrorsCarryTheirPrefixes) {
  // A sub-order without materials totals 0.
  BLServico::LM_Total_Geral(conn_, 1, 50, 1);
  EXPECT_EQ(Num("select VL_TOTAL_LISTA_MATERIAIS from TOS_AUX where CODIGO = 1"), 0);
  EXPECT_EQ(Num("select VL_UNI_LISTA_MATERIAIS from TOS_AUX where CODIGO = 1"), 0);

  // With 0 pieces the unit value cannot be worked out. The database's own division error must come
  // through behind the routine's prefix, not be swallowed.
  conn_.Execute("update TOS_AUX set QTDE_PECAS = 0 where CODIGO = 1");
  const std::string divisao = Erro([&] { BLServico::LM_Total_Geral(conn_, 1, 50, 1); });
  // rfind with position 0 matches at the very start or not at all, which makes it a test for the
  // prefix.
  EXPECT_EQ(divisao.rfind("Erro ao atualizar total geral da OS's. Erro: ", 0), 0u) << divisao;
  EXPECT_NE(divisao.find("division by zero"), std::string::npos) << divisao;

  // The row passes both switches and then lacks QTDE_UN, so the routine fails while it is working
  // on a row. The quotes at the end of the message are empty because this table has no name.
  MemTable semUnitaria;
  semUnitaria.AddColumn(Column{"COD_EMPRESA", FieldType::dtInt32});
  semUnitaria.AddColumn(Column{"QTDE_TOTAL_IGUAL_UNITARIA", FieldType::dtInt16});
  semUnitaria.AddColumn(Column{"REMOVIDO_RESERVA_MANUAL", FieldType::dtInt16});
  semUnitaria.AppendRow({1, 0, 0});
  MemTableCursor cur(semUnitaria);
  EXPECT_EQ(Erro([&] { BLServico::LM_AcertaQtdeOS(conn_, cur, 2); }),
            "Erro ao acertar quantidade da lista de materiais. Erro: column 'qtde_un' not found in table ''");
  // The failure must not leave the row open in edit mode.
  EXPECT_EQ(cur.State(), DataSetState::dsBrowse);
}

// One material row as the editing screen holds it.
MemTable Material() {
  // Columns that are not set below stay NULL. That matters for results such as VL_TOTAL, where
  // NULL shows that nothing was calculated or posted. QTDE_FORMATO is text with a decimal comma,
  // so "1,5" means 1.5.
  MemTable t;
  for (const char* n : {"COD_EMPRESA", "COD_OS", "COD_OS_AUX", "COD_FORMATO_MAT", "QTDE_TOTAL_IGUAL_UNITARIA",
                        "CONTROL_QTDEOS"})
    t.AddColumn(Column{n, FieldType::dtInt32});
  for (const char* n : {"QTDE_UN", "QTDE", "QTDE_COMPRA", "QTDE_TOT_COMPRA", "QTDE_FORMATO_TOTAL", "QTDE_UTILIZADA",
                        "QTDE_SOLICITADA", "QTDE_RESERVADA", "QTDE_PROCESSAR", "PESO_ESPECIFICO", "D1", "D2", "D3",
                        "D4", "D5", "VL_UNITARIO", "VL_TOTAL", "VL_CUSTO", "VL_CUSTO_TOTAL",
                        "VL_VENDA_TOTAL_REALIZADO", "VL_CUSTO_UN_REALIZADO", "VL_CUSTO_TOTAL_REALIZADO"})
    t.AddColumn(Column{n, FieldType::dtDouble});
  for (const char* n : {"FORMULA", "FORMULA_FORMATO", "DIMENSAO_1", "DIMENSAO_2", "DIMENSAO_3", "DIMENSAO_4",
                        "QTDE_FORMATO", "DESCRICAO_FORMATO"})
    t.AddColumn(Column{n, FieldType::dtWideString, 100});
  t.AppendRow();
  auto set = [&](const char* n, Value v) { t.Set(0, n, std::move(v)); };
  set("COD_EMPRESA", 1), set("COD_OS", 50), set("COD_OS_AUX", 1), set("COD_FORMATO_MAT", 5);
  set("QTDE_TOTAL_IGUAL_UNITARIA", 0), set("CONTROL_QTDEOS", 0);
  set("QTDE_UN", 2.0), set("QTDE", 0.0), set("QTDE_COMPRA", 1.0), set("QTDE_FORMATO", "1,5");
  set("QTDE_FORMATO_TOTAL", 4.0), set("QTDE_UTILIZADA", 2.0), set("QTDE_SOLICITADA", 1.0);
  set("QTDE_RESERVADA", 0.5), set("PESO_ESPECIFICO", 7.85), set("VL_UNITARIO", 10.0), set("VL_CUSTO", 6.0);
  set("VL_CUSTO_UN_REALIZADO", 5.0), set("DESCRICAO_FORMATO", "antiga");
  return t;
}

TEST_F(ServiceTotals, TheRowFollowsItsFormulasAndDimensions) {
  Configuracao("PRECISAO_DECI_QTDE", "2");
  conn_.Execute("insert into TFORMATO_ME (COD_EMPRESA, CODIGO, DESCRICAO, DESCRICAO_D1, DESCRICAO_D2)"
                " values (1, 5, 'Chapa', 'mm larg', 'mm comp')");
  struct Caso {
    const char* nome;
    // Values laid over the row from Material() for this case; fields not named here keep the
    // values given there.
    std::vector<std::pair<const char*, Value>> campos;
    // In the plain case QTDE is 2 x 3 = 6, QTDE_TOT_COMPRA 1 x 3 = 3 and QTDE_FORMATO_TOTAL 1.5 x
    // 3 = 4.5. When the total equals the unit quantity the factor is 1, giving 2, 1 and 1.5. With
    // CONTROL_QTDEOS set, the row keeps its 5 and 4, and the purchase total stays NULL, read as 0.
    double qtdeUn, qtde, qtdeTotCompra, formatoTotal;
    const char* descricao;
  };
  // D1*D2/3 is 2 x 5 / 3 = 3.33 at two decimals, and 3.33 x 3 pieces = 9.99: the unit quantity is
  // rounded before it is multiplied. The "4,00" in the description matches the QTDE_FORMATO_TOTAL
  // the row started with, not the 4.5 it ends with. The DIMENSAO formula gives 1.25 x 2 + 0 + 1.5
  // = 4. With "x" as QTDE_FORMATO, the last formula gives 1 x 7.85, and 7.85 x 3 = 23.55.
  const std::vector<Caso> casos = {
      {"no formulas: the totals follow 3 pieces", {}, 2, 6, 3, 4.5, "antiga"},
      {"the format formula, rounded; its description", {{"FORMULA_FORMATO", "D1*D2/3"}, {"D1", 2.0}, {"D2", 5.0}},
       3.33, 9.99, 3, 4.5, "4,00 PÇ(S) DE CHAPA - 2 MM LARG  X  5 MM COMP"},
      {"d1 0 leaves QTDE_UN and the description", {{"FORMULA_FORMATO", "D1*D2"}, {"D2", 5.0}}, 2, 6, 3, 4.5,
       "antiga"},
      {"the specific weight; a dimension that is no number is 0",
       {{"FORMULA", "DIMENSAO_1 * 2 + DIMENSAO_2 + QTDE_FORMATO"}, {"DIMENSAO_1", "1,25"}, {"DIMENSAO_2", "abc"}},
       4, 12, 3, 4.5, "antiga"},
      {"a QTDE_FORMATO that is no number counts 1 in the formula (and 0 in its total)",
       {{"FORMULA", "QTDE_FORMATO * PESO_ESPECIFICO"}, {"QTDE_FORMATO", "x"}}, 7.85, 23.55, 3, 0, "antiga"},
      {"total equal to the unit quantity", {{"QTDE_TOTAL_IGUAL_UNITARIA", 1}}, 2, 2, 1, 1.5, "antiga"},
      {"control_qtdeos keeps the quantities", {{"CONTROL_QTDEOS", 1}, {"QTDE", 5.0}}, 2, 5, 0, 4, "antiga"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    MemTable t = Material();
    // The case's values go straight into the table, before the cursor exists, so the later Edit
    // starts from them.
    for (const auto& [campo, valor] : c.campos) t.Set(0, campo, valor);
    MemTableCursor cur(t);
    // On a row that is not being edited the routine returns quietly, whereas LM_Total_Itens raises
    // an error in the same state.
    BLServico::CalculaDimensoes(conn_, cur, 3);  // browsing: nothing happens
    EXPECT_TRUE(cur.Field("VL_TOTAL").IsNull());
    EXPECT_EQ(cur.Field("DESCRICAO_FORMATO").AsString(), "antiga");
    cur.Edit();
    BLServico::CalculaDimensoes(conn_, cur, 3);
    EXPECT_NEAR(cur.Field("QTDE_UN").AsFloat(), c.qtdeUn, 1e-9);
    EXPECT_NEAR(cur.Field("QTDE").AsFloat(), c.qtde, 1e-9);
    EXPECT_NEAR(cur.Field("QTDE_TOT_COMPRA").AsFloat(), c.qtdeTotCompra, 1e-9);
    EXPECT_NEAR(cur.Field("QTDE_FORMATO_TOTAL").AsFloat(), c.formatoTotal, 1e-9);
    EXPECT_EQ(cur.Field("DESCRICAO_FORMATO").AsString(), c.descricao);
    // The values always follow the quantities; nothing is posted.
    EXPECT_NEAR(cur.Field("VL_TOTAL").AsFloat(), c.qtde * 10, 1e-9);
    EXPECT_NEAR(cur.Field("VL_CUSTO_TOTAL").AsFloat(), c.qtde * 6, 1e-9);
    // The realised values follow QTDE_UTILIZADA instead of QTDE: 2 used x 10 = 20 for the sale and
    // 2 x 5 = 10 for the cost. They are therefore the same in all cases.
    EXPECT_EQ(cur.Field("VL_VENDA_TOTAL_REALIZADO").AsFloat(), 20);
    EXPECT_EQ(cur.Field("VL_CUSTO_TOTAL_REALIZADO").AsFloat(), 10);
    // What is left to process is the quantity less 1 requested and 0.5 reserved, so 6 leaves 4.5.
    EXPECT_NEAR(cur.Field("QTDE_PROCESSAR").AsFloat(), c.qtde - 1.5, 1e-9);
    EXPECT_EQ(cur.State(), DataSetState::dsEdit);
    // The cursor shows the new values while the table still has NULL, because edits stay in the
    // cursor until they are posted.
    EXPECT_TRUE(t.Get(0, "VL_TOTAL").IsNull());
  }
}

TEST_F(ServiceTotals, RowRoutinesRefuseABrowsingRowAndBadFormulas) {
  MemTable t = Material();
  MemTableCursor cur(t);
  EXPECT_EQ(Erro([&] { BLServico::LM_Total_Itens(conn_, cur, 3); }), "Dataset not in edit or insert mode");
  cur.Edit();
  // The formula is written to the table behind the open edit. Cancel followed by Edit makes the
  // cursor take the row again, now with the new formula.
  t.Set(0, "FORMULA", "DIMENSAO_9 * 2");
  cur.Cancel();
  cur.Edit();
  EXPECT_EQ(Erro([&] { BLServico::LM_Total_Itens(conn_, cur, 3); }),
            "Fórmula inválida: DIMENSAO_9 * 2 - nome desconhecido \"DIMENSAO_9\"");
  // FORMULA is emptied so that the bad name from before cannot fail first. With D2 = 1 the divisor
  // D2 - 1 is 0, which must be reported as a formula error with the formula's text and not end up
  // as an infinite quantity.
  cur.SetField("FORMULA", "");
  cur.SetField("FORMULA_FORMATO", "D1 / (D2 - 1)");
  cur.SetField("D1", 1.0);
  cur.SetField("D2", 1.0);
  EXPECT_EQ(Erro([&] { BLServico::QtdeTotalMaterialEspecifico(conn_, cur); }),
            "Fórmula inválida: D1 / (D2 - 1) - divisão por zero");
}

// ---- look-ups and hour estimates ----------------------------------------------

TEST_F(ServiceTotals, PiecesAndOrderNumberLookUps) {
  // A sub-order whose number of pieces is NULL, as opposed to one that does not exist.
  conn_.Execute("insert into TOS_AUX (COD_EMPRESA, COD_OS, CODIGO, QTDE_PECAS) values (1, 50, 3, null)");
  conn_.Execute("insert into TOS (COD_EMPRESA, CODIGO, N_OS) values (1, 50, '2026/0050'), (1, 51, null)");
  struct Caso {
    int os, osAux;
    double pecas;
  };
  // The first two give their stored pieces. A NULL count, an unknown sub-order and an unknown
  // order all give 1, which keeps later divisions by the pieces possible.
  for (const Caso& c : {Caso{50, 1, 3}, Caso{50, 2, 4}, Caso{50, 3, 1}, Caso{50, 9, 1}, Caso{99, 1, 1}})
    EXPECT_EQ(BLServico::QtdePecas(conn_, 1, c.os, c.osAux), c.pecas) << c.os << "/" << c.osAux;
  // A NULL number, an unknown order and the same order under another company all give an empty
  // text, not an error.
  EXPECT_EQ(BLServico::NumeroServicoAtual(conn_, 1, 50), "2026/0050");
  EXPECT_EQ(BLServico::NumeroServicoAtual(conn_, 1, 51), "");
  EXPECT_EQ(BLServico::NumeroServicoAtual(conn_, 1, 99), "");
  EXPECT_EQ(BLServico::NumeroServicoAtual(conn_, 2, 50), "");
  // A database error is not taken for "one piece".
  conn_.Execute("alter table TOS_AUX drop column QTDE_PECAS");
  EXPECT_THROW(BLServico::QtdePecas(conn_, 1, 50, 1), data::DatabaseError);
}

// Adds hour rows for sub-order 2, which has 4 pieces. The tests work on copies of the rows in
// memory, and changes reach the database through the post hook alone.
class HourEstimates : public ServiceTotals {
 protected:
  void SetUp() override {
    ServiceTotals::SetUp();
    // The totals are worked out for a sub-order that has an hour type. With NULL or 0 here they
    // would be left as they are.
    conn_.Execute("update TOS_AUX set COD_TP_HORA = 3 where CODIGO = 2");
    // The third row belongs to sub-order 1, and its value of 999 would stand out at once if it
    // slipped into sub-order 2's total.
    conn_.Execute(
        "insert into TESTI_HS (COD_EMPRESA, COD_OS, COD_OS_AUX, CODIGO, HORA_PREVISTA_UN, VL_UNITARIO, VL_TOTAL)"
        " values (1, 50, 2, 1, 0.5, 80, 0), (1, 50, 2, 2, 0.25, 100, 0), (1, 50, 1, 3, 9, 1, 999)");
    horas_ = conn_.Query("select * from TESTI_HS where COD_OS_AUX = 2 order by CODIGO");
    subOrdem_ = conn_.Query("select * from TOS_AUX where CODIGO = 2");
  }
  // Each posted hour row is stored, as a dataset on the table would.
  void GravarAoPostar(MemTableCursor& c) {
    // Without the hook a post would change the table in memory and leave VL_TOTAL at 0 in
    // TESTI_HS. The hook refers to the fixture's connection, so the cursor must not be used after
    // the fixture is gone.
    c.SetPostHook([this](const MemTableCursor& r) {
      conn_.Execute("update TESTI_HS set VL_TOTAL = :V where COD_EMPRESA = 1 and CODIGO = :C",
                    {{"V", r.Field("VL_TOTAL")}, {"C", r.Field("CODIGO")}});
    });
  }
  MemTable horas_, subOrdem_;
};

TEST_F(HourEstimates, PiecesTimesHoursPerPieceGiveTheEstimateAndTheTotals) {
  Configuracao("ELABORADO_PH_SISTEMA", "1");
  MemTableCursor ph(horas_), os(subOrdem_);
  GravarAoPostar(ph);
  // First row: 4 pieces x 0.5 h = 2 h, and 2 h x 80 = 160. Second row: 4 x 0.25 h = 1 h, and 1 h x
  // 100 = 100. The decimal hours are also written out as texts.
  BLServico::PH_AcertaQtdeOS(conn_, ph, os, "ana");
  struct Linha {
    double horas, porPeca, total;
    const char *texto, *textoUn;
  };
  const Linha esperadas[] = {{2, 0.5, 160, "02:00:00", "00:30:00"}, {1, 0.25, 100, "01:00:00", "00:15:00"}};
  for (size_t r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    EXPECT_DOUBLE_EQ(horas_.Get(r, "HORAS_PREVISTAS").AsFloat(), esperadas[r].horas);
    EXPECT_DOUBLE_EQ(horas_.Get(r, "HORA_PREVISTA_UN").AsFloat(), esperadas[r].porPeca);
    EXPECT_EQ(horas_.Get(r, "HR_PREVISTA_TIME").AsString(), esperadas[r].texto);
    EXPECT_EQ(horas_.Get(r, "HR_PREVISTA_TIME_UN").AsString(), esperadas[r].textoUn);
    EXPECT_DOUBLE_EQ(horas_.Get(r, "VL_TOTAL").AsFloat(), esperadas[r].total);
  }
  // The sub-order row: its hours' total over 4 pieces, stamped and posted.
  EXPECT_EQ(os.State(), DataSetState::dsBrowse);
  // 160 + 100 = 260 for the sub-order, and 260 / 4 pieces = 65 for one piece.
  EXPECT_DOUBLE_EQ(subOrdem_.Get(0, "VL_TOTAL_HORAS_PREVISTA").AsFloat(), 260);
  EXPECT_DOUBLE_EQ(subOrdem_.Get(0, "VL_UNI_HORAS_PREVISTA").AsFloat(), 65);
  // The name and date are set because ELABORADO_PH_SISTEMA was switched on at the start of the
  // test.
  EXPECT_EQ(subOrdem_.Get(0, "ELABORADO_POR_PREV_HS").AsString(), "ana");
  EXPECT_EQ(subOrdem_.Get(0, "DT_ELABORADO_PREV_HS").AsDateTime(), EncodeDate(2026, 12, 14));
}

TEST_F(HourEstimates, ASubOrderWithoutAnHourTypeKeepsItsTotals) {
  for (const char* tipo : {"null", "0"}) {
    SCOPED_TRACE(tipo);
    // 7 is a marker that no calculation here would give, so finding it again shows that the total
    // was not rewritten.
    conn_.Execute(std::string("update TOS_AUX set COD_TP_HORA = ") + tipo + ", VL_TOTAL_HORAS_PREVISTA = 7");
    MemTable sub = conn_.Query("select * from TOS_AUX where CODIGO = 2");
    // A copy, so that the second round does not start from rows the first one has already filled
    // in.
    MemTable h = horas_;
    MemTableCursor ph(h), os(sub);
    BLServico::PH_AcertaQtdeOS(conn_, ph, os);
    EXPECT_EQ(sub.Get(0, "VL_TOTAL_HORAS_PREVISTA").AsFloat(), 7);
    EXPECT_TRUE(sub.Get(0, "VL_UNI_HORAS_PREVISTA").IsNull());
    EXPECT_DOUBLE_EQ(h.Get(0, "HORAS_PREVISTAS").AsFloat(), 2);  // the rows still follow
  }
}

TEST_F(HourEstimates, TheUnitValueNormalisesTheTextAndRefusesZeroPieces) {
  struct Caso {
    const char* texto;
    double horas, porPeca;
    const char* normalizado;
  };
  // Surplus seconds and minutes carry over: 80 s is 1 min 20 s, 75 + 1 min is 1 h 16 min, so
  // 1:75:80 becomes 02:16:20. The hours are then divided by 4 pieces, as in 6 / 4 = 1.5. An empty
  // text counts as no time.
  const Caso casos[] = {
      {"1:75:80", 2 + 16 / 60.0 + 20 / 3600.0, (2 + 16 / 60.0 + 20 / 3600.0) / 4, "02:16:20"},
      {"6:0:0", 6, 1.5, "06:00:00"},
      {"", 0, 0, "00:00:00"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.texto);
    MemTable h = horas_;
    MemTableCursor ph(h);
    ph.Edit();
    ph.SetField("HR_PREVISTA_TIME", c.texto);
    BLServico::PH_CalculaValorUnitario(conn_, ph);
    EXPECT_EQ(ph.Field("HR_PREVISTA_TIME").AsString(), c.normalizado);
    EXPECT_NEAR(ph.Field("HORAS_PREVISTAS").AsFloat(), c.horas, 1e-12);
    EXPECT_NEAR(ph.Field("HORA_PREVISTA_UN").AsFloat(), c.porPeca, 1e-12);
    // 80 is the hourly value of the first row, where a new cursor stands.
    EXPECT_NEAR(ph.Field("VL_TOTAL").AsFloat(), 80 * c.horas, 1e-9);
  }
  conn_.Execute("update TOS_AUX set QTDE_PECAS = 0");
  MemTableCursor ph(horas_);
  ph.Edit();
  ph.SetField("HR_PREVISTA_TIME", "1:00:00");
  // One hour spread over 0 pieces has no answer, so the routine raises its own message instead of
  // storing an infinite value.
  EXPECT_EQ(Erro([&] { BLServico::PH_CalculaValorUnitario(conn_, ph); }), BLServico::kPecasZero);
  ph.SetField("HR_PREVISTA_TIME", "0:00:00");  // no hours: nothing to divide
  BLServico::PH_CalculaValorUnitario(conn_, ph);
  EXPECT_EQ(ph.Field("HORA_PREVISTA_UN").AsFloat(), 0);
  // A new cursor starts in browse mode. The other one is still in edit and would not show the
  // refusal.
  MemTableCursor browse(horas_);
  EXPECT_EQ(Erro([&] { BLServico::PH_CalculaValorUnitario(conn_, browse); }), "Dataset not in edit or insert mode");
}

// ---- subcontracted services and the grand total -------------------------------

TEST_F(ServiceTotals, SubcontractedServicesFollowTheSubOrdersPieces) {
  // The first two rows follow the pieces; the NULL switch in the second counts as 0. The third has
  // a total of its own, and the fourth belongs to sub-order 2 and must not change when sub-order 1
  // is handled.
  conn_.Execute(
      "insert into TSERV_TE (COD_EMPRESA, COD_OS, COD_OS_AUX, AUT_, QTDE_TOTAL_IGUAL_UN, QTDE_UN, QTDE, VL_UNITARIO,"
      " TOTAL, VL_CUSTO, VL_UNITARIO_CUSTO, QTDE_RECEBIDA, PERCENTUAL_LUCRO) values"
      " (1, 50, 1, 1, 0, 2, 0, 5, 0, 0, 4, 3, 10),"
      " (1, 50, 1, 2, null, 2, 0, 5, 0, 0, 4, 1, null),"
      " (1, 50, 1, 3, 1, 2, 9, 5, 9, 9, 4, 1, 10),"  // its own total: left alone
      " (1, 50, 2, 4, 0, 2, 0, 5, 0, 0, 4, 1, 10)");  // another sub-order
  struct Linha {
    double qtde, total, custo, realizado;
  };
  const Linha antes[] = {{0, 0, 0, 0}, {0, 0, 0, 0}, {9, 9, 9, 0}, {0, 0, 0, 0}};
  // First row: 2 x 3 pieces = 6, 6 x 5 = 30 as cost, plus 10 percent profit = 33, and 3 received x
  // 4 = 12 realised. The second has no percentage, so its total stays 30, and its 1 received gives
  // 4.
  const Linha depois[] = {{6, 33, 30, 12}, {6, 30, 30, 4}, {9, 9, 9, 0}, {0, 0, 0, 0}};
  // Reads the table again instead of the cursor's rows, because the routine stores its results in
  // the database.
  auto confere = [&](const Linha* esperadas) {
    const MemTable t = conn_.Query(
        "select QTDE, TOTAL, VL_CUSTO, coalesce(VL_TOTAL_CUSTO_REALIZADO, 0) from TSERV_TE order by AUT_");
    for (size_t r = 0; r < 4; ++r) {
      SCOPED_TRACE(r);
      EXPECT_DOUBLE_EQ(t.Get(r, 0).AsFloat(), esperadas[r].qtde);
      EXPECT_DOUBLE_EQ(t.Get(r, 1).AsFloat(), esperadas[r].total);
      EXPECT_DOUBLE_EQ(t.Get(r, 2).AsFloat(), esperadas[r].custo);
      EXPECT_DOUBLE_EQ(t.Get(r, 3).AsFloat(), esperadas[r].realizado);
    }
  };
  MemTable linhas = conn_.Query("select * from TSERV_TE where COD_OS_AUX = 1 order by AUT_");
  MemTableCursor cur(linhas);
  // The current row decides whether anything happens at all. From the third row, which has its own
  // total, even the two rows that follow the pieces stay as they were.
  cur.Last();  // a row with its own total: nothing happens
  BLServico::ST_AcertaQtdeOS(conn_, cur);
  confere(antes);
  cur.First();
  // One call from the first row brings the second up to date as well, so it works on the
  // sub-order's rows and not just on the current one.
  BLServico::ST_AcertaQtdeOS(conn_, cur);
  confere(depois);

  // Without the column the update fails in the database, and the message must carry this routine's
  // prefix.
  conn_.Execute("alter table TSERV_TE drop column PERCENTUAL_LUCRO");
  const std::string erro = Erro([&] { BLServico::ST_AcertaQtdeOS(conn_, cur); });
  EXPECT_EQ(erro.rfind("Erro ao acertar quantidade do serviço de terceiro. Erro: ", 0), 0u) << erro;
}

TEST_F(ServiceTotals, TheServiceRowAndTheGrandTotal) {
  MemTable st;
  for (const char* n : {"VL_UNITARIO", "QTDE", "TOTAL", "VL_CUSTO", "VL_UNITARIO_CUSTO", "QTDE_RECEBIDA",
                        "VL_TOTAL_CUSTO_REALIZADO", "PERCENTUAL_LUCRO"})
    st.AddColumn(Column{n, FieldType::dtDouble});
  // 5 x 6 = 30, plus 10 percent = 33; realised cost 4 x 2.5 received = 10. In the second row a
  // NULL percentage adds nothing and a NULL unit cost gives 0 realised.
  st.AppendRow({5.0, 6.0, Value(), Value(), 4.0, 2.5, Value(), 10.0});
  st.AppendRow({5.0, 6.0, Value(), Value(), Value(), 2.5, Value(), Value()});
  MemTableCursor s(st);
  // The row is still in browse mode, and writing to it must be refused, not ignored.
  EXPECT_THROW(BLServico::ST_Total(conn_, s), std::logic_error);
  const double totais[] = {33, 30}, realizados[] = {10, 0};
  for (size_t r = 0; r < 2; ++r) {
    s.MoveTo(r);
    s.Edit();
    BLServico::ST_Total(conn_, s);
    EXPECT_DOUBLE_EQ(s.Field("TOTAL").AsFloat(), totais[r]);
    EXPECT_DOUBLE_EQ(s.Field("VL_CUSTO").AsFloat(), 30);
    EXPECT_DOUBLE_EQ(s.Field("VL_TOTAL_CUSTO_REALIZADO").AsFloat(), realizados[r]);
    EXPECT_EQ(s.State(), DataSetState::dsEdit);  // not posted
  }

  // The subcontracted total is NULL and must count as 0; otherwise the whole sum would be lost.
  // 100 + 50 + 0 = 150, and 150 / 4 pieces = 37.5.
  conn_.Execute("update TOS_AUX set VL_TOTAL_HORAS_PREVISTA = 100, VL_TOTAL_LISTA_MATERIAIS = 50,"
                " VL_TOTAL_SERVICO_TERCEIRO = null where CODIGO = 2");
  MemTable sub = conn_.Query("select * from TOS_AUX where CODIGO = 2");
  MemTableCursor os(sub);
  // Called on a browsing row, the routine opens the edit and posts it by itself, unlike ST_Total
  // above, which leaves both to its caller.
  BLServico::TotalGeralOSAuxAtual(os);
  EXPECT_EQ(os.State(), DataSetState::dsBrowse);
  EXPECT_DOUBLE_EQ(sub.Get(0, "VL_TOTAL_GERAL_SUBOS").AsFloat(), 150);
  EXPECT_DOUBLE_EQ(sub.Get(0, "VL_UNI_GERAL_SUBOS").AsFloat(), 37.5);
  os.Edit();
  // The zero exists in the cursor's open edit alone. The error shows that the pieces come from the
  // current row and not from TOS_AUX.
  os.SetField("QTDE_PECAS", 0);
  EXPECT_EQ(Erro([&] { BLServico::TotalGeralOSAuxAtual(os); }), BLServico::kPecasZero);
}

TEST_F(ServiceTotals, StampsFollowTheCompanysOptions) {
  struct Caso {
    const char* nome;
    // The three stamping routines have the same signature, so one table of cases can run them all
    // through this pointer.
    void (*grava)(data::Connection&, MemTableCursor&, const std::string&);
    const char *opcao, *valor;  // valor nullptr: no TCFG_SER row
    const char *campoNome, *campoData;
    bool editando;  // the row's state before the call
    bool carimbado;
    DataSetState depois;
  };
  // LM puts the row into edit by itself, even when its option is off and nothing is stamped. PH
  // and ST start from a row already in edit, and none of the three posts.
  const Caso casos[] = {
      {"PH on", BLServico::GravaElaboradoPor_PH, "ELABORADO_PH_SISTEMA", "1", "ELABORADO_POR_PREV_HS",
       "DT_ELABORADO_PREV_HS", true, true, DataSetState::dsEdit},
      {"PH off", BLServico::GravaElaboradoPor_PH, "ELABORADO_PH_SISTEMA", "0", "ELABORADO_POR_PREV_HS",
       "DT_ELABORADO_PREV_HS", true, false, DataSetState::dsEdit},
      {"PH NULL", BLServico::GravaElaboradoPor_PH, "ELABORADO_PH_SISTEMA", "null", "ELABORADO_POR_PREV_HS",
       "DT_ELABORADO_PREV_HS", true, false, DataSetState::dsEdit},
      {"no settings row: option 0", BLServico::GravaElaboradoPor_PH, "ELABORADO_PH_SISTEMA", nullptr,
       "ELABORADO_POR_PREV_HS", "DT_ELABORADO_PREV_HS", true, false, DataSetState::dsEdit},
      {"LM on from browse", BLServico::GravaElaboradoPor_LM, "ELABORADO_LM_SISTEMA", "1", "ELABORADO_POR_LIST_MAT",
       "DT_ELABORADO_POR_LIST_MAT", false, true, DataSetState::dsEdit},
      {"LM off still edits", BLServico::GravaElaboradoPor_LM, "ELABORADO_LM_SISTEMA", "0", "ELABORADO_POR_LIST_MAT",
       "DT_ELABORADO_POR_LIST_MAT", false, false, DataSetState::dsEdit},
      {"ST on", BLServico::GravaElaboradoPor_ST, "ELABORADO_ST_SISTEMA", "1", "ELABORADO_POR", "DATA", true, true,
       DataSetState::dsEdit},
      {"ST off", BLServico::GravaElaboradoPor_ST, "ELABORADO_ST_SISTEMA", "0", "ELABORADO_POR", "DATA", true, false,
       DataSetState::dsEdit},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    conn_.Execute("delete from TCFG_SER");
    if (c.valor) Configuracao(c.opcao, c.valor);
    // The table has just the two fields this case's routine stamps, so writing to another
    // routine's fields would fail.
    MemTable t;
    t.AddColumn(Column{"COD_EMPRESA", FieldType::dtInt32});
    t.AddColumn(Column{c.campoNome, FieldType::dtWideString, 100});
    t.AddColumn(Column{c.campoData, FieldType::dtDateTime});
    t.AppendRow({1, Value(), Value()});
    MemTableCursor cur(t);
    if (c.editando) cur.Edit();
    c.grava(conn_, cur, "bruno");
    EXPECT_EQ(cur.State(), c.depois);
    // A field that was not stamped is still NULL, which reads as an empty text.
    EXPECT_EQ(cur.Field(c.campoNome).AsString(), c.carimbado ? "bruno" : "");
    if (c.carimbado) EXPECT_EQ(cur.Field(c.campoData).AsDateTime(), EncodeDate(2026, 12, 14));
    else EXPECT_TRUE(cur.Field(c.campoData).IsNull());
  }
  // The PH and ST members expect the row in edit.
  conn_.Execute("delete from TCFG_SER");
  // The option has to be on, so that the routine gets as far as writing to the row; with a
  // browsing row that write is what raises the error.
  Configuracao("ELABORADO_PH_SISTEMA", "1");
  MemTable t;
  t.AddColumn(Column{"COD_EMPRESA", FieldType::dtInt32});
  t.AddColumn(Column{"ELABORADO_POR_PREV_HS", FieldType::dtWideString, 100});
  t.AddColumn(Column{"DT_ELABORADO_PREV_HS", FieldType::dtDateTime});
  t.AppendRow({1, Value(), Value()});
  MemTableCursor cur(t);
  EXPECT_EQ(Erro([&] { BLServico::GravaElaboradoPor_PH(conn_, cur, "bruno"); }), "Dataset not in edit or insert mode");
}

}  // namespace
}  // namespace vyn
