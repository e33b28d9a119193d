// Opening dictionary tables whose columns the DDL made: every type word,
// in the spelling the dictionary holds, becomes a field.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/data/tb/tb.h"
#include "framework/data/tb/tb_ddl.h"
#include "framework/data/framework_fixture.h"

namespace vyn::data {
namespace {

namespace fs = std::filesystem;

class TBAberturaTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_ddl.sql");
    cwd_ = fs::current_path();
    fs::current_path(root_);  // erroCria.sql goes to the current folder
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    tb_ = std::make_unique<TTB>("tb");
    tb_->SetConnection(conn_.get());
    TTBDDL ddl(*tb_);
    ASSERT_FALSE(ddl.CriaTabela(*conn_, "TDDL_TIPOS"));
  }
  void TearDown() override {
    tb_.reset();
    conn_.reset();
    if (!cwd_.empty()) fs::current_path(cwd_);
    FrameworkDatabase::TearDown();
  }
  void Abre() {
    tb_->SetTableName("TDDL_TIPOS");
    tb_->_TabelaVaziaPrimeiraExecucao = false;
    tb_->Loaded();
    tb_->Open();
  }
  fs::path cwd_;
  std::unique_ptr<TJUVConnection> conn_;
  std::unique_ptr<TTB> tb_;
};

// "ftGuid" and "ftLargeint" differ from the type table only in case; the
// DDL made columns for them. SOMA, an aggregate without an expression,
// holds no value and stops no open.
TEST_F(TBAberturaTest, EveryFieldOfATableWithAGuidColumnOpens) {
  direct_.Execute("insert into TDDL_TIPOS (COD_EMPRESA, CODIGO, GUID, GRANDE) values "
                  "(1, 1, '{0A1B2C3D-0000-0000-0000-000000000001}', 7)");
  ASSERT_NO_THROW(Abre());
  ASSERT_TRUE(tb_->Active());
  EXPECT_TRUE(spy_->Caixas().empty());
  const Field& guid = tb_->FieldByName("GUID");
  EXPECT_TRUE(IsTextType(guid.DataType()));
  EXPECT_EQ(guid.AsString(), "{0A1B2C3D-0000-0000-0000-000000000001}");
  EXPECT_EQ(tb_->FieldByName("GRANDE").AsInteger(), 7);
  EXPECT_EQ(tb_->FindField("SOMA"), nullptr);
  for (const char* f : {"NOME", "PEQUENO", "ATIVO", "aut_", "QTD", "DATA", "MOMENTO", "FOTO", "OBS", "IMAGEM"})
    EXPECT_NE(tb_->FindField(f), nullptr) << f;
}

TEST_F(TBAberturaTest, ANewRecordTakesAGuidWhateverTheWordsCase) {
  Abre();
  tb_->Novo();
  const std::string primeiro = tb_->FieldByName("GUID").AsString();
  EXPECT_FALSE(primeiro.empty());
  tb_->Cancel();
  tb_->Novo();
  EXPECT_GT(tb_->FieldByName("GUID").AsString(), primeiro);
  tb_->Cancel();
}

// Orders with items and item sizes, the items as nested rows of the orders.
class TBAninhadoTest : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_tb.sql");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    pedido_ = std::make_unique<TTB>("tbPedido");
    pedido_->SetConnection(conn_.get());
    pedido_->SetTableName("TPEDIDO");
    pedido_->_TabelaVaziaPrimeiraExecucao = false;
    pedido_->_CarregarTabelasFilhos = true;
    pedido_->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
    pedido_->Loaded();
    item_ = std::make_unique<TTB>("tbItem");  // no connection: the parent's
    item_->SetTableName("TPEDIDO_ITEM");
    item_->Loaded();
    item_->SetDataSetFieldVYN(pedido_.get());
  }
  void TearDown() override {
    item_.reset();
    pedido_.reset();
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  bool Registrado() const {
    for (const TTabelaRelaciona& r : pedido_->XDataSetRelacionadas())
      if (r.Tabela == item_.get()) return true;
    return false;
  }
  std::unique_ptr<TJUVConnection> conn_;
  std::unique_ptr<TTB> pedido_, item_;
};

TEST_F(TBAninhadoTest, BoundToAnOpenParentShowsItsRowsChildRows) {
  pedido_->Open();
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  EXPECT_EQ(item_->DataSetFieldVYNCampoDataSet(), "cst_TPEDIDO_ITEM");
  EXPECT_TRUE(item_->DataSetAninhado);
  EXPECT_EQ(item_->NestedParent(), pedido_.get());
  EXPECT_TRUE(Registrado());
  item_->Open();
  EXPECT_TRUE(spy_->Caixas().empty());  // bound before the open: no box
  EXPECT_EQ(item_->Connection(), conn_.get());
  EXPECT_EQ(item_->RecordCount(), 2u);
  EXPECT_EQ(item_->FieldByName("QTDE").displayFormat, "#,##0.000");
  pedido_->Next();
  EXPECT_EQ(item_->RecordCount(), 1u);
  EXPECT_EQ(item_->FieldByName("QTDE").AsFloat(), 7.0);
  EXPECT_EQ(pedido_->ChangeCount(), 0u);
  item_->SetDataSetFieldVYNCampoDataSet("  ");
  EXPECT_FALSE(item_->DataSetAninhado);
  EXPECT_EQ(item_->NestedParent(), nullptr);
  EXPECT_FALSE(Registrado());
  EXPECT_EQ(pedido_->Nested("cst_TPEDIDO_ITEM").RecordCount(), 1u);  // the rows went back
}

TEST_F(TBAninhadoTest, TheOpenBindsANameSetBeforeTheParentOpened) {
  item_->SetDataSetFieldVYNCampoDataSet("cst_TPEDIDO_ITEM");
  EXPECT_EQ(item_->DataSetFieldVYNCampoDataSet(), "cst_TPEDIDO_ITEM");
  EXPECT_FALSE(item_->DataSetAninhado);
  pedido_->Open();
  item_->Open();
  EXPECT_TRUE(item_->DataSetAninhado);
  EXPECT_EQ(item_->RecordCount(), 2u);
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].texto, "A propriedade filter foi reescrita e não funciona. ver como fazer");
  EXPECT_EQ(spy_->Caixas()[0].altura, 396);
  EXPECT_EQ(spy_->Caixas()[0].largura, 860);
  item_->Close();
  item_->Open();  // still bound: no second box
  EXPECT_EQ(spy_->Caixas().size(), 1u);
}

TEST_F(TBAninhadoTest, AParentWithoutTheFieldLeavesTheTableClosed) {
  pedido_->_CarregarTabelasFilhos = false;
  pedido_->Open();
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  EXPECT_FALSE(item_->DataSetAninhado);
  EXPECT_THROW(item_->Open(), DataSetError);
  EXPECT_FALSE(item_->Active());
  EXPECT_FALSE(item_->DataSetAninhado);
}

TEST_F(TBAninhadoTest, FilterSettersOfANestedTableFilterItsRowsHere) {
  pedido_->Open();
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  item_->Open();
  item_->SetSqlFilter("QTDE > 2");  // not filtered yet: stored only
  EXPECT_EQ(item_->RecordCount(), 2u);
  item_->SetSqlFiltered(true);
  EXPECT_EQ(item_->RecordCount(), 1u);
  EXPECT_EQ(item_->Filter(), "QTDE > 2");
  item_->SetSqlFilter("QTDE < 3 or ITEM = 2");
  EXPECT_EQ(item_->RecordCount(), 2u);
  EXPECT_THROW(item_->SetSqlFilter("QTDE >> ("), std::invalid_argument);
  EXPECT_EQ(item_->SqlFilter(), "QTDE < 3 or ITEM = 2");
  EXPECT_EQ(item_->RecordCount(), 2u);
  item_->SetSqlFilter("ITEM = 2");
  EXPECT_EQ(item_->RecordCount(), 1u);
  item_->SetSqlFiltered(false);
  EXPECT_FALSE(item_->SqlFiltered());
  EXPECT_EQ(item_->RecordCount(), 2u);
  EXPECT_TRUE(item_->Active());
  EXPECT_EQ(pedido_->Nested("cst_TPEDIDO_ITEM").RecordCount(), 2u);
}

TEST_F(TBAninhadoTest, TheParentGoingUndoesTheBinding) {
  pedido_->Open();
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  item_->Open();
  pedido_.reset();
  EXPECT_EQ(item_->DataSetFieldVYN(), nullptr);
  EXPECT_EQ(item_->NestedParent(), nullptr);
  EXPECT_FALSE(item_->DataSetAninhado);
  EXPECT_TRUE(item_->Active());
  EXPECT_EQ(item_->RecordCount(), 0u);  // the rows went with their parent
}

TEST_F(TBAninhadoTest, TheChildGoingDeregistersAndGivesTheRowsBack) {
  pedido_->Open();
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  ASSERT_TRUE(Registrado());
  item_.reset();
  for (const TTabelaRelaciona& r : pedido_->XDataSetRelacionadas()) EXPECT_EQ(r.Tabela, nullptr);
  EXPECT_EQ(pedido_->Nested("cst_TPEDIDO_ITEM").RecordCount(), 2u);
}

// Items bound to the orders, sizes bound to the items: the sizes follow the
// order and the item current in the tables above them.
TEST_F(TBAninhadoTest, AGrandchildTableFollowsTheRowsAboveIt) {
  pedido_->Open();
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  item_->Open();
  EXPECT_NE(item_->FindField("cst_TPEDIDO_ITEM_GRADE"), nullptr);
  TTB grade("tbGrade");
  grade.SetTableName("TPEDIDO_ITEM_GRADE");
  grade.Loaded();
  grade.SetDataSetFieldVYN(item_.get());
  grade.SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM_GRADE");
  ASSERT_TRUE(grade.DataSetAninhado);
  EXPECT_EQ(grade.NestedParent(), item_.get());
  grade.Open();
  ASSERT_TRUE(grade.Active());
  EXPECT_EQ(grade.Connection(), conn_.get());
  struct Passo {
    int pedido, item;
    size_t tamanhos;
  };
  for (const Passo& p : {Passo{10, 1, 2}, Passo{10, 2, 0}, Passo{20, 1, 0}, Passo{10, 1, 2}}) {
    ASSERT_TRUE(pedido_->Locate("CODIGO", {Value(p.pedido)}));
    ASSERT_TRUE(item_->Locate("ITEM", {Value(p.item)}));
    EXPECT_EQ(grade.RecordCount(), p.tamanhos) << p.pedido << "/" << p.item;
    for (grade.First(); !grade.Eof(); grade.Next()) {
      EXPECT_EQ(grade.FieldByName("COD_PEDIDO").AsInteger(), p.pedido);
      EXPECT_EQ(grade.FieldByName("ITEM").AsInteger(), p.item);
    }
  }
  grade._AplicaUpdates = false;  // kept pending: the order's change log holds it
  grade.Last();
  grade.Edit();
  grade.FieldByName("TAMANHO").SetValue(Value(std::string("G")));
  grade.Post();
  pedido_->Next();  // the change goes back to the order's rows
  EXPECT_EQ(pedido_->ChangeCount(), 1u);
  EXPECT_EQ(grade.RecordCount(), 0u);
}

// Named before the parent opened, each level binds at its own open.
TEST_F(TBAninhadoTest, AGrandchildNamedBeforeTheOpensBindsWhenOpened) {
  TTB grade("tbGrade");
  grade.SetTableName("TPEDIDO_ITEM_GRADE");
  grade.Loaded();
  grade.SetDataSetFieldVYN(item_.get());
  grade.SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM_GRADE");
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  EXPECT_FALSE(grade.DataSetAninhado);
  pedido_->Open();
  item_->Open();
  grade.Open();
  EXPECT_TRUE(grade.DataSetAninhado);
  EXPECT_EQ(grade.RecordCount(), 2u);
}

TEST_F(TBAninhadoTest, BoundToAClosedParentTheTableOpensWithTheParent) {
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  EXPECT_FALSE(item_->DataSetAninhado);
  EXPECT_THROW(item_->Open(), DataSetError);  // the closed parent has no such field yet
  EXPECT_FALSE(item_->Active());
  pedido_->Open();
  pedido_->Close();  // closed again: the field stays, with no rows
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  EXPECT_TRUE(item_->DataSetAninhado);
  item_->Open();
  EXPECT_TRUE(item_->Active());
  EXPECT_EQ(item_->RecordCount(), 0u);
  pedido_->Open();
  EXPECT_EQ(item_->RecordCount(), 2u);
}

// The parent going before the table named it only, bound or not: the
// table forgets it and opens alone no more.
TEST_F(TBAninhadoTest, AParentGoingFirstIsForgottenEvenUnbound) {
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");  // parent closed: not bound
  ASSERT_EQ(item_->DataSetFieldVYN(), pedido_.get());
  pedido_.reset();
  EXPECT_EQ(item_->DataSetFieldVYN(), nullptr);
  EXPECT_FALSE(item_->DataSetAninhado);
  EXPECT_NO_THROW(item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM"));
  EXPECT_EQ(item_->NestedParent(), nullptr);
}

TEST_F(TBAninhadoTest, ANewParentTakesThePlaceOfTheOld) {
  pedido_->Open();
  item_->SetDataSetFieldVYNCampoDataSet("TPEDIDO_ITEM");
  ASSERT_TRUE(item_->DataSetAninhado);
  TTB outro("tbOutro");
  item_->SetDataSetFieldVYN(&outro);
  EXPECT_EQ(item_->NestedParent(), nullptr);
  EXPECT_FALSE(item_->DataSetAninhado);
  EXPECT_FALSE(Registrado());
  pedido_.reset();
  EXPECT_EQ(item_->DataSetFieldVYN(), &outro);
  item_->SetDataSetFieldVYN(nullptr);
}

// A relation naming a parent field the parent did not select: the child's
// parameters cannot be typed; a message, and the open goes on.
TEST_F(TBAninhadoTest, AChildWhoseParametersCannotBeTypedIsReported) {
  pedido_->Set_CamposSlq("COD_EMPRESA,CLIENTE");
  pedido_->Open();
  EXPECT_TRUE(pedido_->Active());
  const auto eventos = spy_->Eventos();
  const std::string texto = "mensagem Erro criando tabela relacionada TPEDIDO_ITEM em tbPedido";
  EXPECT_NE(std::find(eventos.begin(), eventos.end(), texto), eventos.end());
  EXPECT_EQ(pedido_->Nested("cst_TPEDIDO_ITEM").RecordCount(), 0u);
}

}  // namespace
}  // namespace vyn::data
