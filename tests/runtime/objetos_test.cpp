// The newer domain objects: the report text and its item list as the
// terminals' platform splits it, and the employee with its copy and loader.
#include "runtime/objetos.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::Objetos {
namespace {

using Strings = std::vector<std::string>;
using Processos = std::vector<ProcessoProdutivo>;

// Passes only when f throws std::out_of_range with exactly this text. A normal return is recorded
// as a failure, and any other exception type leaves the helper and fails the calling test.
void ExpectListIndexError(const std::function<void()>& f, const std::string& index) {
  try {
    f();
    ADD_FAILURE() << "no error";
  } catch (const std::out_of_range& e) {
    EXPECT_EQ(std::string(e.what()), "List index out of bounds (" + index + ")");
  }
}

// ---- delimited text -------------------------------------------------------------

TEST(ObjetosDelimitedText, SplitsAsTheTerminalsPlatform) {
  // Two adjacent delimiters enclose an empty item, so "a##b" gives three. In the row of four
  // quotes the outer pair groups and the inner pair stands for one quote character. The "\x01"
  // literal is closed before "c" because a hex escape would otherwise take the c as another digit.
  // The row with a NUL passes its length of 7, since a plain literal would already end at the NUL
  // and not test the splitter.
  const struct {
    std::string text;
    Strings want;
  } cases[] = {
      {"", {}},
      {"   \r\n", {}},
      {"a", {"a"}},
      {"a#b", {"a", "b"}},
      {"a##b", {"a", "", "b"}},
      {"#a", {"", "a"}},
      {"#", {"", ""}},
      {"a#", {"a", ""}},                     // a delimiter that ends the text adds an empty item
      {"a# ", {"a"}},                        // ... but not when a blank follows it
      {" a # b ", {"a", "b"}},
      {"a b#c", {"a", "b", "c"}},            // blanks split outside quotes
      {"a\tb\x01" "c\r\nd", {"a", "b", "c", "d"}},  // and so do control characters
      {"\"a b#c\"#d", {"a b#c", "d"}},       // a quoted item keeps blanks and delimiters
      {"\"a\"\"b\"", {"a\"b"}},              // a doubled quote is one quote
      {"\"\"", {""}},
      {"\"\"\"\"", {"\""}},
      {"\"abc", {"abc"}},                    // no closing quote: the rest of the text
      {"\"a\"b#c", {"a", "b", "c"}},         // text right after the closing quote starts an item
      {"a\"b c\"", {"a\"b", "c\""}},         // quotes only group at an item's start
      {"x#\"\"", {"x", ""}},
      {std::string("a#b\0c#d", 7), {"a", "b"}},  // the text ends at a NUL
      {"Peça#Nº 5", {"Peça", "Nº", "5"}},       // UTF-8 bytes are no blanks
      {"1:OP 100:12", {"1:OP", "100:12"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitDelimitedText('#', c.text), c.want) << c.text;
  // The delimiter is a parameter: with ':' the quote opens right after the first colon, so the
  // blank in "OP 100" stays inside one item.
  EXPECT_EQ(SplitDelimitedText(':', "1:\"OP 100\":12"), (Strings{"1", "OP 100", "12"}));
}

TEST(ObjetosDelimitedText, SepararTextoSplitsAsReportTexts) {
  // Unlike SplitDelimitedText, this split drops the empty item between ";;", keeps the blank after
  // "2", and leaves single quotes in the item while still not splitting at the ';' inside them.
  // Blanks and line breaks before an item are skipped.
  EXPECT_EQ(SepararTexto(';', " 1;;2 ;'a;b';\r\n3"), (Strings{"1", "2 ", "'a;b'", "3"}));
  EXPECT_EQ(SepararTexto('|', ""), Strings{});
}

// ---- report ---------------------------------------------------------------------

TEST(ObjetosApontamento, NewReportAndSaveToString) {
  Apontamento a;
  // The three quantities start at -1, not 0, because 0 is a value that gets written, as the text
  // with "0;2;9;" further down shows.
  EXPECT_EQ((std::array<int, 3>{a.QtdeConforme, a.QtdeNaoConforme, a.CodNaoConforme}),
            (std::array<int, 3>{-1, -1, -1}));
  // With the quantities at -1 the text ends after the item list. The two closing semicolons are
  // the one after "False" and the one after the empty list.
  EXPECT_EQ(a.SaveToString(), "0;0;0;0;False;;");

  a.Canal = 1;
  a.FuncionarioCodigo = 25;
  a.MaquinaCodigo = 7;
  a.MaquinaTipo = 3;
  // This form writes three parts, code, text and number, joined by ':'.
  a.Add(1, "OP100", 12);
  EXPECT_EQ(a.SaveToString(), "1;25;7;3;False;1:OP100:12;");
  // The longer form adds three more parts to the item, and '#' joins it to the one before. The
  // number 0.25 is written with a decimal comma.
  a.Add(2, "OP101", 0.25, 10, 2, 7);
  a.EmEquipe = true;
  a.QtdeConforme = 0;
  a.QtdeNaoConforme = 2;
  a.CodNaoConforme = 9;
  EXPECT_EQ(a.SaveToString(), "1;25;7;3;True;1:OP100:12#2:OP101:0,25:10:2:7;0;2;9;");

  a.ClearItens();
  EXPECT_EQ(a.ListaItem, "");
  a.Add(1, "OP100", 12, 10, 2, 7);
  EXPECT_EQ(a.ListaItem, "1:OP100:12:10:2:7") << "no '#' before the first item";
  // The item holds six parts, but only the first three come back, so the values 10, 2 and 7 do not
  // survive a round trip through GetProcProd.
  EXPECT_EQ(a.GetProcProd(), (Processos{{1, "OP100", 12}}));
  // Inside an item a -1 is written like any other number, whereas a header quantity of -1 is left
  // out of the text.
  a.Add(3, "X", -1.5, -1, 0, 0);
  EXPECT_EQ(a.ListaItem, "1:OP100:12:10:2:7#3:X:-1,5:-1:0:0");
}

TEST(ObjetosApontamento, LoadFromString) {
  // The number of parts left after the split decides what the fifth one means. With five it is the
  // item list and EmEquipe becomes false; with six or more it is the flag and the sixth is the
  // list. So "1;25;7;3;True;;" leaves five parts and "True" lands in ListaItem, while in the
  // eight-part row the flag is read from "1:A:2" and the list from "10". The flag is true only for
  // "True", blanks around it allowed. Header numbers that are not whole integers, or are too large
  // for an int such as 2147483648, read as -1.
  const struct {
    std::string text;
    std::array<int, 4> header;
    bool emEquipe;
    std::string listaItem;
  } cases[] = {
      {"1;25;7;3;True;1:OP100:12;5;1;9;", {1, 25, 7, 3}, true, "1:OP100:12"},
      {"1;25;7;3;False;1:OP100:12;", {1, 25, 7, 3}, false, "1:OP100:12"},
      {"1;25;7;3;2:OP7:1,5", {1, 25, 7, 3}, false, "2:OP7:1,5"},         // five parts: items only
      {"1;25;7;3;True;;", {1, 25, 7, 3}, false, "True"},                 // the empty item list vanishes
      {"1;25;7;3;1:A:2;10;2;4;", {1, 25, 7, 3}, false, "10"},             // eight parts read as six or more
      {"1;2;3;4; True ;1:A:1;x;", {1, 2, 3, 4}, true, "1:A:1"},           // seven parts are fine here
      {"1;2;3;4;true;1:A:1;", {1, 2, 3, 4}, false, "1:A:1"},
      {"\r\n 1;  25;\n7;\r3;False;1:A:1;", {1, 25, 7, 3}, false, "1:A:1"},
      {"12x;x;-7;+3;False;1:A:1;", {-1, -1, -7, 3}, false, "1:A:1"},
      {"2147483648;1;1;1;False;'1:A;B:2';", {-1, 1, 1, 1}, false, "'1:A;B:2'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Apontamento a;
    // These values differ from each other and from the -1 of a new object, so a load that wrote or
    // reset one of them would show in the last check.
    a.QtdeConforme = 4;
    a.QtdeNaoConforme = 5;
    a.CodNaoConforme = 6;
    // Starting from true makes the rows that want false prove that the load clears the flag and
    // does not just leave it alone.
    a.EmEquipe = true;
    ASSERT_NO_THROW(a.LoadFromString(c.text));
    EXPECT_EQ((std::array<int, 4>{a.Canal, a.FuncionarioCodigo, a.MaquinaCodigo, a.MaquinaTipo}), c.header);
    EXPECT_EQ(a.EmEquipe, c.emEquipe);
    EXPECT_EQ(a.ListaItem, c.listaItem);
    EXPECT_EQ((std::array<int, 3>{a.QtdeConforme, a.QtdeNaoConforme, a.CodNaoConforme}),
              (std::array<int, 3>{4, 5, 6}))
        << "the quantities are not read";
  }
}

TEST(ObjetosApontamento, FewerThanFivePartsAreAListIndexError) {
  // The index in the message is that of the first part not there: "1;2;3" fills 0 to 2, so reading
  // 3 fails. Text of only blanks and delimiters has no parts at all and fails at 0.
  const struct {
    std::string text;
    std::string index;
  } cases[] = {{"", "0"}, {" ;;\r\n", "0"}, {"1;2;3", "3"}, {"1;2;3;4;", "4"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Apontamento a;
    // A list from before the failed load must survive it, so the error has to come before
    // ListaItem is replaced.
    a.ListaItem = "1:OLD:1";
    ExpectListIndexError([&] { a.LoadFromString(c.text); }, c.index);
    EXPECT_EQ(a.ListaItem, "1:OLD:1");
    a.LoadFromString("1;2;3;4;False;1:NEW:2;");
    EXPECT_EQ(a.ListaItem, "1:NEW:2") << "the object stays usable";
  }
}

TEST(ObjetosApontamento, GetProcProd) {
  // The text is split twice, first at '#' into items and then each item at ':' into parts, and
  // quotes are undone at both levels. "1:OP 100:12" in one pair of quotes survives the first
  // split, but the second cuts it at the blank into 1, OP, 100 and 12, so the number read is 100.
  // With the inner quotes doubled, the first split leaves 1:"OP 100":12 and the code stays whole.
  // A first part that is no number or is empty reads as 1, and a bad third part as 0; since the
  // decimal sign is the comma, "1.5" is bad too.
  const struct {
    std::string lista;
    Processos want;
  } cases[] = {
      {"", {}},
      {"  ", {}},
      {"1:OP100:12", {{1, "OP100", 12}}},
      {"1:OP100:12:10:2:7", {{1, "OP100", 12}}},  // later parts are ignored
      {"2:A:1,5#x:B:abc#:C:-0,25#3:D:1.5", {{2, "A", 1.5}, {1, "B", 0}, {1, "C", -0.25}, {3, "D", 0}}},
      {" 1:A:1 # 2:B:2 ", {{1, "A", 1}, {2, "B", 2}}},
      {"1:A:1\t2:B:2\r\n3:C:3", {{1, "A", 1}, {2, "B", 2}, {3, "C", 3}}},  // blanks and controls split
      {"\"1:OP 100:12\"", {{1, "OP", 100}}},  // quoting the item is undone before ":" splits it
      {"\"1:\"\"OP 100\"\":12\"", {{1, "OP 100", 12}}},
      {"\"1:A\"\"B:2\"", {{1, "A\"B", 2}}},
      {"1:A:1# ", {{1, "A", 1}}},
  };
  for (const auto& c : cases) {
    Apontamento a;
    a.ListaItem = c.lista;
    EXPECT_EQ(a.GetProcProd(), c.want) << c.lista;
  }
}

TEST(ObjetosApontamento, GetProcProdItemsOfFewerThanThreePartsAreAListIndexError) {
  // The first missing part gives the index. "1:OP 100:12" becomes "1:OP" and "100:12", and the
  // first of these has only parts 0 and 1, hence index 2. An empty item has no part 0. One short
  // item fails the whole call, even when a complete one came before it.
  const struct {
    std::string lista;
    std::string index;
  } cases[] = {
      {"1:OP 100:12", "2"},   // a blank in a code splits the item in two
      {"1:A:1#", "0"},        // a trailing "#" adds an empty item
      {"1:A:1##2:B:2", "0"},
      {"1:A", "2"},
      {"1", "1"},
      {"1:A:1#2:B", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lista);
    Apontamento a;
    a.ListaItem = c.lista;
    ExpectListIndexError([&] { a.GetProcProd(); }, c.index);
  }
}

// ---- employee -------------------------------------------------------------------

Funcionario Origem() {
  // Each field set here differs from its value in a new Funcionario, so a field that a copy skips
  // is seen at once. PRODUCAO and FOTO are set as well, to show that Copiar leaves them behind.
  Funcionario o(5, "José da Silva", "Zé", "ID05", 12, "Operador", true, true);
  o.COD_EMPRESA = 3;
  o.SETOR = "Usinagem";
  o.INATIVO = true;
  o.EQUIPE_APONTAMENTO = true;
  o.FUNCIONARIO_APONT_GRUPO = true;
  o.FUNCIONARIO_INSPECAO = true;
  o.FUNCIONARIO_PRESET = true;
  o.PRODUCAO = true;
  o.FOTO = "origin picture";
  return o;
}

TEST(ObjetosFuncionario, CreatedEmptyOrFromValues) {
  // CODIGO starts at -1 while the other two codes start at 0, and the picture is absent, which is
  // not the same as an empty one.
  const Funcionario f;
  EXPECT_EQ(f.COD_EMPRESA, 0);
  EXPECT_EQ(f.CODIGO, -1);
  EXPECT_EQ(f.COD_SETOR, 0);
  EXPECT_EQ(f.NOME, "");
  EXPECT_FALSE(f.FOTO.has_value());
  EXPECT_FALSE(f.PRODUCAO || f.SUPERVISOR || f.INATIVO || f.EQUIPE_APONTAMENTO || f.FUNCIONARIO_PRODUCAO ||
               f.FUNCIONARIO_APONT_GRUPO || f.FUNCIONARIO_INSPECAO || f.FUNCIONARIO_PRESET);

  // The last two arguments set SUPERVISOR and FUNCIONARIO_PRODUCAO. PRODUCAO is a separate field
  // that this constructor does not touch.
  const Funcionario v(5, "José", "Zé", "ID05", 12, "Operador", true, true);
  EXPECT_EQ(v.CODIGO, 5);
  EXPECT_EQ(v.NOME, "José");
  EXPECT_EQ(v.APELIDO, "Zé");
  EXPECT_EQ(v.IDENTIFICACAO, "ID05");
  EXPECT_EQ(v.COD_SETOR, 12);
  EXPECT_EQ(v.CARGO, "Operador");
  EXPECT_TRUE(v.SUPERVISOR);
  EXPECT_TRUE(v.FUNCIONARIO_PRODUCAO);
  EXPECT_FALSE(v.PRODUCAO) << "the older flag is not the one set";
  EXPECT_EQ(v.COD_EMPRESA, 0);
  EXPECT_EQ(v.SETOR, "");
}

TEST(ObjetosFuncionario, CopiarLeavesPictureAndOlderProductionFlag) {
  Funcionario t;
  t.FOTO = "own picture";
  // A null source is allowed and changes nothing.
  t.Copiar(nullptr);
  EXPECT_EQ(t.CODIGO, -1);
  EXPECT_EQ(t.FOTO, "own picture");

  const Funcionario o = Origem();
  t.Copiar(&o);
  EXPECT_EQ(t.COD_EMPRESA, 3);
  EXPECT_EQ(t.CODIGO, 5);
  EXPECT_EQ(t.NOME, "José da Silva");
  EXPECT_EQ(t.APELIDO, "Zé");
  EXPECT_EQ(t.IDENTIFICACAO, "ID05");
  EXPECT_EQ(t.COD_SETOR, 12);
  EXPECT_EQ(t.CARGO, "Operador");
  EXPECT_EQ(t.SETOR, "Usinagem");
  EXPECT_TRUE(t.SUPERVISOR && t.INATIVO && t.EQUIPE_APONTAMENTO && t.FUNCIONARIO_PRODUCAO &&
              t.FUNCIONARIO_APONT_GRUPO && t.FUNCIONARIO_INSPECAO && t.FUNCIONARIO_PRESET);
  EXPECT_EQ(t.FOTO, "own picture");
  // The source has PRODUCAO set, so false here means the flag was not copied.
  EXPECT_FALSE(t.PRODUCAO);

  // A target without a picture does not take the source's either.
  Funcionario semFoto;
  semFoto.Copiar(&o);
  EXPECT_FALSE(semFoto.FOTO.has_value());
  // Copying an object onto itself must not lose its text.
  t.Copiar(&t);
  EXPECT_EQ(t.NOME, "José da Silva");
}

TEST(ObjetosFuncionario, IndicatorsAreTheOlderSets) {
  // Checked at compile time: the names in this namespace have to be the very same types, not
  // look-alikes, so objects can pass between both without conversion.
  static_assert(std::is_same_v<KpiMaquina, JUVObjects::KpiMaquina>);
  static_assert(std::is_same_v<KpiMaquinaDB, JUVObjects::KpiMaquinaDB>);
}

// Opens a direct connection to a database made for the test, so dropping TFUNCION in one test does
// not reach another.
class ObjetosLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    conn_ = data::Connection::Direct(
        test::PgParams(test::SharedCluster(), test::FreshDatabase(test::SharedCluster(), "objetos")));
  }
  data::Connection conn_;
};

TEST_F(ObjetosLoader, AlwaysReadsThePictureAndLeavesTheNewerFields) {
  // The length is given because the fourth byte is followed by a NUL; without it the string would
  // stop after 4 of its 7 bytes and the test would not show that binary data comes back whole.
  const std::string foto("\x89PNG\0\x01\xff", 7);
  // Employee 5 has a value in every column listed, 6 has mostly nulls, and 7 belongs to company 2.
  // The picture goes in as a bound parameter, so its bytes need no escaping. The column is spelled
  // INDENTIFICACAO although the field it fills is IDENTIFICACAO.
  conn_.Execute(
      "insert into TFUNCION (COD_EMPRESA, CODIGO, INDENTIFICACAO, APELIDO, NOME, FOTO, CARGO, SETOR, "
      "FUNCIONARIO_PRODUCAO, SUPERVISOR, INATIVO) values "
      "(1, 5, 'ID05', 'Zé', 'José da Silva', :FOTO, 'Operador', 'Usinagem', 1, 0, 1), "
      "(1, 6, null, null, null, null, null, null, 0, 1, null), "
      "(2, 7, 'ID07', 'B', 'Other company', null, '', '', 1, 1, 1)",
      {{"FOTO", Value::FromBytes(foto)}});

  // Loading into a filled object shows which fields the loader writes. PRODUCAO is cleared first,
  // so finding it true afterwards proves it came from the row.
  Funcionario f = Origem();
  f.PRODUCAO = false;
  ASSERT_TRUE(FuncionarioDB::Load(conn_, f, 5));
  EXPECT_EQ(f.CODIGO, 5);
  EXPECT_EQ(f.IDENTIFICACAO, "ID05");
  EXPECT_EQ(f.NOME, "José da Silva");
  EXPECT_EQ(f.FOTO, foto);
  EXPECT_EQ(f.SETOR, "Usinagem");
  // The column FUNCIONARIO_PRODUCAO fills PRODUCAO, not the field that shares the column's name.
  // Employee 6 confirms it: the column is 0 there, PRODUCAO turns false and FUNCIONARIO_PRODUCAO
  // stays true.
  EXPECT_TRUE(f.PRODUCAO);
  EXPECT_FALSE(f.SUPERVISOR);
  EXPECT_TRUE(f.INATIVO);
  // Only this employee's fields are not read.
  EXPECT_EQ(f.COD_EMPRESA, 3);
  // These values still come from Origem. A caller who needs them has to set them by other means
  // than this loader.
  EXPECT_EQ(f.COD_SETOR, 12);
  EXPECT_TRUE(f.EQUIPE_APONTAMENTO && f.FUNCIONARIO_PRODUCAO && f.FUNCIONARIO_APONT_GRUPO &&
              f.FUNCIONARIO_INSPECAO && f.FUNCIONARIO_PRESET);

  // A row without a picture leaves the picture as it was; nulls read empty.
  ASSERT_TRUE(FuncionarioDB::Load(conn_, f, 6));
  EXPECT_EQ(f.FOTO, foto);
  EXPECT_EQ(f.NOME, "");
  EXPECT_FALSE(f.PRODUCAO);
  EXPECT_TRUE(f.SUPERVISOR);
  // The flag was true after employee 5, so the null in this row is read as false and not skipped,
  // unlike a null picture.
  EXPECT_FALSE(f.INATIVO);
  EXPECT_TRUE(f.FUNCIONARIO_PRODUCAO) << "not loaded";

  // Employee 7 exists, but only under company 2, and 99 does not exist at all. Both give false and
  // leave the object untouched.
  for (int id : {7, 99}) {
    Funcionario n;
    n.NOME = "kept";
    EXPECT_FALSE(FuncionarioDB::Load(conn_, n, id)) << id;
    EXPECT_EQ(n.CODIGO, -1);
    EXPECT_EQ(n.NOME, "kept");
  }

  conn_.Execute("drop table TFUNCION");
  // A failing query throws, so a false result means only that no row was found.
  EXPECT_THROW(FuncionarioDB::Load(conn_, f, 5), data::DatabaseError);
}

}  // namespace
}  // namespace vyn::Objetos
