// Spreadsheet rows posted into the customer table on PostgreSQL: a CSV, an
// .xlsx and an .xls with one bad row each, the header mapping, damaged
// files, and the wizard driven from inside its modal loop.
#include "framework/ui/documents/vyn_import_wizard.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QApplication>
#include <QTableWidget>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <memory>
#include <string>
#include <vector>

#include "core/regional.h"
#include "framework/ui/clientes_tb.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/planilhas_teste.h"

namespace vyn::ui {
namespace {

// Runs spreadsheet imports against a real customer table and checks three things after each: the
// summary, the message boxes and the rows the database holds. The fixture opens the table through
// a connection of its own, while Importados and the counts ask the database directly, so a row
// that stayed in the wrapper would not pass for a posted one. The first tests call the importer or
// the header mapping without a window. The last two hand NaJanela a callback before Execute,
// because Execute blocks in the wizard's modal loop and the callback plays the user from inside
// it. What the callback sees is kept in locals and compared after Execute returns.
class ImportaPlanilha : public test::ClientesTB {
 protected:
  void SetUp() override {
    ClientesTB::SetUp();
    conexao_ = Aberta("DM");
    tb_ = AbreClientes(*conexao_);
  }
  void TearDown() override {
    // The table goes before the connection it was opened on.
    tb_.reset();
    conexao_.reset();
    ClientesTB::TearDown();
  }
  // The customers from code 10 on, "codigo nome valor data" a line each.
  std::vector<std::string> Importados() {
    std::vector<std::string> r;
    // Nulls come back as '-', so a field left out of an import shows in the compared line, as in
    // "30 JOÃO - 31/01/2024". Codes below 10 belong to the fixture's own customers and stay out of
    // the result.
    const MemTable t = direct_.Query(
        "select CODIGO, NOME, coalesce(cast(VALOR as varchar(20)), '-') as V, "
        "coalesce(to_char(DATA, 'DD/MM/YYYY'), '-') as D from TCLIENTE where CODIGO >= 10 order by CODIGO");
    for (size_t i = 0; i < t.RowCount(); ++i)
      r.push_back(t.Get(i, 0).AsString() + " " + t.Get(i, 1).AsString() + " " + t.Get(i, 2).AsString() + " " +
                  t.Get(i, 3).AsString());
    return r;
  }
  // Filters the spy's boxes by kind. The result holds copies, so it stays valid after the spy is
  // cleared.
  std::vector<util::Caixa> Caixas(util::TipoCaixa tipo) {
    std::vector<util::Caixa> r;
    for (const util::Caixa& c : spy_->Caixas())
      if (c.tipo == tipo) r.push_back(c);
    return r;
  }
  test::PastaTemporaria pasta_;
  std::unique_ptr<data::TJUVConnection> conexao_;
  std::unique_ptr<data::TTB> tb_;
};

// Builds a workbook with one sheet, "Clientes", whose second data row repeats an existing key. Row
// 4 is left out of the XML, so DIEGO is on row 5 and the reader meets a gap in the numbering.
std::string XlsxClientes(const test::PastaTemporaria& pasta) {
  // Finishes the opening tag of a cell whose value is a zero-based index into the shared strings:
  // s(0) gives "Empresa" and s(5) gives "CARLA".
  auto s = [](int i) { return "t=\"s\"><v>" + std::to_string(i) + "</v>"; };
  const std::string folha = "<row r=\"1\"><c r=\"A1\" " + s(0) + "</c><c r=\"B1\" " + s(1) + "</c><c r=\"C1\" " + s(2) +
                            "</c><c r=\"D1\" " + s(3) + "</c><c r=\"E1\" " + s(4) +
                            "</c></row>"
                            "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>40</v></c><c r=\"C2\" " +
                            s(5) +
                            "</c><c r=\"D2\"><v>3.5</v></c><c r=\"E2\" s=\"1\"><v>45322</v></c></row>"
                            // the key of customer ANA: the database refuses it
                            "<row r=\"3\"><c r=\"A3\"><v>1</v></c><c r=\"B3\"><v>1</v></c>"
                            "<c r=\"C3\" t=\"inlineStr\"><is><t>ZECA</t></is></c></row>"
                            "<row r=\"5\"><c r=\"A5\"><v>1</v></c><c r=\"B5\"><v>41</v></c>"
                            "<c r=\"C5\" t=\"inlineStr\"><is><t>DIEGO</t></is></c><c r=\"D5\"><v>4.25</v></c>"
                            "<c r=\"E5\" s=\"1\"><v>45323</v></c></row>";
  // The dates are day serials, 45322 for 31/01/2024 and 45323 for the day after. Style s="1" picks
  // the second xf, whose number format 14 is a date; without it the cells would be plain numbers.
  const std::string caminho = pasta.Arquivo("clientes.xlsx");
  test::EscreveZip(caminho, test::Pacote({{"Clientes", folha}}, {"Empresa", "CODIGO", "Nome", "Valor", "Data", "CARLA"},
                                         "<xf numFmtId=\"0\"/><xf numFmtId=\"14\"/>"));
  return caminho;
}

TEST_F(ImportaPlanilha, EachFormatPostsTheGoodRowsAndReportsTheBadOne) {
  struct Caso {
    std::string nome, arquivo, folha;
    int linhaRuim;
    std::string motivo;  // part of the reason
    std::vector<std::string> importados;
  };
  // The CSV case also covers a decimal comma (3,5 is stored as 3.5), a column that names no field,
  // a blank line that does not count as read, and a leap day. Its good rows come before and after
  // the bad one, so a rejection must not stop the import.
  const Caso casos[] = {
      {"csv",
       pasta_.Escreve("clientes.csv",
                      "Empresa;CODIGO;Nome;Valor;Data;Extra\n1;20;CARLA;3,5;31/01/2024;x\n"
                      "1;21;DIEGO;abc;01/02/2024;\n\n1;22;EVA;7;29/02/2024;\n"),
       "",
       3,
       "coluna \"Valor\" (\"abc\")",
       {"20 CARLA 3.5 31/01/2024", "22 EVA 7 29/02/2024"}},
      {"xlsx",
       XlsxClientes(pasta_),
       "",
       3,
       "o banco de dados recusou o registro",
       {"40 CARLA 3.5 31/01/2024", "41 DIEGO 4.25 01/02/2024"}},
      {"xls",
       test::Planilhas("clientes.xls"),
       "clientes",
       4,
       "nome",
       {"30 JOÃO 10.5 31/01/2024", "32 MARIA 7 29/02/2024"}},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // Each case starts again from the two customers of the fixture, which is what makes the totals
    // of 4 below come out as 2 + 2. The delete runs before the table is reopened, so the new
    // wrapper does not load rows of the case before.
    direct_.Execute("delete from TCLIENTE where CODIGO >= 10");
    tb_.reset();  // a table opened again has lost its dictionary labels
    tb_ = AbreClientes(*conexao_);
    // Cleared after the reopening, so the boxes counted below come from the import alone.
    spy_->Limpar();
    TVYNImportXLS imp;
    imp.DataSet = tb_.get();
    imp.FileName = c.arquivo;
    imp.SheetName = c.folha;
    // A rejected row does not make the import fail: Execute is still true with two rows posted out
    // of three.
    ASSERT_TRUE(imp.Execute());
    EXPECT_EQ(imp.Resumo.lidas, 3);
    EXPECT_EQ(imp.Resumo.gravadas, 2);
    // An assertion that stops the test, since the next lines index element 0.
    ASSERT_EQ(imp.Resumo.rejeitadas.size(), 1u) << TextoResumo(imp.Resumo);
    EXPECT_EQ(imp.Resumo.rejeitadas[0].linha, c.linhaRuim);
    // Looks for part of the reason with both sides in lower case, so neither the full wording nor
    // the case of the database's message matters.
    EXPECT_NE(LowerCase(imp.Resumo.rejeitadas[0].motivo).find(LowerCase(c.motivo)), std::string::npos)
        << imp.Resumo.rejeitadas[0].motivo;
    EXPECT_EQ(Importados(), c.importados);
    // Nothing of the bad row is left in the wrapper either.
    EXPECT_EQ(tb_->State(), DataSetState::dsBrowse);
    // No change is pending: the good rows were posted and the refused one was undone.
    EXPECT_EQ(tb_->ChangeCount(), 0u);
    EXPECT_EQ(tb_->RecordCount(), 4u);
    EXPECT_EQ(Conta("select count(*) from TCLIENTE"), 4);
    // The summary is the only box: the wrapper's own were kept for it.
    ASSERT_EQ(spy_->Caixas().size(), 1u);
    // rfind with position 0 can match at the start alone, so this is a "starts with" test. The
    // reason after "Linha 3: " is left open because it differs by format.
    EXPECT_EQ(spy_->Caixas()[0].texto.rfind(
                  "Linhas lidas: 3, gravadas: 2, rejeitadas: 1\nLinha " + std::to_string(c.linhaRuim) + ": ", 0),
              0u)
        << spy_->Caixas()[0].texto;
  }
}

// The result has one entry per header, in the same order, and an empty string where no field was
// given. "codigo" matches whatever its case, "Empresa" reaches COD_EMPRESA through its label, and
// the second "NOME" gets nothing because "Nome" already took the field.
TEST_F(ImportaPlanilha, HeadersNameFieldsByNameOrLabelOnce) {
  const std::vector<std::string> cabecalhos = {"codigo", "Nome", "VALOR UNITÁRIO", "Desconhecida",
                                               "NOME",   "",     "Empresa"};
  const std::vector<std::string> esperados = {"CODIGO", "NOME", "VL_UNIT", "", "", "", "COD_EMPRESA"};
  const std::vector<std::string> campos = MapeiaPorCabecalho(cabecalhos, *tb_);
  // Stops on a size mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(campos.size(), esperados.size());
  for (size_t i = 0; i < campos.size(); ++i) EXPECT_EQ(UpperCase(campos[i]), esperados[i]) << cabecalhos[i];
}

TEST_F(ImportaPlanilha, ADamagedFileOrAClosedTableShowsAnErrorAndPostsNothing) {
  const std::string xlsx = XlsxClientes(pasta_);
  struct Caso {
    std::string nome, arquivo, folha;
    bool fechada;
  };
  // The truncated case keeps 300 bytes of a good workbook, which loses the directory a zip has at
  // its end. The missing sheet case uses the intact file, so the sheet name is the one thing
  // wrong. The closed table has to come last: the loop closes tb_ and does not open it again.
  const Caso casos[] = {
      {"truncated xlsx", pasta_.Escreve("t.xlsx", test::LeArquivo(xlsx).substr(0, 300)), "", false},
      {"text as xls", pasta_.Escreve("t.xls", "nada"), "", false},
      {"missing sheet", xlsx, "Outra", false},
      {"no header names a field", pasta_.Escreve("t.csv", "A;B\n1;2\n"), "", false},
      {"closed table", xlsx, "", true},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    spy_->Limpar();
    if (c.fechada) tb_->Close();
    TVYNImportXLS imp;
    imp.DataSet = tb_.get();
    imp.FileName = c.arquivo;
    imp.SheetName = c.folha;
    EXPECT_FALSE(imp.Execute());
    // One failure gives one box, with no summary box after it.
    ASSERT_EQ(spy_->Caixas().size(), 1u);
    EXPECT_EQ(spy_->Caixas()[0].tipo, util::TipoCaixa::Erro);
    EXPECT_EQ(spy_->Caixas()[0].texto.rfind("Erro: ", 0), 0u) << spy_->Caixas()[0].texto;
    // The two customers of the fixture are still there and nothing was added.
    EXPECT_EQ(Conta("select count(*) from TCLIENTE"), 2);
  }
}

TEST_F(ImportaPlanilha, TheWizardReadsChoosesMapsPostsAndSums) {
  const std::string danificado = pasta_.Escreve("danificado.xls", "x");
  std::vector<std::string> preescolhidos;
  // These start at values the checks below refuse, as does nomeMudou. If the callback returns
  // early, the test fails instead of passing on values nobody set.
  int paginaAposErro = -1, paginaFinal = -1;
  size_t caixasDeErro = 0;
  std::string textoFinal;
  bool nomeMudou = true;
  test::NaJanela<TFMImportaPlanilha> na([&](TFMImportaPlanilha& w) {
    EXPECT_EQ(w.windowTitle(), "Importação de dados");
    w.Arquivo->setText(QString::fromStdString(danificado));
    w.next();
    paginaAposErro = w.currentId();
    // Counted at once, to tie the box to the damaged file and not to a later step.
    caixasDeErro = Caixas(util::TipoCaixa::Erro).size();
    w.Arquivo->setText(QString::fromStdString(test::Planilhas("clientes.xls")));
    w.next();
    // The steps below use widgets that are filled on the way, so the callback leaves if the wizard
    // did not reach the page.
    if (w.currentId() != TFMImportaPlanilha::pgAba) return;
    EXPECT_EQ(w.Aba->count(), 2);
    w.Aba->setCurrentIndex(1);
    // Indexes are zero-based: second row, third column of the preview.
    EXPECT_EQ(w.Previa->item(1, 2)->text(), "Nome");
    w.next();
    if (w.currentId() != TFMImportaPlanilha::pgColunas) return;
    // Copied before the user's change, so the list holds what the wizard chose by itself, with an
    // empty entry for the column it could not match.
    for (const std::string& c : w.CamposEscolhidos()) preescolhidos.push_back(UpperCase(c));
    // The user leaves the value out.
    auto* valor = qobject_cast<QComboBox*>(w.Colunas->cellWidget(3, 1));
    // Entry 0 of the combo stands for no field. The value is therefore not posted, and Importados
    // shows '-' in its place.
    valor->setCurrentIndex(0);
    // The wheel over a mapping the user did not focus leaves it as it is.
    auto* nome = qobject_cast<QComboBox*>(w.Colunas->cellWidget(2, 1));
    // Moves the focus off the combo, which is the condition under test.
    w.Colunas->setFocus();
    // The wheel direction depends on this index: a turn upwards on the first entry could not
    // change anything, and the check would pass without proving anything.
    const int nomeAntes = nome->currentIndex();
    // Up to the one before, or down to the next from the first.
    QWheelEvent roda(QPointF(5, 5), nome->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, nomeAntes > 0 ? 120 : -120),
                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    // An event built by a program is not spontaneous. The mark makes it pass for one from the
    // window system, so notify treats it as a real turn of the wheel, focus policy included.
    QSpontaneKeyEvent::setSpontaneous(&roda);
    QApplication::instance()->notify(nome, &roda);
    nomeMudou = nome->currentIndex() != nomeAntes;
    w.next();
    paginaFinal = w.currentId();
    // Read before accept, while the window still exists.
    textoFinal = w.TextoFinal->toPlainText().toStdString();
    w.accept();
  });
  TVYNExport3XLS assistente;  // the export wrapper runs the same wizard
  assistente.DataSet = tb_.get();
  EXPECT_TRUE(assistente.Execute());
  ASSERT_TRUE(na.Rodou());
  EXPECT_EQ(paginaAposErro, TFMImportaPlanilha::pgArquivo);
  EXPECT_EQ(caixasDeErro, 1u);
  EXPECT_EQ(preescolhidos, (std::vector<std::string>{"COD_EMPRESA", "CODIGO", "NOME", "VALOR", "DATA", ""}));
  EXPECT_FALSE(nomeMudou);
  EXPECT_EQ(paginaFinal, TFMImportaPlanilha::pgResumo);
  EXPECT_EQ(textoFinal.rfind("Linhas lidas: 3, gravadas: 2, rejeitadas: 1\nLinha 4: ", 0), 0u) << textoFinal;
  EXPECT_EQ(assistente.Resumo.gravadas, 2);
  EXPECT_EQ(Importados(), (std::vector<std::string>{"30 JOÃO - 31/01/2024", "32 MARIA - 29/02/2024"}));
  // Still one error at the end: the rejected row is reported in the summary and not in a box of
  // its own.
  const auto erros = Caixas(util::TipoCaixa::Erro);
  ASSERT_EQ(erros.size(), 1u);
  EXPECT_EQ(erros[0].texto.rfind("Erro: arquivo .xls danificado", 0), 0u) << erros[0].texto;
}

// Covers three refusals in turn: no column mapped, no sheet chosen, table closed. The boxes are
// compared as one list, so their order and number count as well as their text.
TEST_F(ImportaPlanilha, TheWizardStopsWhereItCannotGoOnAndPostsNothing) {
  TVYNImportWizard assistente;
  assistente.DataSet = tb_.get();
  assistente.FileName = test::Planilhas("clientes.xls");
  std::vector<int> paginas;
  test::NaJanela<TFMImportaPlanilha> na([&](TFMImportaPlanilha& w) {
    EXPECT_EQ(w.Arquivo->text().toStdString(), test::Planilhas("clientes.xls"));
    w.next();
    // The first sheet's only header names no field.
    w.Aba->setCurrentIndex(0);
    w.next();
    // The first next opened the column page. This one is refused because no column is mapped, so
    // the page recorded is still pgColunas.
    w.next();
    paginas.push_back(w.currentId());
    w.back();
    // Index -1 leaves the combo without a selection, and next then stays on the sheet page.
    w.Aba->setCurrentIndex(-1);
    w.next();
    paginas.push_back(w.currentId());
    w.reject();
  });
  EXPECT_FALSE(assistente.Execute());
  EXPECT_TRUE(na.Rodou());
  EXPECT_EQ(paginas, (std::vector<int>{TFMImportaPlanilha::pgColunas, TFMImportaPlanilha::pgAba}));
  // The same component is run again with its table closed. It fails with an error before a wizard
  // is needed, which gives the third text below.
  tb_->Close();
  EXPECT_FALSE(assistente.Execute());
  std::vector<std::string> textos;
  for (const util::Caixa& c : spy_->Caixas()) textos.push_back(c.texto);
  EXPECT_EQ(textos,
            (std::vector<std::string>{"Erro: nenhuma coluna foi associada a um campo", "Erro: a folha não tem dados",
                                      "Erro: a tabela de destino não está aberta"}));
  EXPECT_EQ(Conta("select count(*) from TCLIENTE"), 2);
}

}  // namespace
}  // namespace vyn::ui
