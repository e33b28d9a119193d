// Client index, positioning by key, next/previous/last on the server and
// the key bookmarks of the dataset wrapper, on PostgreSQL.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/text_utils.h"
#include "framework/data/framework_fixture.h"
#include "framework/data/tb/tb.h"

namespace vyn::data {
namespace {

class TBNavegacaoTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb_incremento.sql");
    test::LoadFixture(direct_, "framework_tb_navegacao.sql");
    // In key order these are 0/30, 1/10, 1/11, 1/12 and 2/20. Company 0 sorts first although its
    // code is the largest, which is what tells ordering by the whole key from ordering by CODIGO.
    direct_.Execute(
        "insert into TNUM_OS (COD_EMPRESA, CODIGO, DESCRICAO, VALOR) values (1, 10, 'ORDEM A', 1.5), "
        "(1, 11, null, 2), (1, 12, 'ORDEM D', 16), (2, 20, 'ORDEM B', 4), (0, 30, 'ORDEM C', 8)");
    // Order number 10 occurs in companies 1, 2 and 3 with item numbers that do not overlap, so the
    // item number alone tells which company a step landed in.
    direct_.Execute(
        "insert into TNUM_OS_ITEM values (1, 10, 1, 2), (1, 10, 2, 3), (1, 11, 1, 7), (2, 10, 5, 1), "
        "(3, 10, 3, 1)");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
  }
  void TearDown() override {
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  // Hands the table back closed, unlike the helpers of the lookup tests. Each test chooses whether
  // Open, a positioning call or TabelaVazia opens it.
  std::unique_ptr<TTB> Tabela(const std::string& tabela, const std::string& indice = {}) {
    auto tb = std::make_unique<TTB>("tb" + tabela);
    tb->SetConnection(conn_.get());
    tb->SetTableName(tabela);
    tb->SetIndexFieldNamesTB(indice);
    tb->Loaded();
    tb->_TabelaVaziaPrimeiraExecucao = false;
    return tb;
  }
  std::unique_ptr<TJUVConnection> conn_;
};

TEST_F(TBNavegacaoTest, IndexFieldNamesMakesOneNamedIndexWithDescendingParts) {
  auto tb = Tabela("TNAV_TEXTO");
  tb->Open();
  tb->SetIndexFieldNamesTB("CODIGO;DATA DESC");
  // The index name depends only on the list of fields. Asking for the same list again gives the
  // same name and finds the existing definition instead of adding a second one.
  EXPECT_EQ(tb->IndexName(), "Ibc3cce5ab3d85ffaec4");
  ASSERT_EQ(tb->IndexDefs().size(), 1u);
  EXPECT_EQ(tb->IndexDefs()[0].fields, (std::vector<std::string>{"CODIGO", "DATA"}));
  EXPECT_EQ(tb->IndexDefs()[0].descFields, std::vector<std::string>{"DATA"});
  tb->SetIndexFieldNamesTB("");
  EXPECT_EQ(tb->IndexName(), "");
  tb->SetIndexFieldNamesTB("CODIGO;DATA DESC");
  EXPECT_EQ(tb->IndexDefs().size(), 1u) << "the same list reuses its index";
  EXPECT_EQ(tb->IndexName(), "Ibc3cce5ab3d85ffaec4");
}

TEST_F(TBNavegacaoTest, ListsAreSplitAndRefusedBeyondTheirBounds) {
  TTB tb("t");
  std::string cem, centoEUm;
  // The loop puts F1 to F100 in one text and only F101 in the other; joining them gives 101
  // entries. Each entry ends in a semicolon and the first text still counts 100, so a trailing
  // separator adds no entry.
  for (int i = 1; i <= 101; ++i) (i <= 100 ? cem : centoEUm) += "F" + std::to_string(i) + ";";
  centoEUm = cem + centoEUm;
  EXPECT_EQ(tb.SeparaIndices("CODIGO; DATA DESC"), 2);
  // Entries are stored from position 1, so XIndices[2] is the second one. Blanks around an entry
  // are dropped, and the DESC mark stays with it.
  EXPECT_EQ(tb.XIndices[2].first, "DATA DESC");
  EXPECT_EQ(tb.SeparaIndices(cem), 100);
  EXPECT_THROW(tb.SeparaIndices(centoEUm), DataSetError);
  // An empty value between two separators keeps its place, otherwise the values after it would
  // shift to the wrong fields.
  EXPECT_EQ(tb.SeparaValores("5;;x"), 3);
  EXPECT_EQ(tb.XValores[2], "");
  EXPECT_THROW(tb.SeparaValores(centoEUm), DataSetError);
  // Slot 0 stays unused, so sixteen slots hold fifteen values. The sixteenth value is refused, as
  // is the third one for a list of three slots.
  std::vector<std::string> x(16, "-");
  EXPECT_EQ(tb.SeparaValorString("a;b", x), 2);
  EXPECT_EQ(x[0], "-");
  EXPECT_EQ(x[2], "b");
  EXPECT_EQ(tb.TotalIndices, 2);
  EXPECT_EQ(tb.SeparaValorString("1;2;3;4;5;6;7;8;9;10;11;12;13;14;15", x), 15);
  EXPECT_THROW(tb.SeparaValorString("1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16", x), DataSetError);
  std::vector<std::string> curto(3);
  EXPECT_THROW(tb.SeparaValorString("a;b;c", curto), DataSetError);
}

TEST_F(TBNavegacaoTest, PosicionaBindsTypedKeysAndNulls) {
  auto tb = Tabela("TNUM_OS");
  // The word null in a key becomes an is null condition, because a comparison of a column with
  // NULL is never true in SQL.
  tb->Posiciona("5;null");
  EXPECT_TRUE(tb->IsEmpty());
  EXPECT_NE(tb->InternalQuery().SQL().find("CODIGO is null"), std::string::npos) << tb->InternalQuery().SQL();
  tb->Posiciona("1;11");
  ASSERT_EQ(tb->RecordCount(), 1u);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 11);
  EXPECT_TRUE(tb->_Filtro2.empty());

  auto texto = Tabela("TNAV_TEXTO");
  texto->Posiciona("1;O'BRIEN");
  ASSERT_EQ(texto->RecordCount(), 1u);
  EXPECT_EQ(texto->FieldByName("CODIGO").AsString(), "O'BRIEN");
  // The refresh reads the current record again by its own key, so the quotation mark has to
  // survive a second trip into the statement.
  texto->RefreshTB();
  EXPECT_EQ(texto->FieldByName("CODIGO").AsString(), "O'BRIEN");
}

// The navigator's refresh reads every row of the open set again and stays
// on the record; RefreshTB keeps reading the current record alone.
TEST_F(TBNavegacaoTest, ReleConjuntoReadsTheWholeSetAgainOnTheSameRecord) {
  auto tb = Tabela("TNUM_OS", "COD_EMPRESA;CODIGO");
  tb->SetSqlFilter("COD_EMPRESA = 1");
  tb->SetSqlFiltered(true);
  tb->Open();
  ASSERT_EQ(tb->RecordCount(), 3u);
  ASSERT_TRUE(tb->Locate("COD_EMPRESA;CODIGO", {Value(int64_t{1}), Value(int64_t{11})}));
  direct_.Execute("update TNUM_OS set DESCRICAO = 'ORDEM E' where CODIGO = 12");
  direct_.Execute("insert into TNUM_OS (COD_EMPRESA, CODIGO, DESCRICAO, VALOR) values (1, 13, 'ORDEM F', 1)");
  // Three rows become four with the new 13, and the position stays on 11. The step to 12 then
  // shows ORDEM E, which proves that rows other than the current one were read again.
  tb->ReleConjunto();
  EXPECT_EQ(tb->RecordCount(), 4u);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "11");
  tb->Next();
  EXPECT_EQ(tb->FieldByName("DESCRICAO").AsString(), "ORDEM E");
  // The record gone meanwhile: the first.
  direct_.Execute("delete from TNUM_OS where CODIGO = 12");
  // The current record is the deleted 12, so there is no key to return to and the position falls
  // to the first row, 10.
  tb->ReleConjunto();
  EXPECT_EQ(tb->RecordCount(), 3u);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "10");
  // A set positioned by key stays that set.
  tb->Posiciona("1;11");
  // The set is read again under the condition it was opened with, so one row comes back and not
  // the whole table.
  tb->ReleConjunto();
  EXPECT_EQ(tb->RecordCount(), 1u);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "11");
  tb->RefreshTB();
  EXPECT_EQ(tb->RecordCount(), 1u);
}

// A number or a date is bound only when the whole value reads as one: the
// key is a text literal to the database, so "12abc" names no record, nor
// does text written to widen the condition.
struct CasoChave {
  const char* tabela;
  const char* chave;
  const char* achado;  // the key field's text of the record found; null: none
};
// Blanks around a value and a plus sign are accepted. A whole-number field refuses 12.0 and a
// number beyond 64 bits, and a real field takes a comma or a point. Dates read day first:
// 02/03/2026 without a time finds nothing, since the record is at 10:30, and 31/02/2026 is no
// date.
constexpr CasoChave kChaves[] = {
    {"TNUM_OS", "1;12", "12"},
    {"TNUM_OS", " 1 ; 12 ", "12"},
    {"TNUM_OS", "+1;12", "12"},
    {"TNUM_OS", "1;12abc", nullptr},
    {"TNUM_OS", "1;12' or '1'='1", nullptr},
    {"TNUM_OS", "1' or 1=1 --;12", nullptr},
    {"TNUM_OS", "1;12.0", nullptr},
    {"TNUM_OS", "1;1 2", nullptr},
    {"TNUM_OS", "1;99999999999999999999", nullptr},
    {"TNAV_REAL", "1;2,5", "2,5"},
    {"TNAV_REAL", "1;2.5", "2,5"},
    {"TNAV_REAL", "1;2", "2"},
    {"TNAV_REAL", "1;2,5x", nullptr},
    {"TNAV_REAL", "1;2.5.1", nullptr},
    {"TNAV_REAL", "1;2,5' or '1'='1", nullptr},
    {"TNAV_REAL", "1;nan", nullptr},
    {"TNAV_DATA", "1;01/03/2026", "marco"},
    {"TNAV_DATA", " 1 ; 01/03/2026 ", "marco"},
    {"TNAV_DATA", "1;02/03/2026 10:30:00", "dois"},
    {"TNAV_DATA", "1;02/03/2026", nullptr},
    {"TNAV_DATA", "1;01/03/2026x", nullptr},
    {"TNAV_DATA", "1;2026-03-01abc", nullptr},
    {"TNAV_DATA", "1;amanhã", nullptr},
    {"TNAV_DATA", "1;31/02/2026", nullptr},
    {"TNAV_DATA", "1;01/03/2026' or '1'='1", nullptr},
};

std::string CampoDaChave(const std::string& tabela) {
  return tabela == "TNUM_OS" ? "CODIGO" : tabela == "TNAV_DATA" ? "EMISSAO" : "MEDIDA";
}
// The field whose text tells the record found.
std::string CampoMostrado(const std::string& tabela) {
  return tabela == "TNAV_DATA" ? "DESCRICAO" : CampoDaChave(tabela);
}

// The table holds the record the case names, or none.
void ConfereAchado(TTB& tb, const CasoChave& c) {
  if (c.achado == nullptr) {
    EXPECT_TRUE(tb.IsEmpty());
    return;
  }
  // The count is checked before the field is read. A failed ASSERT leaves only this function, so
  // the calling loop goes on to its next case.
  ASSERT_EQ(tb.RecordCount(), 1u);
  EXPECT_EQ(tb.FieldByName(CampoMostrado(c.tabela)).AsString(), c.achado);
}

TEST_F(TBNavegacaoTest, AKeyFindsARecordOnlyWhenEachWholeValueReadsAsItsField) {
  for (const CasoChave& c : kChaves) {
    SCOPED_TRACE(std::string(c.tabela) + " [" + c.chave + "]");
    auto tb = Tabela(c.tabela);
    // A value that does not read as its field's type gives an empty set and no exception. Callers
    // have to look at IsEmpty.
    ASSERT_NO_THROW(tb->Posiciona(c.chave));
    ConfereAchado(*tb, c);
  }
}

TEST_F(TBNavegacaoTest, PosicionaTBAndTabelaVazia) {
  auto tb = Tabela("TNUM_OS");
  EXPECT_TRUE(tb->PosicionaTB("CODIGO = 12"));
  EXPECT_EQ(tb->RecordCount(), 1u);
  // False covers two situations, a condition that finds nothing and one that the database rejects.
  // After the rejected one the table is open again with all five rows and the condition is
  // dropped.
  EXPECT_FALSE(tb->PosicionaTB("CODIGO = 999"));
  EXPECT_FALSE(tb->PosicionaTB("CODIGO === ("));
  EXPECT_TRUE(tb->Active());
  EXPECT_EQ(tb->RecordCount(), 5u) << "opened again without the condition";
  EXPECT_TRUE(tb->FFiltro3.empty());
  // Empty and closed are different states: the table stays active with no rows, and EmTabelaVazia
  // reports it.
  tb->TabelaVazia();
  EXPECT_TRUE(tb->Active());
  EXPECT_TRUE(tb->IsEmpty());
  EXPECT_TRUE(tb->EmTabelaVazia());
}

TEST_F(TBNavegacaoTest, NestedTablesAreRefused) {
  auto tb = Tabela("TNUM_OS");
  // Each of the four calls must raise an error with exactly this text; a nested table has to move
  // with the plain dataset methods.
  tb->DataSetAninhado = true;
  struct Caso {
    const char* texto;
    std::function<void()> chamada;
  };
  const Caso casos[] = {
      {"Operação inválida para DataSetAninhado. PosicionaTB. Utilize locate", [&] { tb->PosicionaTB("1=1"); }},
      {"Operação inválida para DataSetAninhado. PosicionaTB. Utilize filter om 1=2", [&] { tb->TabelaVazia(); }},
      {"Operação inválida para DataSetAninhado. PosicionaTB. Utilize comandos básicos Next,Prior,First",
       [&] { tb->TB_Proximo(); }},
      {"Operação inválida para DataSetAninhado. PosicionaTB. Utilize comandos básicos Next,Prior,First",
       [&] { tb->TB_Anterior(); }},
  };
  for (const Caso& c : casos) {
    try {
      c.chamada();
      // Reached only if the call did not throw. ADD_FAILURE records this and lets the remaining
      // cases run, where FAIL would leave the test.
      ADD_FAILURE() << c.texto;
    } catch (const DataSetError& e) {
      EXPECT_EQ(std::string(e.what()), c.texto);
    }
  }
}

TEST_F(TBNavegacaoTest, NextAndPreviousOnANumericKey) {
  auto tb = Tabela("TNUM_OS", "COD_EMPRESA;CODIGO");
  tb->TabelaVazia();
  tb->TB_Proximo(false, "CODIGO");
  ASSERT_EQ(tb->RecordCount(), 1u) << "an empty table goes to the smallest key";
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 10);
  tb->TB_Proximo(false, "CODIGO");
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 11);
  tb->TB_Anterior(false, "CODIGO");
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 10);
  // The step is ordered by the whole key: the company comes first.
  tb->TB_Proximo();
  // From 1/10 the step goes to 0/30 and not to 1/11: among the rows with a CODIGO above 10,
  // company 0 sorts first. From 30 no higher CODIGO exists, so the record stays.
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 30);
  tb->TB_Proximo();
  ASSERT_EQ(tb->RecordCount(), 1u) << "the last key: nothing happens";
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 30);
  tb->Posiciona("1;10");
  // The two ends differ. A step past the last key keeps the current record, while a step before
  // the first one leaves an empty set.
  tb->TB_Anterior();
  EXPECT_TRUE(tb->IsEmpty()) << "nothing before the first key";
  tb->Posiciona("1;10");  // Posiciona empties _Filtro2
  tb->_Filtro2 = "CODIGO <> :XPULA";
  // The value travels as a parameter next to the text of _Filtro2. With 11 excluded, the step from
  // 10 lands on 12.
  tb->_Filtro2Params.Set("XPULA", Value(int64_t{11}));
  tb->TB_Proximo(true, "CODIGO");
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 12) << "_Filtro2 with its parameters";
}

TEST_F(TBNavegacaoTest, NextAndPreviousOnATextKey) {
  auto tb = Tabela("TNAV_TEXTO", "COD_EMPRESA;CODIGO");
  tb->Posiciona("1;A");
  // Text keys step in their own order, from A to B and back; before A the set is empty, as with
  // numeric keys.
  tb->TB_Proximo();
  ASSERT_EQ(tb->RecordCount(), 1u);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "B");
  tb->TB_Anterior();
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "A");
  tb->TB_Anterior();
  EXPECT_TRUE(tb->IsEmpty());
}

TEST_F(TBNavegacaoTest, NextAndPreviousFollowTheMasterAndTheGroupedCompanies) {
  auto os = Tabela("TNUM_OS", "COD_EMPRESA;CODIGO");
  os->Posiciona("1;10");
  auto item = Tabela("TNUM_OS_ITEM", "COD_EMPRESA;COD_OS");
  item->SetMasterSource(os.get());
  // The master's fields pair by position with the detail's index, so CODIGO of the order feeds
  // COD_OS of the item.
  item->MasterFields = "COD_EMPRESA;CODIGO";
  item->PosicionaTB("ITEM = 1", true);
  ASSERT_EQ(item->RecordCount(), 1u);
  // Item 1 of order 11 also exists, so the expected item 2 of order 10 shows that the step stays
  // within the master's order.
  item->TB_Proximo();
  ASSERT_EQ(item->RecordCount(), 1u);
  EXPECT_EQ(item->FieldByName("ITEM").AsInteger(), 2);
  EXPECT_EQ(item->FieldByName("COD_OS").AsInteger(), 10);
  item->TB_Proximo();
  EXPECT_TRUE(item->IsEmpty() || item->FieldByName("ITEM").AsInteger() == 2) << "never the other order's items";

  // Grouped companies: only the first two take part in the step.
  item->_AgruparEmpresa = true;
  // Reset first so that slot 1 is empty. Company 2 sits in slot 0 and company 3 in slot 2, outside
  // the two slots the step takes in.
  item->_EmpresaAgrupar = {};
  item->_EmpresaAgrupar[0] = 2;
  item->_EmpresaAgrupar[2] = 3;
  item->PosicionaTB("ITEM = 5", true);
  ASSERT_EQ(item->RecordCount(), 1u);
  // Going back from item 5 of company 2, the nearest lower number is item 3 of company 3. That
  // company is left out, so the step reaches item 2.
  item->TB_Anterior(false, "ITEM");
  ASSERT_EQ(item->RecordCount(), 1u);
  EXPECT_EQ(item->FieldByName("ITEM").AsInteger(), 2) << "company 3 left out of the step";
  item->TB_Proximo(false, "ITEM");
  ASSERT_EQ(item->RecordCount(), 1u);
  EXPECT_EQ(item->FieldByName("ITEM").AsInteger(), 2) << "at the company's maximum nothing happens";
}

TEST_F(TBNavegacaoTest, UltimoByCounterOrMaximum) {
  auto tb = Tabela("TNUM_OS", "COD_EMPRESA;CODIGO");
  tb->Open();
  ASSERT_EQ(tb->AutoIncremento, "CODIGO");
  // The expected 12 is the maximum of company 1; the largest CODIGO of the whole table is company
  // 0's 30.
  tb->Ultimo();
  ASSERT_EQ(tb->RecordCount(), 1u);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 12) << "no counter row: the company's maximum";
  // The counter key is the table name followed by the field name. With the counter at 11 the table
  // goes to record 11, even though 12 exists.
  direct_.Execute("insert into TGENERAT values (1, 'TNUM_OSCODIGO', 11)");
  tb->Ultimo();
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 11);
  // No record has CODIGO 99, so the counter cannot be used. The maximum below 12 under _Filtro2 is
  // 11.
  direct_.Execute("update TGENERAT set VALOR = 99");
  tb->_Filtro2 = "CODIGO < 12";
  tb->Ultimo(true);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 11) << "a counter past the rows: the maximum under _Filtro2";
}

TEST_F(TBNavegacaoTest, LocateTBCriteria) {
  auto tb = Tabela("TNUM_OS", "COD_EMPRESA;CODIGO");
  tb->Open();
  struct Caso {
    const char* campos;
    std::vector<Value> criterios;
    bool achou;
    int64_t codigo;  // current after the call
  };
  // A criterion of -1 or an empty text matches any value: the empty DESCRICAO finds the first row,
  // 0/30, and not 1/11, whose description is null. Field names match in any letter case and with
  // blanks around them. One value given for two fields counts for both.
  const Caso casos[] = {
      {"cod_empresa; CODIGO", {Value(int64_t{-1}), Value(int64_t{20})}, true, 20},
      {"COD_EMPRESA;CODIGO", {Value(int64_t{2}), Value(int64_t{-1})}, true, 20},
      {"DESCRICAO", {Value("")}, true, 30},
      {"DESCRICAO", {Value("ORDEM D")}, true, 12},
      {"VALOR", {Value(4.0)}, true, 20},
      {"CODIGO", {Value(int64_t{99})}, false, 12},
      {"COD_EMPRESA;CODIGO", {Value(int64_t{-1})}, true, 30},  // one value for every field
  };
  for (const Caso& c : casos) {
    const bool achou = tb->LocateTB(c.campos, c.criterios);
    EXPECT_EQ(achou, c.achou) << c.campos;
    if (c.achou) {
      EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), c.codigo) << c.campos;
    } else {
      // A search without a match leaves the table at its end, so the code expected in that case is
      // not compared.
      EXPECT_TRUE(tb->Eof()) << c.campos;
    }
  }
}

TEST_F(TBNavegacaoTest, BookmarksAndMarkedRecordGoByKey) {
  auto tb = Tabela("TNUM_OS", "CODIGO");
  tb->Open();
  tb->First();
  // The value handed back is empty because the table itself keeps the key. GotoBookMark with an
  // empty argument returns to the key of the latest call, here the second row.
  EXPECT_TRUE(tb->GetBookmarkTB().empty());
  tb->Next();
  tb->GetBookmarkTB();
  const int64_t segundo = tb->FieldByName("CODIGO").AsInteger();
  tb->Last();
  tb->GotoBookMark({});
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), segundo);

  tb->MarcaRegistro();
  tb->SetIndexFieldNamesTB("DESCRICAO");
  tb->LocateTB("CODIGO", Value(int64_t{20}));
  tb->VaiParaRegistroMarcado();
  EXPECT_EQ(tb->IndexFieldNames(), "CODIGO");
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 20);
  EXPECT_TRUE(tb->GotoKey());
  // The index is CODIGO again, so the record before 20 is 12.
  EXPECT_TRUE(tb->Anterior());
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 12);
}

// A search window that answers as the test says and keeps what it was given.
class JanelaRoteiro : public TTB::TJanelaPesquisa {
 public:
  TTB::TRespostaPesquisa resposta;
  TTB::TPedidoPesquisa pedido;
  std::string caption, indiceBusca;
  int chamadas = 0;
  TTB::TRespostaPesquisa Pesquisa(TTB&, const TTB::TPedidoPesquisa& p) override {
    ++chamadas;
    pedido = p;
    return resposta;
  }
  TTB::TRespostaPesquisa PesquisaAvancada(TTB&, const std::string&) override {
    ++chamadas;
    return resposta;
  }
  TTB::TRespostaPesquisa Pesquisa3(TTB& busca, const std::string& c, const std::string&, const std::string&) override {
    ++chamadas;
    caption = c;
    // Noted while the search is running, since Pesquisa3 browses a second table whose order
    // differs from that of the calling one.
    indiceBusca = busca.IndexFieldNamesTB();
    return resposta;
  }
};

class TBPesquisaTest : public TBNavegacaoTest {
 protected:
  void SetUp() override {
    TBNavegacaoTest::SetUp();
    janela_ = std::make_shared<JanelaRoteiro>();
    // The window is set for the class and not for one table, so every table of the test uses it.
    // TearDown takes it away again, and later tests run without one.
    TTB::SetJanelaPesquisa(janela_);
  }
  void TearDown() override {
    TTB::SetJanelaPesquisa(nullptr);
    TBNavegacaoTest::TearDown();
  }
  std::shared_ptr<JanelaRoteiro> janela_;
};

TEST_F(TBPesquisaTest, ChosenKeysPositionTheTableWithDatesTyped) {
  auto tb = Tabela("TNAV_TEXTO", "CODIGO;DATA");
  janela_->resposta.ok = true;
  // The chosen values pair with the index fields by position. The date goes in as a date value and
  // not as text, so it does not depend on a text format.
  janela_->resposta.valores = {Value("B"), Value::FromDateTime(EncodeDate(2026, 3, 2))};
  EXPECT_TRUE(tb->Pesquisa("consulta", 7));
  // The search name reaches the window in upper case, whatever the caller wrote.
  EXPECT_EQ(janela_->pedido.NomePesquisa, "CONSULTA");
  EXPECT_EQ(janela_->pedido.tabela, "TNAV_TEXTO");
  EXPECT_EQ(janela_->pedido.XCodEmpresa, 7);
  EXPECT_EQ(janela_->pedido.chave, (std::vector<std::string>{"CODIGO", "DATA"}));
  ASSERT_EQ(tb->RecordCount(), 1u);
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "B");
  EXPECT_TRUE(tb->XverificaPesquisa);

  tb->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
  janela_->resposta.valores = {Value("1"), Value("O'BRIEN")};
  EXPECT_TRUE(tb->Pesquisa("consulta"));
  ASSERT_EQ(tb->RecordCount(), 1u) << "a quotation mark is part of the value";
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "O'BRIEN");
}

TEST_F(TBPesquisaTest, ChosenKeysFollowTheSameRuleAsPositioning) {
  for (const CasoChave& c : kChaves) {
    SCOPED_TRACE(std::string(c.tabela) + " [" + c.chave + "]");
    // The index lists the company and the key field in the order of the values, because the answer
    // is matched to the index by position.
    auto tb = Tabela(c.tabela, "COD_EMPRESA;" + CampoDaChave(c.tabela));
    janela_->resposta.ok = true;
    janela_->resposta.valores.clear();
    // The values are passed as plain text, so they must be read by the same rules as a key given
    // to Posiciona, including the ones that find no record.
    for (const std::string& v : SplitText(';', c.chave)) janela_->resposta.valores.emplace_back(v);
    ASSERT_NO_THROW(tb->Pesquisa("consulta"));
    ConfereAchado(*tb, c);
  }
}

TEST_F(TBPesquisaTest, NotChosenIgnoredAndHeadless) {
  auto tb = Tabela("TNAV_TEXTO", "COD_EMPRESA;CODIGO");
  tb->Posiciona("1;A");
  // An answer without ok counts as a cancel: the call returns false and the table is back on the
  // record shown before.
  janela_->resposta = {};
  EXPECT_FALSE(tb->Pesquisa("x"));
  ASSERT_EQ(tb->RecordCount(), 1u) << "back on the record shown before";
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "A");
  EXPECT_EQ(tb->PacketRecords, 1);

  tb->Posiciona("1;B");
  // ignorar wins over ok, so the call returns false and the record stays.
  janela_->resposta.ignorar = true;
  janela_->resposta.ok = true;
  EXPECT_FALSE(tb->Pesquisa("x"));
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "B");

  // Without a window a search returns false at once and leaves the current record, so code that
  // runs with no screen can still call it.
  TTB::SetJanelaPesquisa(nullptr);
  EXPECT_FALSE(tb->Pesquisa("x"));
  EXPECT_FALSE(tb->PesquisaAvancada("visao"));
  EXPECT_EQ(tb->FieldByName("CODIGO").AsString(), "B");
}

TEST_F(TBPesquisaTest, AdvancedSearchOnlyWhereTheModuleAllowsIt) {
  auto texto = Tabela("TNAV_TEXTO");
  auto os = Tabela("TNUM_OS");
  struct Caso {
    TTB* tb;
    const char* nome;
    bool possui;
  };
  // An empty name asks about the table's own name and a given name replaces it. The name with
  // quotation marks is compared as plain text and matches nothing.
  const Caso casos[] = {{texto.get(), "", true}, {os.get(), "", false}, {os.get(), "TNAV_TEXTO", true},
                        {texto.get(), "X' or '1'='1", false}};
  for (const Caso& c : casos) EXPECT_EQ(c.tb->PossuiPesquisaAvancada(c.nome), c.possui) << c.nome;
  janela_->resposta.ok = true;
  janela_->resposta.visaoMudou = true;
  EXPECT_TRUE(texto->PesquisaAvancada("visao"));
  EXPECT_TRUE(texto->FRecarregaVisao);
  EXPECT_FALSE(os->PesquisaAvancada("visao"));
  // Two searches were asked for and one reached the window: the table that has no advanced search
  // is refused beforehand.
  EXPECT_EQ(janela_->chamadas, 1);
}

TEST_F(TBPesquisaTest, Pesquisa3BrowsesASecondTable) {
  auto tb = Tabela("TNUM_OS", "COD_EMPRESA;CODIGO");
  tb->Open();
  // The table stands on 11 and the answer names 1/12, so ending on 12 proves that the chosen key
  // was used.
  tb->Locate("CODIGO", {Value(int64_t{11})});
  janela_->resposta.ok = true;
  janela_->resposta.valores = {Value(int64_t{1}), Value(int64_t{12})};
  EXPECT_TRUE(tb->Pesquisa3("Ordem", "COD_EMPRESA", "CODIGO", "DESCRICAO"));
  EXPECT_EQ(janela_->caption, "Pesquisa por Ordem");
  EXPECT_EQ(janela_->indiceBusca, "DESCRICAO");
  // The sorting by DESCRICAO belongs to the second table; the calling table keeps its own index.
  EXPECT_EQ(tb->IndexFieldNamesTB(), "COD_EMPRESA;CODIGO");
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 12);
  janela_->resposta.ok = false;
  tb->Locate("CODIGO", {Value(int64_t{10})});
  EXPECT_FALSE(tb->Pesquisa3("Ordem", "COD_EMPRESA", "CODIGO", "DESCRICAO"));
  EXPECT_EQ(tb->FieldByName("CODIGO").AsInteger(), 10) << "cancel: back to the record shown";
}

}  // namespace
}  // namespace vyn::data
