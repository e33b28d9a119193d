// The order and choice of rows a dataset shows: client indexes (descending
// fields, equal keys in table order, kept through posts), set-key/goto-key,
// locate, bookmarks, the client filter and aggregates kept current.
#include "core/dataset/dataset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace vyn {
namespace {

// Five rows whose order is deliberately not that of any field, since the tests tell table order
// from index order by it. Each EMPRESA;CODIGO pair is unique, Bruno has no VALOR and Ana Maria has
// no DATA, and one name starts in lower case where byte order and caseless order differ.
MemTable Pedidos() {
  MemTable t("PEDIDOS");
  t.AddColumn(Column{"EMPRESA", FieldType::dtInt32});
  t.AddColumn(Column{"CODIGO", FieldType::dtInt32});
  t.AddColumn(Column{"NOME", FieldType::dtWideString, 30});
  t.AddColumn(Column{"VALOR", FieldType::dtFmtBCD, 0, 18, 2});
  t.AddColumn(Column{"DATA", FieldType::dtDateTimeStamp});
  t.AppendRow({1, 3, "Carlos", Value::FromDecimalText("10.5"), Value::FromDateTime(45000)});
  t.AppendRow({2, 1, "ana", Value::FromDecimalText("4"), Value::FromDateTime(45001)});
  t.AppendRow({1, 1, "Bruno", Value(), Value::FromDateTime(45002)});
  t.AppendRow({2, 2, "Ana Maria", Value::FromDecimalText("20"), Value()});
  t.AppendRow({1, 2, "d'Avila", Value::FromDecimalText("1.25"), Value::FromDateTime(45003)});
  return t;
}

// Walks the rows shown, in the order in force, and so reflects both index and filter. It leaves
// the cursor past the last row, so a test that goes on with a current row must move to one first.
std::vector<std::string> Nomes(DataSet& ds) {
  std::vector<std::string> out;
  for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("NOME").AsString());
  return out;
}

using Lista = std::vector<std::string>;

TEST(DataSetIndex, OrdersByFieldsDescendingAndKeepsEqualKeysInTableOrder) {
  DataSet ds(Pedidos());
  ds.Open();
  ds.SetIndexFieldNames("EMPRESA");
  EXPECT_EQ(Nomes(ds), (Lista{"Carlos", "Bruno", "d'Avila", "ana", "Ana Maria"}));  // stable
  // The third member names those key fields that descend. EMPRESA still ascends, so company 1
  // comes first with codes 3, 2, 1, then company 2 with 2, 1.
  IndexDef desc{"DESC", {"EMPRESA", "CODIGO"}, {"CODIGO"}};
  ds.AddIndex(desc);
  // The index was added as "DESC": names are matched without regard to case.
  ds.SetIndexName("desc");
  EXPECT_EQ(Nomes(ds), (Lista{"Carlos", "d'Avila", "Bruno", "Ana Maria", "ana"}));
  EXPECT_EQ(ds.IndexFieldNames(), "EMPRESA;CODIGO");
  // By value 4 comes before 10.5 and 20; compared as text it would come last.
  ds.SetIndexFieldNames("VALOR");  // NULL first, decimals by value
  EXPECT_EQ(Nomes(ds), (Lista{"Bruno", "d'Avila", "ana", "Carlos", "Ana Maria"}));
  ds.SetIndexName("");
  EXPECT_EQ(Nomes(ds), (Lista{"Carlos", "ana", "Bruno", "Ana Maria", "d'Avila"}));  // table order
}

// The index sorts on its first field taken out in the form it compares in
// (text, its first bytes, upper-cased text, integers, other values): for
// each the order is the one the rows' own comparison gives, ties in table
// order.
TEST(DataSetIndex, EveryKindOfFirstFieldOrdersAsTheRowsCompare) {
  MemTable t("K");
  t.AddColumn(Column{"ID", FieldType::dtInt32});
  t.AddColumn(Column{"T", FieldType::dtWideString, 40});
  t.AddColumn(Column{"I", FieldType::dtInt64});
  t.AddColumn(Column{"M", FieldType::dtWideString, 40});
  t.AddColumn(Column{"S", FieldType::dtInt32});
  // The length is given because the text holds a zero byte: 8 letters and digits, the zero and "b"
  // make 10. Without it the value would end at the zero and equal "prefixo1".
  const std::string nul("prefixo1\0b", 10);
  // Most of these share their first eight bytes, so a comparison that stops there cannot order
  // them. Rows 0 and 7 are equal and must stay in table order, and the byte 80 must sort as a high
  // byte, not as a negative character.
  const std::vector<Value> textos = {Value("prefixo1a"), Value("prefixo1"), Value(), Value(nul),
                                     Value("Prefixo1a"), Value("prefixo1A"), Value(""), Value("prefixo1a"),
                                     Value("z"), Value("PREFIXO1B"), Value("prefixo1\x80"), Value()};
  // The extremes would overflow a comparison made by subtraction, and NULL must stay distinct from
  // the lowest integer.
  const std::vector<Value> inteiros = {Value(int64_t{5}), Value(), Value(int64_t{-3}), Value(int64_t{5}),
                                       Value(int64_t{INT64_MAX}), Value(int64_t{INT64_MIN}), Value(int64_t{0}),
                                       Value(), Value(int64_t{5}), Value(int64_t{-3}), Value(int64_t{7}),
                                       Value(int64_t{1})};
  // Integers, fractions, text and NULL in one column, so the first field has no single form to
  // compare in.
  const std::vector<Value> mistos = {Value(int64_t{2}), Value(1.5), Value("abc"), Value(), Value(int64_t{1}),
                                     Value(2.0), Value("ABC"), Value(int64_t{2}), Value(0.5), Value(),
                                     Value("b"), Value(1.5)};
  // ID holds the row's own number, and the last column cycles through 0, 1, 2 to give a second key
  // that splits ties. The three lists need equal lengths, as one index runs through them all.
  for (size_t r = 0; r < textos.size(); ++r)
    t.AppendRow({Value(int64_t(r)), textos[r], inteiros[r], mistos[r], Value(int64_t(r % 3))});
  const struct {
    std::vector<std::string> campos, desc;
    bool semCaixa;
  } casos[] = {
      {{"T"}, {}, false},          {{"T"}, {"T"}, false},      {{"T", "S"}, {"S"}, false},
      {{"T"}, {}, true},           {{"T", "S"}, {"T"}, true},  {{"I"}, {}, false},
      {{"I", "S"}, {"I"}, false},  {{"M"}, {}, false},         {{"M", "S"}, {"M", "S"}, true},
  };
  int n = 0;
  for (const auto& c : casos) {
    const IndexDef def{"K" + std::to_string(n++), c.campos, c.desc, c.semCaixa};
    SCOPED_TRACE(def.name);
    // Each case gets a fresh dataset, while the table stays here unsorted to work out the expected
    // order from.
    DataSet ds(t);
    ds.Open();
    ds.AddIndex(def);
    ds.SetIndexName(def.name);
    std::vector<int64_t> visto;
    for (ds.First(); !ds.Eof(); ds.Next()) visto.push_back(ds.FieldByName("ID").AsInteger());
    // The expected order comes from comparing whole rows with the index's own key, not from a list
    // written by hand. Row numbers equal the IDs, so the two results compare directly.
    const IndexKey key(def, t);
    std::vector<int64_t> esperado(t.RowCount());
    for (size_t r = 0; r < esperado.size(); ++r) esperado[r] = static_cast<int64_t>(r);
    // The sort must be stable: equal keys have to stay in table order, which a plain sort does not
    // promise.
    std::stable_sort(esperado.begin(), esperado.end(), [&](int64_t a, int64_t b) {
      return key.Compare(t.Rows()[static_cast<size_t>(a)], t.Rows()[static_cast<size_t>(b)]) < 0;
    });
    EXPECT_EQ(visto, esperado);
  }
}

TEST(DataSetIndex, CaseInsensitiveTextAndRefusals) {
  DataSet ds(Pedidos());
  ds.Open();
  IndexDef nome{"NOME", {"NOME"}, {}, true};
  ds.AddIndex(nome);
  ds.SetIndexName("NOME");
  // Without case "ana" is a prefix of "Ana Maria" and comes first; by bytes the capital A would
  // put "Ana Maria" ahead.
  EXPECT_EQ(Nomes(ds), (Lista{"ana", "Ana Maria", "Bruno", "Carlos", "d'Avila"}));
  EXPECT_THROW(ds.AddIndex(nome), DataSetError);
  // An unknown field is an invalid argument, whereas a duplicate or unknown index name is a
  // DataSetError; callers can tell the two apart.
  EXPECT_THROW(ds.AddIndex(IndexDef{"X", {"NADA"}, {}}), std::invalid_argument);
  EXPECT_THROW(ds.SetIndexName("Y"), DataSetError);
  EXPECT_THROW(ds.SetIndexFieldNames("NADA"), std::invalid_argument);
  EXPECT_EQ(ds.IndexName(), "NOME");  // the index in force stays
  ds.DeleteIndex("NOME");
  EXPECT_EQ(ds.IndexName(), "");
}

TEST(DataSetIndex, APostedRowTakesItsPlaceAndStaysCurrent) {
  DataSet ds(Pedidos());
  ds.Open();
  ds.SetIndexFieldNames("EMPRESA;CODIGO");
  ds.Append();
  ds.FieldByName("EMPRESA").SetValue(1);
  ds.FieldByName("CODIGO").SetValue(2);  // equal to d'Avila's key: after it
  ds.FieldByName("NOME").SetValue("novo");
  ds.Post();
  // RecNo counts from zero: Bruno is 0, d'Avila 1, the new row 2 and Carlos 3. The cursor follows
  // the posted row to its place.
  EXPECT_EQ(ds.RecNo(), 2u);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "novo");
  ds.First();
  ds.Edit();
  ds.FieldByName("EMPRESA").SetValue(3);  // Bruno moves to the end
  ds.Post();
  // Changing a key field moves the row only when it is posted, and the cursor goes with it: last
  // of six rows is number 5.
  EXPECT_EQ(ds.RecNo(), 5u);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "Bruno");
  EXPECT_EQ(Nomes(ds), (Lista{"d'Avila", "novo", "Carlos", "ana", "Ana Maria", "Bruno"}));
}

TEST(DataSetIndex, NewDataWithoutTheIndexFieldsDropsIndexAndFilter) {
  DataSet ds(Pedidos());
  ds.Open();
  ds.SetIndexFieldNames("CODIGO");
  ds.SetFilter("EMPRESA = 1");
  ds.SetFiltered(true);
  MemTable outra("PEDIDOS");
  outra.AddColumn(Column{"NOME", FieldType::dtWideString, 30});
  outra.AppendRow({"z"});
  outra.AppendRow({"a"});
  // The exception reports the dropped index and filter, not a refusal of the data: the new rows
  // are already in place, as the names below show. A caller that catches it must not assume the
  // old rows are still there.
  EXPECT_THROW(ds.SetData(std::move(outra)), std::invalid_argument);
  EXPECT_EQ(ds.IndexFieldNames(), "");
  EXPECT_EQ(ds.Filter(), "");
  EXPECT_EQ(Nomes(ds), (Lista{"z", "a"}));
  ds.SetData(Pedidos());  // fits again
  // An index whose fields the new data does have survives SetData and orders the new rows at once.
  ds.SetIndexFieldNames("CODIGO;EMPRESA");
  ds.SetData(Pedidos());
  EXPECT_EQ(Nomes(ds), (Lista{"Bruno", "ana", "d'Avila", "Ana Maria", "Carlos"}));
}

TEST(DataSetKeys, SetKeyGotoKeyFindKeyAndNearest) {
  DataSet ds(Pedidos());
  ds.Open();
  EXPECT_THROW(ds.GotoKey(), DataSetError);  // no index
  ds.SetIndexFieldNames("EMPRESA;CODIGO");
  // From here until the search, writing a field fills in the key to look for and leaves the
  // current row's data alone.
  ds.SetKey();
  EXPECT_EQ(ds.State(), DataSetState::dsSetKey);
  ds.FieldByName("EMPRESA").SetValue(2);
  ds.FieldByName("CODIGO").SetValue("2");  // text read as the field's kind
  EXPECT_EQ(ds.FieldByName("CODIGO").AsValue(), Value(int64_t{2}));
  EXPECT_TRUE(ds.GotoKey());
  EXPECT_EQ(ds.State(), DataSetState::dsBrowse);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "Ana Maria");

  ds.SetKey();
  ds.FieldByName("EMPRESA").SetValue(2);
  ds.FieldByName("CODIGO").SetValue(7);
  EXPECT_FALSE(ds.GotoKey());
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "Ana Maria");  // not moved

  // Several rows have EMPRESA 1; the first in index order is taken, which is Bruno with 1;1, not
  // Carlos, who comes first in the table.
  EXPECT_TRUE(ds.FindKey({1}));  // a leading part of the key
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "Bruno");
  EXPECT_TRUE(ds.FindKey({"1", "3"}));
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "Carlos");

  ds.SetKey();
  ds.FieldByName("EMPRESA").SetValue(1);
  ds.FieldByName("CODIGO").SetValue(4);
  // Lands on the first row at or after the key when none is equal.
  ds.GotoNearest();
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "ana");  // 2;1 follows 1;4
}

TEST(DataSetKeys, LocateAndBookmarks) {
  DataSet ds(Pedidos());
  ds.Open();
  EXPECT_TRUE(ds.Locate("EMPRESA;CODIGO", {2, 2}));
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "Ana Maria");
  // Ana Maria is the current row and also begins with "ana" when case is ignored, yet the earlier
  // row in table order is the one found.
  EXPECT_TRUE(ds.Locate("NOME", {"ANA"}, {.caseInsensitive = true, .partialKey = true}));
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "ana");
  EXPECT_FALSE(ds.Locate("NOME", {"ANA"}));
  EXPECT_TRUE(ds.Locate("NOME", {"d'Avila"}));
  EXPECT_TRUE(ds.Locate("VALOR", {Value()}));  // NULL finds NULL
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "Bruno");
  // Text that cannot be a number simply matches no row, but a count of values that differs from
  // the count of fields throws.
  EXPECT_FALSE(ds.Locate("CODIGO", {"abc"}));
  EXPECT_THROW(ds.Locate("CODIGO;NOME", {1}), std::invalid_argument);

  // The bookmark holds a row's identity, not its position, so it still finds Bruno after the index
  // reorders the rows. It stops being valid once that row is deleted.
  const RowId marca = ds.GetBookmark();
  ds.SetIndexFieldNames("NOME");
  ds.First();
  ds.GotoBookmark(marca);
  EXPECT_EQ(ds.FieldByName("NOME").AsString(), "Bruno");
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(marca));
  EXPECT_THROW(ds.GotoBookmark(marca), DataSetError);
}

struct CasoFiltro {
  const char* filtro;
  Lista nomes;
};

TEST(DataSetFilter, ShowsTheMatchingRows) {
  // No index is set, so each expected list is in table order. Field names and keywords match in
  // any case, but text compares by bytes: 'A%' leaves out "ana", and lower-case names come after
  // 'C'. A quoted number may use a decimal comma, so '4,5' keeps 10.5 and 20. A NULL date fails
  // the date test, which drops Ana Maria.
  const CasoFiltro casos[] = {
      {"EMPRESA = 1", {"Carlos", "Bruno", "d'Avila"}},
      {"empresa=2 and codigo>=2", {"Ana Maria"}},
      {"EMPRESA = 2 OR CODIGO = 3", {"Carlos", "ana", "Ana Maria"}},
      {"not (EMPRESA = 1)", {"ana", "Ana Maria"}},
      {"NOME like 'A%'", {"Ana Maria"}},
      {"NOME like '_na%'", {"ana", "Ana Maria"}},
      {"NOME not like '%a%'", {"Bruno"}},
      {"VALOR is null", {"Bruno"}},
      {"VALOR is not null and VALOR < 5", {"ana", "d'Avila"}},
      {"VALOR > '4,5'", {"Carlos", "Ana Maria"}},
      {"VALOR <> 4", {"Carlos", "Ana Maria", "d'Avila"}},  // NULL compares false
      {"NOME = 'd''Avila'", {"d'Avila"}},
      {"[NOME] >= 'C'", {"Carlos", "ana", "d'Avila"}},
      {"DATA >= '2023-03-16'", {"ana", "Bruno", "d'Avila"}},  // 45001 on
      {"(EMPRESA = 1 or EMPRESA = 2) and (CODIGO = 1)", {"ana", "Bruno"}},
      {"EMPRESA = CODIGO", {"Bruno", "Ana Maria"}},
      {"  ", {"Carlos", "ana", "Bruno", "Ana Maria", "d'Avila"}},
  };
  DataSet ds(Pedidos());
  ds.Open();
  // Filtering is on before any text is set, so each SetFilter below takes effect at once.
  ds.SetFiltered(true);
  for (const CasoFiltro& caso : casos) {
    ds.SetFilter(caso.filtro);
    EXPECT_EQ(Nomes(ds), caso.nomes) << caso.filtro;
  }
}

TEST(DataSetFilter, RefusesUnreadableTextAndKeepsTheFilterInForce) {
  // Besides broken syntax, the list has text that reads well but does not fit the table: an
  // unknown field, text against an integer field, and an aggregate used as a row condition.
  const char* ruins[] = {"EMPRESA =",    "EMPRESA = 1 and", "(EMPRESA = 1", "EMPRESA = 1)",
                         "NADA = 1",     "NOME = 'aberto",  "EMPRESA == 1", "EMPRESA = 'x'",
                         "EMPRESA is 1", "sum(VALOR) > 1",  "NOME ; drop",  "EMPRESA = 1 EMPRESA"};
  DataSet ds(Pedidos());
  ds.Open();
  ds.SetFiltered(true);
  ds.SetFilter("EMPRESA = 2");
  for (const char* ruim : ruins) {
    EXPECT_THROW(ds.SetFilter(ruim), std::invalid_argument) << ruim;
    EXPECT_EQ(ds.Filter(), "EMPRESA = 2");
    // The row count is checked as well as the text: a refused filter must not have disturbed the
    // rows shown, here the two of company 2.
    EXPECT_EQ(ds.RecordCount(), 2u) << ruim;
  }
}

TEST(DataSetFilter, OffShowsAllAndPostedRowsFollowIt) {
  DataSet ds(Pedidos());
  ds.Open();
  ds.SetFilter("EMPRESA = 1");
  EXPECT_EQ(ds.RecordCount(), 5u);  // not filtered yet
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 3u);
  ds.First();
  ds.Edit();
  // The row is Carlos, first of those shown. While in edit it stays; the post re-applies the
  // filter and leaves Bruno and d'Avila.
  ds.FieldByName("EMPRESA").SetValue(5);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 2u);  // out of the filter
  ds.SetFilterCaseInsensitive(true);
  // Ignoring case still compares the whole value, so "Ana Maria" does not match.
  ds.SetFilter("NOME = 'ANA'");
  EXPECT_EQ(Nomes(ds), (Lista{"ana"}));
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 5u);
}

TEST(DataSetAggregates, KeptCurrentOverTheRowsShown) {
  DataSet ds(Pedidos());
  // The aggregates are added before the dataset opens, and the same field references are read
  // after each later edit, delete and filter change, without being fetched again.
  Field& soma = ds.AddAggregate("TOTAL", "sum(VALOR)");
  Field& conta = ds.AddAggregate("N", "count(VALOR)");
  Field& todos = ds.AddAggregate("TODOS", "COUNT(*)");
  Field& menor = ds.AddAggregate("MENOR", "min(NOME)");
  Field& maior = ds.AddAggregate("MAIOR", " Max( CODIGO ) ");
  Field& media = ds.AddAggregate("MEDIA", "avg(VALOR)");
  EXPECT_EQ(soma.Kind(), FieldKind::fkAggregate);
  ds.Open();
  // 10.5 + 4 + 20 + 1.25 = 35.75. Bruno's NULL is skipped, so count(VALOR) is 4 and the average
  // divides by 4, while COUNT(*) still counts all five rows.
  EXPECT_DOUBLE_EQ(soma.AsFloat(), 35.75);
  EXPECT_EQ(conta.AsInteger(), 4);
  EXPECT_EQ(todos.AsInteger(), 5);
  EXPECT_EQ(menor.AsString(), "Ana Maria");
  EXPECT_EQ(maior.AsValue(), Value(int64_t{3}));
  EXPECT_DOUBLE_EQ(media.AsFloat(), 35.75 / 4);

  ds.Locate("NOME", {"Bruno"});
  ds.Edit();
  ds.FieldByName("VALOR").SetValue(100);
  EXPECT_DOUBLE_EQ(soma.AsFloat(), 35.75);  // posted rows only
  ds.Post();
  EXPECT_DOUBLE_EQ(soma.AsFloat(), 135.75);
  ds.Delete();
  EXPECT_DOUBLE_EQ(soma.AsFloat(), 35.75);
  ds.SetFilter("EMPRESA = 1");
  ds.SetFiltered(true);
  // Bruno is deleted, so company 1 has two rows left: 10.5 + 1.25 = 11.75.
  EXPECT_DOUBLE_EQ(soma.AsFloat(), 11.75);
  EXPECT_EQ(todos.AsInteger(), 2);
  ds.SetFilter("EMPRESA = 9");
  // Over no rows the sum and the average are NULL, not zero; only a count gives 0.
  EXPECT_TRUE(soma.IsNull());
  EXPECT_TRUE(media.IsNull());
  EXPECT_EQ(todos.AsInteger(), 0);
  // Cancelling takes back the posted edit along with the deletion. If only the deletion were
  // undone, Bruno's 100 would return and the sum would be 135.75.
  ds.CancelUpdates();
  ds.SetFiltered(false);
  EXPECT_DOUBLE_EQ(soma.AsFloat(), 35.75);
}

TEST(DataSetAggregates, RefusesOtherExpressions) {
  DataSet ds(Pedidos());
  // An aggregate is one known function over one plain field; arithmetic, lists and unknown names
  // are refused, and '*' is accepted for count but not for sum.
  const char* ruins[] = {"sum(VALOR) + 1", "sum(VALOR * 2)", "median(VALOR)",      "sum(NADA)",
                         "sum(*)",         "VALOR",          "sum(VALOR, CODIGO)", "sum()"};
  for (const char* ruim : ruins) EXPECT_THROW(ds.AddAggregate("X", ruim), std::invalid_argument) << ruim;
  // The refusals above all used this name, and it is still free: a refused expression leaves no
  // field behind.
  ds.AddAggregate("X", "sum(VALOR)");
  EXPECT_THROW(ds.AddAggregate("x", "count(*)"), DataSetError);  // name taken
}

}  // namespace
}  // namespace vyn
