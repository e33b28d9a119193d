// The dataset view of a table: walking rows, the edit buffer that reaches
// the table only on Post, inserts, the post hook, and writes refused while
// browsing.
#include "core/dataset/mem_table_cursor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace vyn {
namespace {

// The 4 that ends the VALOR column is its scale, which rounds 12.34567 to 12.3457 in the number
// cases below.
MemTable Tabela() {
  MemTable t;
  t.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  t.AddColumn(Column{"QTDE", FieldType::dtDouble});
  t.AddColumn(Column{"VALOR", FieldType::dtFmtBCD, 0, 18, 4});
  t.AddColumn(Column{"NOME", FieldType::dtWideString, 30});
  t.AppendRow({1, 1.5, Value::FromDecimalText("2.5"), "um"});
  t.AppendRow({2, 3.0, Value::FromDecimalText("1"), "dois"});
  return t;
}

TEST(MemTableCursor, WalksRowsAndStaysOnTheLastAtEof) {
  MemTable t = Tabela();
  MemTableCursor c(t);
  std::vector<int64_t> vistos;
  // Eof turns true when Next is called on the last row, not on arriving there, so the loop visits
  // both rows. The cursor then stays at index 1 instead of going past the end.
  for (c.First(); !c.Eof(); c.Next()) vistos.push_back(c.Field("codigo").AsInteger());
  EXPECT_EQ(vistos, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(c.RecNo(), 1u);
  EXPECT_EQ(c.Field("NOME").AsString(), "dois");  // the row the walk ended on
  c.First();
  EXPECT_FALSE(c.Eof());
  c.Last();
  EXPECT_EQ(c.Field("CODIGO").AsInteger(), 2);

  // With no rows, Eof is true from the start. A known column reads as null, but an unknown name
  // still throws, so a misspelt column does not pass as an empty value.
  MemTable vazia;
  vazia.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  MemTableCursor v(vazia);
  EXPECT_TRUE(v.Eof());
  EXPECT_TRUE(v.Field("CODIGO").IsNull());
  EXPECT_THROW(v.Field("NADA"), std::out_of_range);
}

TEST(MemTableCursor, EditsReachTheTableOnlyOnPost) {
  MemTable t = Tabela();
  MemTableCursor c(t);
  c.Edit();
  EXPECT_EQ(c.State(), DataSetState::dsEdit);
  c.SetField("QTDE", 9.25);
  EXPECT_EQ(c.Field("QTDE").AsFloat(), 9.25);  // the buffer
  EXPECT_EQ(t.Get(0, "QTDE").AsFloat(), 1.5);  // the table not yet
  c.Post();
  EXPECT_EQ(c.State(), DataSetState::dsBrowse);
  EXPECT_EQ(t.Get(0, "QTDE").AsFloat(), 9.25);

  c.Edit();
  c.SetField("NOME", "outro");
  // Cancel throws the buffer away, so the row needs no restoring: it was never written.
  c.Cancel();
  EXPECT_EQ(t.Get(0, "NOME").AsString(), "um");

  // Moving posts a pending edit, as a dataset does.
  c.Edit();
  c.SetField("NOME", "movido");
  c.Next();
  EXPECT_EQ(t.Get(0, "NOME").AsString(), "movido");
  EXPECT_EQ(c.State(), DataSetState::dsBrowse);
}

TEST(MemTableCursor, WritingWhileBrowsingIsRefused) {
  MemTable t = Tabela();
  MemTableCursor c(t);
  try {
    c.SetField("QTDE", 1.0);
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  // The refused write leaves the table as it was.
  EXPECT_EQ(t.Get(0, "QTDE").AsFloat(), 1.5);
  c.Edit();
  // In edit state the write gets past the state check, and the unknown column is what raises the
  // error.
  EXPECT_THROW(c.SetField("NADA", 1), std::out_of_range);

  MemTable vazia;
  vazia.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  MemTableCursor v(vazia);
  try {
    v.Edit();
    ADD_FAILURE();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
  }
  // The failed Edit must not leave the cursor in dsEdit, with a buffer that belongs to no row.
  EXPECT_EQ(v.State(), DataSetState::dsBrowse);
}

// The conversion is made in SetField, so the buffer already holds the stored form. The cases share
// one edit and are never posted.
TEST(MemTableCursor, NumbersTakeTheColumnsKind) {
  MemTable t = Tabela();
  MemTableCursor c(t);
  c.Edit();
  struct Case {
    const char* campo;
    Value dado, guardado;
  };
  // Integer columns round to the nearest whole number, and ties go to the even one: 2.5 gives 2,
  // 3.5 gives 4. The sum 0.1 + 0.2 is slightly above 0.3 as a double, and the decimal column's
  // scale removes that excess. Null stays null.
  const std::vector<Case> cases = {
      {"CODIGO", 2.5, int64_t{2}},  // half to even
      {"CODIGO", 3.5, int64_t{4}},
      {"CODIGO", -1.6, int64_t{-2}},
      {"QTDE", int64_t{3}, 3.0},
      {"VALOR", 0.1 + 0.2, Value::FromDecimalText("0.3")},
      {"VALOR", 12.34567, Value::FromDecimalText("12.3457")},  // the column's scale
      {"VALOR", int64_t{-7}, Value::FromDecimalText("-7")},
      {"NOME", 1.5, 1.5},  // text columns take what they are given
      {"QTDE", Value(), Value()},
  };
  for (const Case& k : cases) {
    c.SetField(k.campo, k.dado);
    EXPECT_EQ(c.Field(k.campo), k.guardado) << k.campo << " " << k.dado.AsString();
  }
  // A number too large for the integer column is refused rather than cut or wrapped.
  EXPECT_THROW(c.SetField("CODIGO", 1e300), std::invalid_argument);
}

TEST(MemTableCursor, InsertAppendsOnPostAndTheHookSeesTheNewValues) {
  MemTable t = Tabela();
  MemTableCursor c(t);
  std::vector<std::string> postados;
  // Post calls the hook before storing, and the cursor it receives reads from the buffer. A throw
  // here therefore stops the write, and comes before push_back, so a refused name is not listed.
  c.SetPostHook([&](const MemTableCursor& cur) {
    if (cur.Field("NOME").AsString() == "recusado") throw std::runtime_error("recusado");
    postados.push_back(cur.Field("NOME").AsString());
  });
  // The cursor is on row 0, yet the new row goes to the end: Insert does not place it before the
  // current row. Until Post the table still has two rows.
  c.Insert();
  EXPECT_EQ(c.State(), DataSetState::dsInsert);
  EXPECT_TRUE(c.Field("CODIGO").IsNull());
  c.SetField("CODIGO", 3);
  c.SetField("NOME", "tres");
  EXPECT_EQ(t.RowCount(), 2u);
  c.Post();
  ASSERT_EQ(t.RowCount(), 3u);
  EXPECT_EQ(c.RecNo(), 2u);
  EXPECT_EQ(t.Get(2, "NOME").AsString(), "tres");

  // A hook that throws keeps the buffer and the state; nothing is stored.
  c.Edit();
  c.SetField("NOME", "recusado");
  EXPECT_THROW(c.Post(), std::runtime_error);
  EXPECT_EQ(c.State(), DataSetState::dsEdit);
  EXPECT_EQ(t.Get(2, "NOME").AsString(), "tres");
  // The same edit goes on after the refusal, so the corrected value can be posted without calling
  // Edit again.
  c.SetField("NOME", "aceito");
  c.Post();
  EXPECT_EQ(postados, (std::vector<std::string>{"tres", "aceito"}));

  // An insert into an empty table.
  MemTable vazia;
  vazia.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  MemTableCursor v(vazia);
  // The cursor of an empty table starts at Eof; posting the first row makes that row current and
  // clears it.
  v.Append();
  v.SetField("CODIGO", 7);
  v.Post();
  EXPECT_FALSE(v.Eof());
  EXPECT_EQ(v.Field("CODIGO").AsInteger(), 7);
}

}  // namespace
}  // namespace vyn
