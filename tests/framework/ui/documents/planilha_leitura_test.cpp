// The spreadsheet readers without widgets or a database: CSV texts, .xlsx
// packages written here, the .xls fixture, and damaged files of each kind.
#include "framework/ui/documents/planilha_leitura.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/datetime.h"
#include "framework/data/framework_fixture.h"
#include "framework/ui/planilhas_teste.h"

namespace vyn::ui {
namespace {

using T = CelulaPlanilha::Tipo;

// Each row's cells as text, "|"-joined; "" for an empty row.
std::vector<std::string> Linhas(const AbaPlanilha& a) {
  std::vector<std::string> r;
  for (const auto& l : a.linhas) {
    std::string s;
    // The bar goes only between cells, so a row with no cells and a row of one empty cell both
    // give "", while an empty cell in the middle shows as "||".
    for (size_t i = 0; i < l.size(); ++i) s += (i ? "|" : "") + TextoCelula(l[i]);
    r.push_back(s);
  }
  return r;
}

TEST(PlanilhaCsv, SeparatorsQuotesLineEndsAndEncodings) {
  struct Caso {
    const char* nome;
    std::string bytes;
    std::vector<std::string> linhas;
  };
  // The first line settles the separator: "A,B" splits at commas, so the quoted "1,5" stays whole,
  // and "A\tB\tC;D" splits at tabs and keeps its semicolon. The byte strings are cut before "digo"
  // because a hex escape would swallow the d as one more digit.
  const Caso casos[] = {
      {"semicolon", "A;B;C\n1;2,5;x\n", {"A|B|C", "1|2,5|x"}},
      {"comma wins on the first line", "A,B\n\"1,5\",2\n", {"A|B", "1,5|2"}},
      {"tab", "A\tB\tC;D\n1\t2\t3\n", {"A|B|C;D", "1|2|3"}},
      {"quotes, doubled quotes, separator and line break inside",
       "A;B\n\"x;y\";\"diz \"\"oi\"\"\nfim\"\n",
       {"A|B", "x;y|diz \"oi\"\nfim"}},
      {"CRLF, no last line break, trailing empties dropped", "A;B;\r\n1;;\r\n\r\n2;3", {"A|B", "1", "", "2|3"}},
      {"UTF-8 BOM",
       "\xEF\xBB\xBFNome;C\xC3\xB3"
       "digo\n",
       {"Nome|Código"}},
      {"Windows-1252",
       "Nome;C\xF3"
       "digo\nJo\xE3o;1\n",
       {"Nome|Código", "João|1"}},
      {"empty", "", {}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    const Planilha p = LeCsv(c.bytes);
    ASSERT_EQ(p.abas.size(), 1u);
    EXPECT_EQ(Linhas(p.abas[0]), c.linhas);
    // The CSV reader types nothing as a number: "1" and "2,5" come back as they were written.
    for (const auto& l : p.abas[0].linhas)
      for (const auto& cel : l) EXPECT_NE(cel.tipo, T::Numero);
  }
}

// The quote opened before aberto swallows the separator and the line break and meets the end of
// the text; the reader throws rather than return a half-read cell.
TEST(PlanilhaCsv, AnUnclosedQuoteIsAnError) { EXPECT_THROW(LeCsv("A;B\n\"aberto;2\n"), ErroPlanilha); }

TEST(PlanilhaXlsx, SharedAndInlineStringsNumbersBooleansAndDates) {
  test::PastaTemporaria pasta;
  // Row 2 and cell B1 are left out of the XML and must come back as an empty row and an empty
  // cell. The last row and its cells carry no r attribute, so each takes the place after the
  // previous one: row 4, columns A and B. The s numbers pick a format by its position in the list
  // given to Pacote: s="1" is numFmtId 22, s="2" is 164, s="3" is 165.
  const std::string folha =
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"C1\" t=\"s\"><v>1</v></c></row>"
      "<row r=\"3\"><c r=\"A3\"><v>42</v></c><c r=\"B3\"><v>-1.5E-3</v></c>"
      "<c r=\"C3\" t=\"inlineStr\"><is><r><t>em </t></r><r><t>linha</t></r></is></c>"
      "<c r=\"D3\" s=\"1\"><v>45322.5</v></c><c r=\"E3\" s=\"2\"><v>45322</v></c><c r=\"F3\" t=\"b\"><v>1</v></c>"
      "<c r=\"G3\" t=\"str\"><f>A3&amp;\"x\"</f><v>42x</v></c><c r=\"H3\" s=\"3\"><v>7</v></c>"
      "<c r=\"I3\" t=\"d\"><v>2024-02-29T00:00:00</v></c></row>"
      "<row><c><v>1</v></c><c t=\"e\"><v>#N/A</v></c></row>";
  // The first shared string has a phonetic run, rPh, which is not part of the cell's text: A1 must
  // read "Cabe&ça" without "fonética".
  test::EscreveZip(
      pasta.Arquivo("a.xlsx"),
      test::Pacote({{"Dados", folha}, {"Vazia", ""}}, {"<t>Cabe&amp;ça</t><rPh><t>fonética</t></rPh>", "C"},
                   "<xf numFmtId=\"0\"/><xf numFmtId=\"22\"/><xf numFmtId=\"164\"/><xf numFmtId=\"165\"/>",
                   "<numFmt numFmtId=\"164\" formatCode=\"[$-416]dd/mm/yyyy\"/>"
                   "<numFmt numFmtId=\"165\" formatCode=\"&quot;dias: &quot;0\"/>"));
  const Planilha p = LePlanilha(pasta.Arquivo("a.xlsx"));
  ASSERT_EQ(p.abas.size(), 2u);
  EXPECT_EQ(p.abas[0].nome, "Dados");
  EXPECT_EQ(p.abas[1].nome, "Vazia");
  EXPECT_TRUE(p.abas[1].linhas.empty());
  EXPECT_EQ(
      Linhas(p.abas[0]),
      (std::vector<std::string>{"Cabe&ça||C", "",
                                "42|-0,0015|em linha|31/01/2024 12:00:00|31/01/2024|true|42x|7|29/02/2024", "1|#N/A"}));
  const auto& l = p.abas[0].linhas[2];
  EXPECT_EQ(l[0].tipo, T::Numero);
  EXPECT_EQ(l[3].tipo, T::Data);
  // The fraction is the time of day: 45322.5 is noon of the day that column E holds as 45322.
  EXPECT_DOUBLE_EQ(l[3].numero, EncodeDateTime(2024, 1, 31, 12, 0, 0));
  EXPECT_EQ(l[4].tipo, T::Data);
  EXPECT_EQ(l[5].tipo, T::Logico);
  EXPECT_EQ(l[7].tipo, T::Numero);  // a quoted "d" is text of the format, not a day
  EXPECT_EQ(l[8].tipo, T::Data);
}

TEST(PlanilhaXlsx, The1904DateSystemIsShifted) {
  test::PastaTemporaria pasta;
  test::EscreveZip(pasta.Arquivo("a.xlsx"),
                   test::Pacote({{"F", "<row><c s=\"1\"><v>0</v></c></row>"}}, {},
                                "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>", {}, "<workbookPr date1904=\"1\"/>"));
  const Planilha p = LePlanilha(pasta.Arquivo("a.xlsx"));
  // In the 1904 system serial 0 is 1 January 1904; unshifted it would lie 1462 days earlier.
  EXPECT_DOUBLE_EQ(p.abas[0].linhas[0][0].numero, EncodeDate(1904, 1, 1));
}

TEST(PlanilhaXls, TheFixtureSheetsCellsAndDates) {
  const Planilha p = LePlanilha(test::Planilhas("clientes.xls"));
  ASSERT_EQ(p.abas.size(), 2u);
  EXPECT_EQ(p.abas[0].nome, "Resumo");
  EXPECT_EQ(p.abas[1].nome, "Clientes");
  // The empty first row is kept, so indexes match the sheet's own rows. A gap inside a row stays
  // as an empty cell, as in "1|31||2", while the last row simply ends after its date.
  EXPECT_EQ(Linhas(p.abas[1]), (std::vector<std::string>{"", "Empresa|CODIGO|Nome|Valor|Data|Observação livre",
                                                         "1|30|JOÃO|10,5|31/01/2024|x", "1|31||2|01/02/2024|sem nome",
                                                         "1|32|MARIA|7|29/02/2024"}));
  EXPECT_EQ(p.abas[1].linhas[2][3].tipo, T::Numero);
  EXPECT_EQ(p.abas[1].linhas[2][4].tipo, T::Data);
  EXPECT_DOUBLE_EQ(p.abas[1].linhas[2][4].numero, EncodeDate(2024, 1, 31));
}

// Damaged or foreign files of every kind: an error with a text, never a crash.
TEST(PlanilhaDanificada, EveryKindGivesAnErrorText) {
  test::PastaTemporaria pasta;
  const std::string xls = test::LeArquivo(test::Planilhas("clientes.xls"));
  // Each of these two packages is complete but for a single part taken out, so the error is about
  // that part.
  test::PartesXlsx semLivro = test::Pacote({{"F", ""}});
  semLivro.erase("xl/workbook.xml");
  test::PartesXlsx semFolha = test::Pacote({{"F", ""}});
  semFolha.erase("xl/worksheets/sheet1.xml");
  test::EscreveZip(pasta.Arquivo("sem_livro.xlsx"), semLivro);
  test::EscreveZip(pasta.Arquivo("sem_folha.xlsx"), semFolha);
  test::EscreveZip(pasta.Arquivo("xml_quebrado.xlsx"), test::Pacote({{"F", "<row><c><v>1</v></row>"}}));
  test::EscreveZip(pasta.Arquivo("indice.xlsx"), test::Pacote({{"F", "<row><c t=\"s\"><v>9</v></c></row>"}}, {"a"}));
  test::EscreveZip(pasta.Arquivo("numero.xlsx"), test::Pacote({{"F", "<row><c><v>1,5x</v></c></row>"}}));
  struct Caso {
    std::string arquivo, trecho;
  };
  // Some of the files are written while this table is built. The cut .xlsx is made from
  // indice.xlsx, which must therefore exist by now; its first 200 bytes lack the zip directory
  // that stands at the end of a package.
  const Caso casos[] = {
      {pasta.Escreve("texto.xlsx", "isto não é um zip"), ".xlsx danificado"},
      {pasta.Escreve("truncado.xlsx", test::LeArquivo(pasta.Arquivo("indice.xlsx")).substr(0, 200)),
       ".xlsx danificado"},
      {pasta.Arquivo("sem_livro.xlsx"), "workbook.xml"},
      {pasta.Arquivo("sem_folha.xlsx"), "falta a folha"},
      {pasta.Arquivo("xml_quebrado.xlsx"), "sheet1.xml"},
      {pasta.Arquivo("indice.xlsx"), "texto compartilhado 9"},
      {pasta.Arquivo("numero.xlsx"), "1,5x"},
      {pasta.Escreve("texto.xls", "isto não é uma planilha"), ".xls danificado"},
      {pasta.Escreve("truncado.xls", xls.substr(0, xls.size() / 2)), ".xls danificado"},
      {pasta.Escreve("vazio.xls", ""), ".xls danificado"},
      {pasta.Arquivo("nao_existe.csv"), "não encontrado"},
      {pasta.Escreve("outro.ods", "x"), "formato não suportado"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.arquivo);
    try {
      LePlanilha(c.arquivo);
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test too, so the damage has to end as ErroPlanilha.
      ADD_FAILURE() << "read";
    } catch (const ErroPlanilha& e) {
      EXPECT_NE(std::string(e.what()).find(c.trecho), std::string::npos) << e.what();
    }
  }
}

TEST(PlanilhaDanificada, FarCellsAndRowsCountTowardsTheLimit) {
  // A row per cell at the last column: the limit stops it long before memory runs out.
  std::string folha;
  // XFD is column 16384, so 130 rows stand for 130 x 16384 = 2129920 cells although only 130 are
  // written.
  for (int r = 1; r <= 130; ++r) {
    const std::string n = std::to_string(r);
    folha += "<row r=\"" + n + "\"><c r=\"XFD" + n + "\"><v>1</v></c></row>";
  }
  test::PastaTemporaria pasta;
  test::EscreveZip(pasta.Arquivo("longe.xlsx"), test::Pacote({{"F", folha}}));
  EXPECT_THROW(LePlanilha(pasta.Arquivo("longe.xlsx")), ErroPlanilha);
  // Empty rows count too: three sheets each with a cell on the last row.
  const std::string ultima = "<row r=\"1048576\"><c r=\"A1048576\"><v>1</v></c></row>";
  // Three sheets of 1048576 rows make 3145728; none is too long alone, so the rows must be added
  // up across the sheets.
  test::EscreveZip(pasta.Arquivo("fundo.xlsx"), test::Pacote({{"A", ultima}, {"B", ultima}, {"C", ultima}}));
  EXPECT_THROW(LePlanilha(pasta.Arquivo("fundo.xlsx")), ErroPlanilha);
  // The counterpart: one sheet reaching the last row is within the limit and gives all its rows,
  // 1048575 of them empty.
  test::EscreveZip(pasta.Arquivo("uma.xlsx"), test::Pacote({{"A", ultima}}));
  EXPECT_EQ(LePlanilha(pasta.Arquivo("uma.xlsx")).abas[0].linhas.size(), 1048576u);
}

}  // namespace
}  // namespace vyn::ui
