// The older domain objects: the production report text terminals send, the
// service-order key text and the loaders of employee, machine and machine
// indicators.
#include "runtime/juv_objects.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::JUVObjects {
namespace {

// Builds an expected process. The two fixed -1 arguments are the same for every parsed item here;
// the three trailing defaults are what an item without those parts reads.
ProcessoProdutivo Item(int empresa, std::string codigo, double qtde, int conforme = -1, int naoConforme = -1,
                       int codNaoConforme = -1) {
  return ProcessoProdutivo(empresa, std::move(codigo), qtde, -1, -1, conforme, naoConforme, codNaoConforme);
}

// ---- report text --------------------------------------------------------------

TEST(JuvApontamentoText, ParsesByNumberOfParts) {
  // The number of non-empty parts decides the layout, and a trailing ";" adds none. Five parts are
  // the header and the items; six put the team flag before the items; eight are header, items and
  // three quantities; nine or more have both flag and quantities. Dropping an empty part therefore
  // changes the layout: "1;25;7;3;True;;" has five parts, so "True" is taken as the item list.
  const struct {
    const char* name;
    std::string text;
    // Canal, FuncionarioCodigo, MaquinaCodigo and MaquinaTipo, in text order. The whole part must
    // be an integer: "12x" and "2 " read -1, while "+3" reads 3.
    std::array<int, 4> header;
    // Stays false when the layout has no flag part. Blanks around the flag do not matter, but its
    // case does.
    bool emEquipe;
    // The list is kept exactly as received, bad items and quotes included, whatever the parser
    // makes of it.
    std::string listaItem;
    // QtdeConforme, QtdeNaoConforme and CodNaoConforme; -1 in each when the layout carries no
    // quantities.
    std::array<int, 3> qtdes;
    // Items are split at "#" and their parts at ":", where empty parts do count, unlike at ";". An
    // item with a single part is skipped. A company that is not a number becomes 1 and a bad
    // quantity 0, so '1:A;B:2' in single quotes gives company 1, code A;B and quantity 0, because
    // the quotes stick to the outer parts. The later integers fall back to -1, even for " 2" with
    // its leading blank.
    std::vector<ProcessoProdutivo> processos;
  } cases[] = {
      {"six parts: team flag then items", "1;25;7;3;False;1:OP100:12;", {1, 25, 7, 3}, false, "1:OP100:12",
       {-1, -1, -1}, {Item(1, "OP100", 12)}},
      {"empty item list vanishes: five parts", "1;25;7;3;True;;", {1, 25, 7, 3}, false, "True", {-1, -1, -1}, {}},
      {"five parts: items only", "1;25;7;3;2:OP7:1,5", {1, 25, 7, 3}, false, "2:OP7:1,5", {-1, -1, -1},
       {Item(2, "OP7", 1.5)}},
      {"eight parts: items then quantities", "1;25;7;3;1:A:2;10;2;4;", {1, 25, 7, 3}, false, "1:A:2", {10, 2, 4},
       {Item(1, "A", 2)}},
      {"nine parts", "1;25;7;3;True;1:A:2;10;2;4;", {1, 25, 7, 3}, true, "1:A:2", {10, 2, 4}, {Item(1, "A", 2)}},
      {"more than nine parts", "1;25;7;3; True ;1:A:2;10;2;4;x;y;", {1, 25, 7, 3}, true, "1:A:2", {10, 2, 4},
       {Item(1, "A", 2)}},
      {"a new report's text has eight parts", "0;0;0;0;False;;0;0;0;", {0, 0, 0, 0}, false, "False", {0, 0, 0}, {}},
      {"team flag is exactly True", "1;2;3;4;true;1:A:1;", {1, 2, 3, 4}, false, "1:A:1", {-1, -1, -1},
       {Item(1, "A", 1)}},
      {"leading blanks, CR and LF are skipped", "\r\n 1;  25;\n7;\r3;False;1:A:1;", {1, 25, 7, 3}, false, "1:A:1",
       {-1, -1, -1}, {Item(1, "A", 1)}},
      {"a line break inside a part splits it, as the platform's routine does", "1;25\r\n;7;3;False;1:A:1;",
       {1, 25, 7, 3}, false, "1:A:1", {-1, -1, -1}, {Item(1, "A", 1)}},
      {"empty parts vanish", ";;1;;25;7;;3;;False;;1:A:1;;;", {1, 25, 7, 3}, false, "1:A:1", {-1, -1, -1},
       {Item(1, "A", 1)}},
      {"trailing blanks stay in a part", "1;2 ;3;4;False;1:A:1;", {1, -1, 3, 4}, false, "1:A:1", {-1, -1, -1},
       {Item(1, "A", 1)}},
      {"quoted part is not split", "1;2;3;4;False;'1:A;B:2';", {1, 2, 3, 4}, false, "'1:A;B:2'", {-1, -1, -1},
       {Item(1, "A;B", 0)}},
      {"double quotes too, anywhere in a part", "1;2;3;4;False;1:\"A;B\":2;", {1, 2, 3, 4}, false, "1:\"A;B\":2",
       {-1, -1, -1}, {Item(1, "\"A;B\"", 2)}},
      {"non-integers read -1", "12x;x;-7;+3;False;1:A:1;", {-1, -1, -7, 3}, false, "1:A:1", {-1, -1, -1},
       {Item(1, "A", 1)}},
      {"beyond 32 bits reads -1", "2147483647;2147483648;-2147483648;-2147483649;False;1:A:1;",
       {2147483647, -1, INT32_MIN, -1}, false, "1:A:1", {-1, -1, -1}, {Item(1, "A", 1)}},
      {"non-integer quantities read -1", "1;2;3;4;False;1:A:1;5x;;7;8;", {1, 2, 3, 4}, false, "1:A:1", {-1, 7, 8},
       {Item(1, "A", 1)}},
      {"decimal comma, not point", "1;2;3;4;False;1:A:1,25#1:B:1.25#1:C:-0,5#1:D: 3 #1:E:1,5E2;", {1, 2, 3, 4},
       false, "1:A:1,25#1:B:1.25#1:C:-0,5#1:D: 3 #1:E:1,5E2", {-1, -1, -1},
       {Item(1, "A", 1.25), Item(1, "B", 0), Item(1, "C", -0.5), Item(1, "D", 3), Item(1, "E", 150)}},
      {"items of two to seven parts", "1;2;3;4;False;7:A#8:B:3#1:F:2:3#1:G:2:3:4#9:C:3:1:2:5#1:H:1:2:3:4:99;",
       {1, 2, 3, 4}, false, "7:A#8:B:3#1:F:2:3#1:G:2:3:4#9:C:3:1:2:5#1:H:1:2:3:4:99", {-1, -1, -1},
       {Item(7, "A", 0), Item(8, "B", 3), Item(1, "F", 2, 3), Item(1, "G", 2, 3, 4), Item(9, "C", 3, 1, 2, 5),
        Item(1, "H", 1, 2, 3, 4)}},
      {"bad items: skipped or defaulted", "1;2;3;4;False;5##x:D:1:a: 2:3#:E:#1::x#1:S:2:3:4:5x;", {1, 2, 3, 4},
       false, "5##x:D:1:a: 2:3#:E:#1::x#1:S:2:3:4:5x", {-1, -1, -1},
       {Item(1, "D", 1, -1, -1, 3), Item(1, "E", 0), Item(1, "", 0), Item(1, "S", 2, 3, 4, -1)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Apontamento a;
    // Set beforehand to show that loading the report text leaves the additional fields alone.
    a.CampoAdc1 = "kept";
    ASSERT_NO_THROW(a.LoadFromString(c.text));
    EXPECT_EQ((std::array<int, 4>{a.Canal, a.FuncionarioCodigo, a.MaquinaCodigo, a.MaquinaTipo}), c.header);
    EXPECT_EQ(a.EmEquipe, c.emEquipe);
    EXPECT_EQ(a.ListaItem(), c.listaItem);
    EXPECT_EQ((std::array<int, 3>{a.QtdeConforme, a.QtdeNaoConforme, a.CodNaoConforme}), c.qtdes);
    EXPECT_EQ(a.Processos(), c.processos);
    EXPECT_EQ(a.CampoAdc1, "kept");
  }
}

TEST(JuvApontamentoText, TooFewPartsOrSevenAreAListIndexError) {
  // These hold 0, 0, 3, 4 and 7 parts. Seven fails although six and eight are accepted.
  for (const std::string text : {"", " ; ;\r\n", "1;2;3", "1;2;3;4;", "1;2;3;4;False;1:A:1;5;"}) {
    SCOPED_TRACE(text);
    Apontamento a;
    // Loads a good report first, so the checks after the failure can tell kept items from an empty
    // object.
    a.LoadFromString("9;9;9;9;True;1:OLD:1;");
    try {
      a.LoadFromString(text);
      ADD_FAILURE() << "no error";
    } catch (const std::out_of_range& e) {
      EXPECT_NE(std::string(e.what()).find("List index out of bounds"), std::string::npos) << e.what();
    }
    // The earlier items survive; the object stays usable.
    EXPECT_EQ(a.ListaItem(), "1:OLD:1");
    EXPECT_EQ(a.Processos(), std::vector<ProcessoProdutivo>{Item(1, "OLD", 1)});
    a.LoadFromString("1;2;3;4;False;1:NEW:2;");
    // OLD and NEW: the failed load added nothing, and the next good one appends to what was there.
    EXPECT_EQ(a.Processos().size(), 2u);
  }
}

// A caller that reuses one object collects the processes of every text loaded. The second text has
// only five parts, so the flag and quantities of the first must fall back to false and -1 instead
// of lingering.
TEST(JuvApontamentoText, LoadingTwiceAppendsProcessesAndResetsTheRest) {
  Apontamento a;
  a.LoadFromString("1;25;7;3;True;1:OP1:1#1:OP2:2;10;0;0;");
  a.LoadFromString("2;26;8;4;1:OP3:3,5");
  EXPECT_EQ(a.Processos(),
            (std::vector<ProcessoProdutivo>{Item(1, "OP1", 1), Item(1, "OP2", 2), Item(1, "OP3", 3.5)}));
  EXPECT_EQ(a.Canal, 2);
  EXPECT_FALSE(a.EmEquipe);
  EXPECT_EQ(a.QtdeConforme, -1);
  EXPECT_EQ(a.ListaItem(), "1:OP3:3,5");
}

TEST(JuvApontamentoText, SaveToString) {
  // The quantities of a new object are 0, not -1, so all three are written.
  EXPECT_EQ(Apontamento().SaveToString(), "0;0;0;0;False;;0;0;0;");

  Apontamento a;
  a.Canal = 1;
  a.FuncionarioCodigo = 25;
  a.MaquinaCodigo = 7;
  a.MaquinaTipo = 3;
  // A QtdeConforme of -1 leaves out all three quantities, even though the other two are still 0
  // here.
  a.QtdeConforme = -1;
  a.Add(1, "OP100", 12);
  EXPECT_EQ(a.SaveToString(), "1;25;7;3;False;1:OP100:12;");

  a.Add(2, "OP101", 0.25);
  a.Add(1, "OP102", -1.5);
  a.EmEquipe = true;
  // Zero is a real quantity, so the three parts come back into the text.
  a.QtdeConforme = 0;
  a.QtdeNaoConforme = 2;
  a.CodNaoConforme = 9;
  EXPECT_EQ(a.SaveToString(), "1;25;7;3;True;1:OP100:12#2:OP101:0,25#1:OP102:-1,5;0;2;9;");
  EXPECT_TRUE(a.Processos().empty()) << "Add writes the text only";

  // What is saved reads back.
  Apontamento b;
  // Nine non-empty parts, so flag, items and quantities all find their place again, and the
  // decimal commas turn back into 0.25 and -1.5.
  b.LoadFromString(a.SaveToString());
  EXPECT_EQ((std::array<int, 4>{b.Canal, b.FuncionarioCodigo, b.MaquinaCodigo, b.MaquinaTipo}),
            (std::array<int, 4>{1, 25, 7, 3}));
  EXPECT_TRUE(b.EmEquipe);
  EXPECT_EQ((std::array<int, 3>{b.QtdeConforme, b.QtdeNaoConforme, b.CodNaoConforme}), (std::array<int, 3>{0, 2, 9}));
  EXPECT_EQ(b.Processos(), (std::vector<ProcessoProdutivo>{Item(1, "OP100", 12), Item(2, "OP101", 0.25),
                                                           Item(1, "OP102", -1.5)}));

  // Clearing empties the text but not the processes; the next item needs no "#".
  b.ClearItens();
  EXPECT_EQ(b.ListaItem(), "");
  EXPECT_EQ(b.Processos().size(), 3u);
  b.Add(3, "X", 1);
  EXPECT_EQ(b.ListaItem(), "3:X:1");
}

// Here empty parts keep their position, unlike in the report text: "x;;y" clears the second field
// and puts y in the third. Parts beyond the fifth are ignored.
TEST(JuvApontamentoText, LoadCamposAdc) {
  const struct {
    std::string text;
    std::array<std::string, 5> want;
  } cases[] = {
      {"a;b;c;d;e;f", {"a", "b", "c", "d", "e"}},
      {"x;;y", {"x", "", "y", "4", "5"}},
      {" a ; b;", {" a ", " b", "", "4", "5"}},
      {";", {"", "", "3", "4", "5"}},
      {"", {"1", "2", "3", "4", "5"}},
  };
  for (const auto& c : cases) {
    Apontamento a;
    // Starting values tell a field overwritten with an empty part from one never reached: ";"
    // clears the first two and leaves 3, 4 and 5, while an empty text changes nothing.
    a.CampoAdc1 = "1";
    a.CampoAdc2 = "2";
    a.CampoAdc3 = "3";
    a.CampoAdc4 = "4";
    a.CampoAdc5 = "5";
    a.LoadCamposAdc(c.text);
    EXPECT_EQ((std::array<std::string, 5>{a.CampoAdc1, a.CampoAdc2, a.CampoAdc3, a.CampoAdc4, a.CampoAdc5}), c.want)
        << c.text;
  }
}

TEST(JuvChaveOS, ExtractsFourKeys) {
  // The wrapping quotes and one leading "|" are optional. What follows the third key loses its
  // last character, normally the closing "|", so without it "5" becomes empty and reads 0, and
  // "57" reads 5.
  const struct {
    std::string text;
    // Keys convert more loosely than report numbers: leading digits are enough, so " 12x" gives
    // 12, and a part without any, such as x or an empty one, gives 0 rather than -1. Missing keys
    // are 0 too.
    std::array<int64_t, 4> want;
  } cases[] = {
      {"\"|1|100|2|5|\"", {1, 100, 2, 5}},
      {"|1|100|2|5|", {1, 100, 2, 5}},
      {"1|100|2|5|", {1, 100, 2, 5}},
      {"1|100|2|5", {1, 100, 2, 0}},  // the last character of the rest is dropped
      {"1|100|2|57", {1, 100, 2, 5}},
      {"|1|2|", {1, 2, 0, 0}},
      {"", {0, 0, 0, 0}},
      {"|| 12x|x|-3 |", {0, 12, 0, -3}},
      {"|1|\\\"2|3|4|", {1, 0, 3, 4}},  // an escaped quote becomes a quote
  };
  for (const auto& c : cases) EXPECT_EQ(ExtrairChaveOS(c.text), c.want) << c.text;
}

// ---- loaders ------------------------------------------------------------------

class JuvLoaders : public ::testing::Test {
 protected:
  // Runs before each test and asks for a fresh database, so tests can insert fixed keys or drop
  // tables without disturbing one another.
  void SetUp() override {
    conn_ = data::Connection::Direct(
        test::PgParams(test::SharedCluster(), test::FreshDatabase(test::SharedCluster(), "juv")));
  }
  data::Connection conn_;
};

TEST_F(JuvLoaders, Funcionario) {
  // The length is given because the bytes contain a NUL, which would otherwise end the string
  // after four of the seven.
  const std::string foto("\x89PNG\0\x01\xff", 7);
  conn_.Execute(
      "insert into TFUNCION values (1, 5, 'ID05', 'Zé', 'José da Silva', :FOTO, 'Operador', 'Usinagem', 1, 0, 1)",
      {{"FOTO", Value::FromBytes(foto)}});
  // A row of nulls, with 2 in a flag column to separate "equal to 1" from "not zero".
  conn_.Execute("insert into TFUNCION values (1, 6, null, null, null, null, null, null, 2, 1, null)");
  conn_.Execute("insert into TFUNCION values (2, 7, 'ID07', 'B', 'Other company', null, '', '', 1, 1, 1)");

  Funcionario f;
  // The last argument says whether the picture is loaded as well.
  ASSERT_TRUE(FuncionarioDB::Load(conn_, f, 5, true));
  EXPECT_EQ(f.CODIGO, 5);
  EXPECT_EQ(f.IDENTIFICACAO, "ID05");
  EXPECT_EQ(f.APELIDO, "Zé");
  EXPECT_EQ(f.NOME, "José da Silva");
  EXPECT_EQ(f.FOTO, foto);
  EXPECT_EQ(f.CARGO, "Operador");
  EXPECT_EQ(f.SETOR, "Usinagem");
  EXPECT_TRUE(f.PRODUCAO);
  EXPECT_FALSE(f.SUPERVISOR);
  EXPECT_TRUE(f.INATIVO);

  // Without the picture, or when the row has none, the picture stays as it was.
  Funcionario g;
  g.FOTO = "old";
  ASSERT_TRUE(FuncionarioDB::Load(conn_, g, 5, false));
  EXPECT_EQ(g.FOTO, "old");
  EXPECT_EQ(g.NOME, "José da Silva");
  // Reusing the object shows the exception for pictures: a null FOTO does not clear the old one,
  // whereas null text columns read as empty.
  ASSERT_TRUE(FuncionarioDB::Load(conn_, g, 6, true));
  EXPECT_EQ(g.FOTO, "old");
  Funcionario h;
  ASSERT_TRUE(FuncionarioDB::Load(conn_, h, 6, true));
  EXPECT_FALSE(h.FOTO.has_value());
  EXPECT_EQ(h.CODIGO, 6);
  EXPECT_EQ(h.NOME, "");
  EXPECT_FALSE(h.PRODUCAO) << "only 1 is true";
  EXPECT_TRUE(h.SUPERVISOR);
  EXPECT_FALSE(h.INATIVO);

  // Company 2 and unknown codes are never found; the object is untouched.
  for (int id : {7, 99}) {
    Funcionario n;
    n.NOME = "kept";
    EXPECT_FALSE(FuncionarioDB::Load(conn_, n, id, true)) << id;
    // -1 is the code of an object never loaded, so a failed load has not written even the key.
    EXPECT_EQ(n.CODIGO, -1);
    EXPECT_EQ(n.NOME, "kept");
    EXPECT_FALSE(n.FOTO.has_value());
  }
}

TEST_F(JuvLoaders, Maquina) {
  conn_.Execute(
      "insert into TMAQUINA values "
      "(1, 10, 'Torno CNC', 4, 'Tornearia', 1, 1, 0, 1, 'S-10', 0), "
      "(1, 11, 'Fresa', null, null, 0, 0, 1, 0, null, 0), "
      "(1, 12, 'Serra', 2, 'Corte', 1, 0, 0, 0, 'X', null), "
      "(1, 13, 'Prensa', 2, 'Corte', null, null, null, null, null, -5), "
      "(1, 14, 'Solda', 2, 'Corte', 1, 0, 0, 0, null, 7), "
      "(2, 15, 'Other company', 2, 'Corte', 1, 0, 0, 0, null, 7)");

  Maquina m;
  ASSERT_TRUE(MaquinaDB::Load(conn_, m, 10));
  EXPECT_EQ(m.CODIGO, 10);
  EXPECT_EQ(m.NOME, "Torno CNC");
  EXPECT_EQ(m.TIPO_CODIGO, 4);
  EXPECT_EQ(m.TIPO_NOME, "Tornearia");
  EXPECT_TRUE(m.MULT_SERVICOS);
  EXPECT_TRUE(m.SENSORIZADA);
  EXPECT_FALSE(m.NAO_FECHA_APONT);
  EXPECT_TRUE(m.INFORMAR_TP_SERVICO);
  EXPECT_EQ(m.ID_SENSOR, "S-10");

  Maquina f;
  // A stale type, to prove that a null column overwrites it instead of leaving it.
  f.TIPO_CODIGO = 8;
  ASSERT_TRUE(MaquinaDB::Load(conn_, f, 11));
  EXPECT_EQ(f.TIPO_CODIGO, -1) << "a null type reads -1";
  EXPECT_EQ(f.TIPO_NOME, "");
  EXPECT_FALSE(f.MULT_SERVICOS);
  EXPECT_TRUE(f.NAO_FECHA_APONT);
  EXPECT_EQ(f.ID_SENSOR, "");

  // Operations offered: below 1 means 20 for a multi-order machine, else 10;
  // a null limit is 10 whatever the machine.
  const struct {
    int id;
    int want;
  } limits[] = {{10, 20}, {11, 10}, {12, 10}, {13, 10}, {14, 7}};
  // Machine 10 has limit 0 and takes several orders, giving 20; 11 has 0 but does not, giving 10.
  // Machine 12 takes several orders, yet its null limit gives 10. For 13, -5 counts as below 1 and
  // the null flag as false, giving 10. The 7 of machine 14 is used as it is.
  for (const auto& c : limits) {
    Maquina x;
    ASSERT_TRUE(MaquinaDB::Load(conn_, x, c.id));
    EXPECT_EQ(x.QTDE_OPERACOES, c.want) << c.id;
  }

  Maquina n;
  n.NOME = "kept";
  EXPECT_FALSE(MaquinaDB::Load(conn_, n, 15));
  EXPECT_EQ(n.CODIGO, -1);
  EXPECT_EQ(n.NOME, "kept");
}

TEST_F(JuvLoaders, KpiMaquina) {
  conn_.Execute("insert into TKPI_MAQUINA values (1, 10, 4, 1, 0, 1), (2, 11, 3, 0, 1, 0), (1, 12, null, null, 2, null)");
  // OP2 exists in both companies with different hours. Matching tasks to processes by code alone
  // would bring in the 100 of company 2 and count the task twice.
  conn_.Execute(
      "insert into TPRO_PRO values (1, 'OP1', 8), (1, 'OP2', 1.5), (1, 'OP3', null), (1, 'OP4', 4), "
      "(2, 'OP6', 2.25), (2, 'OP2', 100), (1, 'OP7', 9)");
  conn_.Execute(
      "insert into TLISTA_TAREFA values "
      "(1, 1, 10, 'OP1', 0), "     // in progress: not counted
      "(1, 2, 10, 'OP2', 1), "
      "(1, 3, 10, 'OP3', 2), "     // no hours: counted, adds 0
      "(1, 4, 10, 'OP4', null), "  // no position: not counted
      "(1, 5, 10, 'OP5', 3), "     // no process row: not counted
      "(2, 6, 10, 'OP6', 4), "     // another company's task of the same machine
      "(1, 7, 11, 'OP7', 1)");

  KpiMaquina k;
  ASSERT_TRUE(KpiMaquinaDB::Load(conn_, k, 10));
  EXPECT_EQ(k.COD_MAQUINA, 10);
  EXPECT_EQ(k.QTDE_OP_FILA, 4);
  EXPECT_TRUE(k.PREVISAO_OCIOSIDADE);
  EXPECT_FALSE(k.GARGALO);
  EXPECT_TRUE(k.FORMADOR_GARGALO);
  // Tasks 2, 3 and 6 count. Their hours are 1.5 + 0 + 2.25 = 3.75, with each task matched to the
  // process of its own company.
  EXPECT_EQ(k.QTDE_OP_FILA_SEM_ZERO, 3);
  EXPECT_DOUBLE_EQ(k.QTDE_OP_FILA_HORAS_SEM_ZERO, 3.75);

  // No company filter on the indicators.
  KpiMaquina o;
  ASSERT_TRUE(KpiMaquinaDB::Load(conn_, o, 11));
  EXPECT_EQ(o.QTDE_OP_FILA, 3);
  EXPECT_TRUE(o.GARGALO);
  // The indicator row belongs to company 2 and the task to company 1; they meet through the
  // machine code only.
  EXPECT_EQ(o.QTDE_OP_FILA_SEM_ZERO, 1);
  EXPECT_DOUBLE_EQ(o.QTDE_OP_FILA_HORAS_SEM_ZERO, 9);

  // No tasks: a null sum reads 0.
  KpiMaquina e;
  // A non-zero start shows that the load writes the 0 itself.
  e.QTDE_OP_FILA_HORAS_SEM_ZERO = 5;
  ASSERT_TRUE(KpiMaquinaDB::Load(conn_, e, 12));
  EXPECT_EQ(e.QTDE_OP_FILA, 0);
  EXPECT_FALSE(e.GARGALO) << "only 1 is true";
  EXPECT_EQ(e.QTDE_OP_FILA_SEM_ZERO, 0);
  EXPECT_EQ(e.QTDE_OP_FILA_HORAS_SEM_ZERO, 0);

  KpiMaquina n;
  n.QTDE_OP_FILA = 42;
  EXPECT_FALSE(KpiMaquinaDB::Load(conn_, n, 99));
  // Unlike the employee and machine objects, an unloaded one has code 0 here, not -1.
  EXPECT_EQ(n.COD_MAQUINA, 0);
  EXPECT_EQ(n.QTDE_OP_FILA, 42);
}

TEST_F(JuvLoaders, DatabaseErrorsReachTheCaller) {
  // The indicator table stays in place; losing the process table alone must make the indicator
  // load throw, rather than return false as for an unknown machine.
  conn_.Execute("drop table TPRO_PRO");
  conn_.Execute("drop table TFUNCION");
  conn_.Execute("drop table TMAQUINA");
  Funcionario f;
  Maquina m;
  KpiMaquina k;
  EXPECT_THROW(FuncionarioDB::Load(conn_, f, 1, false), data::DatabaseError);
  EXPECT_THROW(MaquinaDB::Load(conn_, m, 1), data::DatabaseError);
  EXPECT_THROW(KpiMaquinaDB::Load(conn_, k, 1), data::DatabaseError);
}

}  // namespace
}  // namespace vyn::JUVObjects
