// A dataset's current rows through the dataset text and back: pending edits
// travel as they stand, deleted rows do not, and the rows read back are the
// dataset's rows as read (nothing pending), its fields and labels kept.
#include <gtest/gtest.h>

#include <string>

#include "core/dataset/dataset.h"
#include "messaging/dataset_transport.h"

namespace vyn {
namespace {

MemTable Clientes() {
  MemTable t("TBCLIENTE");
  t.AddColumn(Column{"CODIGO", FieldType::dtInt32, 0, 0, 0, false});
  t.AddColumn(Column{"NOME", FieldType::dtWideString, 40});
  t.AddColumn(Column{"LIMITE", FieldType::dtFmtBCD, 0, 18, 2});
  t.AddColumn(Column{"DESDE", FieldType::dtDateTimeStamp});
  t.AppendRow({1, "Ação Ltda", Value::FromDecimalText("1500.5"), Value::FromDateTime(45000.5)});
  t.AppendRow({2, "Bê", Value(), Value()});
  t.AppendRow({3, "Cê", Value::FromDecimalText("7"), Value::FromDateTime(45100)});
  return t;
}

TEST(DataSetText, CarriesTheCurrentRowsBothWays) {
  DataSet ds(Clientes());
  ds.Open();
  ds.FieldByName("NOME").SetLabel("Razão social");
  ds.Edit();
  ds.FieldByName("LIMITE").SetValue("99,9");
  ds.Post();
  ds.Next();
  ds.Delete();
  ds.Append();
  ds.FieldByName("CODIGO").SetValue(4);
  ds.FieldByName("NOME").SetValue("Novo");
  ds.Post();
  ASSERT_EQ(ds.ChangeCount(), 3u);

  const std::string texto = VYNFDTransport::ConvertToString(ds.Table());
  EXPECT_EQ(texto, DataSetToString(ds.Table()));

  MemTable lida(ds.Name());
  for (const Column& c : ds.Table().Columns()) lida.AddColumn(c);
  VYNFDTransport::ConvertFromString(lida, texto);
  EXPECT_EQ(lida.Rows(), ds.Table().Rows());  // 1 (edited), 3, 4: in the order held

  DataSet outro(Clientes());
  outro.FieldByName("NOME").SetLabel("Razão social");
  outro.Open();
  MemTable destino(outro.Name());
  for (const Column& c : outro.Table().Columns()) destino.AddColumn(c);
  VYNFDTransport::ConvertFromString(destino, texto);
  outro.SetData(std::move(destino));
  EXPECT_EQ(outro.Table().Rows(), ds.Table().Rows());
  EXPECT_EQ(outro.ChangeCount(), 0u);
  EXPECT_EQ(outro.RecordCount(), 3u);
  EXPECT_EQ(outro.FieldByName("NOME").DisplayLabel(), "Razão social");
  EXPECT_EQ(outro.FieldByName("LIMITE").AsValue(), Value::FromDecimalText("99.9"));
  EXPECT_EQ(VYNFDTransport::ConvertToString(outro.Table()), texto);
}

}  // namespace
}  // namespace vyn
