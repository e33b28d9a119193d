// The dataset's change log: each row state with its original values, the
// pending count, cancelling all, reverting one row (a deleted one too),
// merging after a send (all or one record), and nested rows.
#include "core/dataset/dataset.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vyn {
namespace {

MemTable Itens() {
  MemTable t("ITENS");
  t.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  t.AddColumn(Column{"NOME", FieldType::dtWideString, 30});
  for (int i = 1; i <= 4; ++i) t.AppendRow({i, "n" + std::to_string(i)});
  return t;
}

std::vector<int64_t> Codigos(const DataSet& ds) {
  std::vector<int64_t> out;
  for (const auto& row : ds.Table().Rows()) out.push_back(row[0].AsInteger());
  return out;
}

// Edits row 2, deletes row 3, appends row 9: one change of each kind.
void TresMudancas(DataSet& ds) {
  ds.MoveTo(1);
  ds.Edit();
  ds.FieldByName("NOME").SetValue("mudado");
  ds.Post();
  ds.MoveTo(2);
  ds.Delete();
  ds.Append();
  ds.FieldByName("CODIGO").SetValue(9);
  ds.FieldByName("NOME").SetValue("novo");
  ds.Post();
}

TEST(DataSetChangeLog, KeepsEachKindWithOriginalValuesInOrder) {
  DataSet ds(Itens());
  ds.Open();
  TresMudancas(ds);
  EXPECT_EQ(ds.ChangeCount(), 3u);
  EXPECT_EQ(Codigos(ds), (std::vector<int64_t>{1, 2, 4, 9}));  // current rows only

  const auto changes = ds.Changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].state, RowState::rsModified);
  EXPECT_EQ(changes[0].original, (MemTable::Row{2, "n2"}));
  EXPECT_EQ(changes[0].current, (MemTable::Row{2, "mudado"}));
  EXPECT_EQ(changes[1].state, RowState::rsDeleted);
  EXPECT_EQ(changes[1].original, (MemTable::Row{3, "n3"}));
  EXPECT_TRUE(changes[1].current.empty());
  EXPECT_EQ(changes[2].state, RowState::rsInserted);
  EXPECT_TRUE(changes[2].original.empty());
  EXPECT_EQ(changes[2].current, (MemTable::Row{9, "novo"}));
}

TEST(DataSetChangeLog, CancelUpdatesRestoresTheRowsAsRead) {
  DataSet ds(Itens());
  ds.Open();
  TresMudancas(ds);
  ds.CancelUpdates();
  EXPECT_EQ(ds.ChangeCount(), 0u);
  EXPECT_EQ(Codigos(ds), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(ds.Table().Get(1, "NOME").AsString(), "n2");
  EXPECT_EQ(ds.RecordCount(), 4u);
}

TEST(DataSetChangeLog, EditTwiceKeepsTheFirstOriginalAndDeleteOfAnInsertLeavesNothing) {
  DataSet ds(Itens());
  ds.Open();
  for (const char* nome : {"a", "b"}) {
    ds.Edit();
    ds.FieldByName("NOME").SetValue(nome);
    ds.Post();
  }
  ASSERT_EQ(ds.ChangeCount(), 1u);
  EXPECT_EQ(ds.Changes()[0].original[1], Value("n1"));

  ds.Append();
  ds.FieldByName("CODIGO").SetValue(5);
  ds.Post();
  ds.Edit();
  ds.FieldByName("NOME").SetValue("x");
  ds.Post();
  EXPECT_EQ(ds.UpdateStatus(), RowState::rsInserted);  // an edited insert stays an insert
  ds.Delete();
  EXPECT_EQ(ds.ChangeCount(), 1u);  // gone without a trace

  ds.First();
  ds.Edit();
  ds.Post();  // nothing changed: only the earlier entry
  ds.MoveTo(1);
  ds.Edit();
  ds.Post();
  EXPECT_EQ(ds.ChangeCount(), 1u);
}

TEST(DataSetChangeLog, RevertOneRowOfEachKind) {
  DataSet ds(Itens());
  ds.Open();
  TresMudancas(ds);
  const auto changes = ds.Changes();

  EXPECT_TRUE(ds.Revert(changes[1].id));  // the deleted row comes back
  EXPECT_EQ(Codigos(ds), (std::vector<int64_t>{1, 2, 3, 4, 9}));
  EXPECT_EQ(ds.ChangeCount(), 2u);
  EXPECT_FALSE(ds.Revert(changes[1].id));  // nothing left to revert

  ds.GotoBookmark(changes[0].id);
  ds.RevertRecord();
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "n2");
  EXPECT_EQ(ds.UpdateStatus(), RowState::rsUnchanged);

  EXPECT_TRUE(ds.Revert(changes[2].id));  // the insert goes
  EXPECT_EQ(Codigos(ds), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(ds.ChangeCount(), 0u);
}

TEST(DataSetChangeLog, MergeAfterASend) {
  DataSet ds(Itens());
  ds.Open();
  TresMudancas(ds);
  const auto changes = ds.Changes();
  // A send where the insert failed: the others are merged, it stays pending.
  EXPECT_TRUE(ds.MergeRecord(changes[0].id));
  EXPECT_TRUE(ds.MergeRecord(changes[1].id));
  EXPECT_FALSE(ds.MergeRecord(changes[1].id));
  ASSERT_EQ(ds.ChangeCount(), 1u);
  EXPECT_EQ(ds.Changes()[0].state, RowState::rsInserted);
  ds.CancelUpdates();  // only the insert is undone now
  EXPECT_EQ(Codigos(ds), (std::vector<int64_t>{1, 2, 4}));
  EXPECT_EQ(ds.Table().Get(1, "NOME").AsString(), "mudado");

  TresMudancas(ds);
  ds.MergeChangeLog();
  EXPECT_EQ(ds.ChangeCount(), 0u);
  ds.First();
  ds.Edit();
  ds.FieldByName("NOME").SetValue("z");
  ds.Post();
  EXPECT_EQ(ds.Changes()[0].original[1], Value("n1"));
  ds.MoveTo(1);
  EXPECT_EQ(ds.FieldByName("NOME").OldValue(), Value("mudado"));  // merged values are now the originals
}

TEST(DataSetChangeLog, RefreshRowTakesTheValuesReadAgain) {
  DataSet ds(Itens());
  ds.Open();
  TresMudancas(ds);
  const auto changes = ds.Changes();
  EXPECT_TRUE(ds.RefreshRow(changes[0].id, {2, "no banco"}));
  EXPECT_TRUE(ds.RefreshRow(changes[1].id, {3, "ainda existe"}));  // a deleted row returns
  EXPECT_EQ(ds.ChangeCount(), 1u);
  EXPECT_EQ(Codigos(ds), (std::vector<int64_t>{1, 2, 3, 4, 9}));
  ds.GotoBookmark(changes[1].id);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "ainda existe");
  EXPECT_EQ(ds.UpdateStatus(), RowState::rsUnchanged);
  EXPECT_FALSE(ds.RefreshRow(12345, {1, "x"}));
  EXPECT_THROW(ds.RefreshRow(changes[2].id, {1}), std::invalid_argument);
}

TEST(DataSetChangeLog, CloseAndNewDataDropPendingChanges) {
  DataSet ds(Itens());
  ds.Open();
  TresMudancas(ds);
  ds.SetData(Itens());
  EXPECT_EQ(ds.ChangeCount(), 0u);
  TresMudancas(ds);
  ds.Close();
  EXPECT_EQ(ds.ChangeCount(), 0u);
}

TEST(DataSetNested, RowsPerMasterRowCountedAndUndoneWithTheMaster) {
  DataSet pedidos(Itens());
  MemTable estrutura;
  estrutura.AddColumn(Column{"ITEM", FieldType::dtInt32});
  estrutura.AddColumn(Column{"QTDE", FieldType::dtDouble});
  Field& campo = pedidos.AddNestedField("cst_ITENS", estrutura);
  EXPECT_EQ(campo.Kind(), FieldKind::fkNested);
  pedidos.Open();

  DataSet& primeiro = pedidos.Nested("cst_ITENS");
  EXPECT_TRUE(primeiro.Active());
  primeiro.Append();
  primeiro.FieldByName("ITEM").SetValue(1);
  primeiro.Post();
  pedidos.Next();
  DataSet& segundo = pedidos.Nested("CST_ITENS");
  EXPECT_NE(&segundo, &primeiro);
  EXPECT_TRUE(segundo.IsEmpty());
  pedidos.First();
  EXPECT_EQ(&pedidos.Nested("cst_ITENS"), &primeiro);  // each master row keeps its own

  EXPECT_EQ(pedidos.ChangeCount(), 1u);
  const auto changes = pedidos.Changes();
  ASSERT_EQ(changes.size(), 1u);  // the master row, unchanged itself
  EXPECT_EQ(changes[0].state, RowState::rsUnchanged);
  EXPECT_EQ(pedidos.NestedOf(changes[0].id, "cst_ITENS"), &primeiro);

  pedidos.CancelUpdates();
  EXPECT_EQ(pedidos.ChangeCount(), 0u);
  EXPECT_TRUE(primeiro.IsEmpty());
}

TEST(DataSetNested, AMasterBeingInsertedTakesItsRowsOnPost) {
  DataSet pedidos(Itens());
  MemTable estrutura;
  estrutura.AddColumn(Column{"ITEM", FieldType::dtInt32});
  pedidos.AddNestedField("cst_ITENS", estrutura);
  pedidos.Open();
  pedidos.Append();
  pedidos.FieldByName("CODIGO").SetValue(10);
  DataSet& itens = pedidos.Nested("cst_ITENS");
  for (int i = 1; i <= 2; ++i) {
    itens.Append();
    itens.FieldByName("ITEM").SetValue(i);
    itens.Post();
  }
  pedidos.Post();
  EXPECT_EQ(pedidos.ChangeCount(), 3u);  // the master and its two rows
  EXPECT_EQ(&pedidos.Nested("cst_ITENS"), &itens);
  EXPECT_EQ(itens.RecordCount(), 2u);
  pedidos.MergeChangeLog();
  EXPECT_EQ(itens.ChangeCount(), 0u);
  EXPECT_THROW(pedidos.Nested("NOME"), DataSetError);  // not a dataset field
}

// A dataset bound to the parent's nested field, as a detail screen table is.
TEST(DataSetNested, ABoundDatasetShowsAndChangesTheParentRowsNestedRows) {
  DataSet pedidos(Itens());
  MemTable estrutura;
  estrutura.AddColumn(Column{"ITEM", FieldType::dtInt32});
  pedidos.AddNestedField("cst_ITENS", estrutura);
  pedidos.Open();
  auto detalhe = std::make_unique<DataSet>();
  detalhe->SetIndexFieldNames("ITEM");
  detalhe->BindNested(pedidos, "cst_ITENS");
  detalhe->Open();
  EXPECT_EQ(detalhe->NestedParent(), &pedidos);
  for (int item : {3, 1}) {
    detalhe->Append();
    detalhe->FieldByName("ITEM").SetValue(item);
    detalhe->Post();
  }
  EXPECT_EQ(pedidos.ChangeCount(), 2u);  // seen from the parent while held here
  EXPECT_EQ(&pedidos.Nested("cst_ITENS"), detalhe.get());

  pedidos.Next();
  EXPECT_TRUE(detalhe->IsEmpty());  // the second order has none
  detalhe->Append();
  detalhe->FieldByName("ITEM").SetValue(7);
  pedidos.Next();  // posts the detail's pending insert first
  EXPECT_EQ(pedidos.ChangeCount(), 3u);

  pedidos.First();
  std::vector<int64_t> itens;
  for (detalhe->First(); !detalhe->Eof(); detalhe->Next()) itens.push_back(detalhe->FieldByName("ITEM").AsInteger());
  EXPECT_EQ(itens, (std::vector<int64_t>{1, 3}));  // the detail's own index

  pedidos.Delete();                      // the rows of a deleted order go with it
  EXPECT_EQ(pedidos.ChangeCount(), 2u);  // the order's delete and the second order's item
  pedidos.CancelUpdates();
  EXPECT_EQ(pedidos.ChangeCount(), 0u);
  EXPECT_TRUE(detalhe->IsEmpty());

  pedidos.MoveTo(1);
  detalhe->Append();
  detalhe->FieldByName("ITEM").SetValue(5);
  detalhe->Post();
  detalhe.reset();  // going gives the rows back
  EXPECT_EQ(pedidos.ChangeCount(), 1u);
  EXPECT_EQ(pedidos.Nested("cst_ITENS").RecordCount(), 1u);

  DataSet outro;
  outro.BindNested(pedidos, "cst_ITENS");
  outro.Open();
  EXPECT_EQ(outro.RecordCount(), 1u);
  outro.Close();
  EXPECT_EQ(pedidos.ChangeCount(), 1u);  // closing keeps the parent's rows
  EXPECT_THROW(outro.BindNested(pedidos, "NOME"), DataSetError);
}

TEST(DataSetNested, AParentGoingFirstLeavesTheBoundDatasetUsable) {
  DataSet detalhe;
  {
    DataSet pedidos(Itens());
    MemTable estrutura;
    estrutura.AddColumn(Column{"ITEM", FieldType::dtInt32});
    pedidos.AddNestedField("cst_ITENS", estrutura);
    pedidos.Open();
    detalhe.BindNested(pedidos, "cst_ITENS");
    detalhe.Open();
    detalhe.Append();
    detalhe.FieldByName("ITEM").SetValue(1);
    detalhe.Post();
  }
  EXPECT_EQ(detalhe.NestedParent(), nullptr);
  EXPECT_TRUE(detalhe.IsEmpty());
  detalhe.Append();
  detalhe.FieldByName("ITEM").SetValue(2);
  detalhe.Post();
  EXPECT_EQ(detalhe.RecordCount(), 1u);
}

}  // namespace
}  // namespace vyn
