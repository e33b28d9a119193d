// The older data grid over the product table in memory: the model that
// reads the dataset where it is, the looks, the hint line, dictionary
// read-only columns, FocoCelula, the export read back in each format and
// the grid search's return to the marked record.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QTest>
#include <QXmlStreamReader>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/data/dictionary/dicionario.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/controls/controles_combo.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/globais_ui.h"
#include "framework/ui/documents/planilha_leitura.h"
#include "framework/ui/grid/exporta_tabela.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/grid/tb_grid.h"
#include "framework/ui/vinculo_test_dados.h"
#include "framework/util/globais.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"

namespace vyn::ui {
namespace {

// The tests drive a TTBGrid and the in-memory dataset behind it, then check each side against the
// other: a move, edit or key press on one must show up on the other. The fixture binds the grid to
// the fonte_ source and replaces what would need a user or a desktop: message boxes go to a spy,
// the save dialog is answered by a callback, and files to be opened are only recorded. The export
// and search tests rely on those callbacks being set before the call or key press that uses them.
// The notifier and the system colour are process-wide, so tests that change them must put a value
// back.
const std::string kLinha = TTBGrid::kLinhaPesquisa;

// Binary mode keeps every byte, so the checks on "\r" see exactly what the export wrote. A file
// that cannot be opened gives an empty string, not an error.
std::string Le(const std::string& caminho) {
  std::ifstream in(caminho, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds to the product fixture a shown grid, a notifier spy and a temporary folder of its own for
// each test. The first records are Parafuso, Porca and Arruela; RecNo counts from 0 here, so Porca
// is record 1.
class Grade : public test::ComProdutos {
 protected:
  void SetUp() override {
    ComProdutos::SetUp();
    spy_ = std::make_shared<test::NotifierSpy>();
    anterior_ = util::GetNotifier();
    util::SetNotifier(spy_);
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char modelo[] = "/tmp/vyn_tbgrid_XXXXXX";
    pasta_ = ::mkdtemp(modelo);
    grade_ = new TTBGrid(&janela_);
    grade_->resize(480, 300);
    grade_->SetDataSource(&fonte_);
    // Stands in for opening an exported file: the path is recorded, so a test can tell both that
    // an export finished and which name it ended up with.
    grade_->abreArquivo = [this](const std::string& a) { abertos_.push_back(a); };
    grade_->show();
  }
  // The grid goes first, while the source and dataset it points to still exist. Deleting it by
  // hand is compatible with its parent, because a QObject takes itself off its parent's child list
  // when destroyed.
  void TearDown() override {
    delete grade_;
    util::SetNotifier(anterior_);
    data::EsvaziaTabelasSistema();
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // stop the base TearDown from running.
    std::filesystem::remove_all(pasta_, ec);
    ComProdutos::TearDown();
  }
  // The next save dialog answers this file and filter.
  void Escolhe(const std::string& arquivo, int filtro) {
    // The file and filter are captured by value because the callback runs long after Escolhe has
    // returned. It records the filter text offered, fills the two output arguments and accepts
    // with true. The answer stays in force until another callback replaces it.
    grade_->dialogoSalvar = [this, arquivo, filtro](const std::string& f, std::string& a, int& i) {
      filtros_.push_back(f);
      a = arquivo;
      i = filtro;
      return true;
    };
  }
  std::vector<util::Caixa> Caixas() { return spy_->Caixas(); }
  std::string UltimoTexto() {
    const auto c = Caixas();
    return c.empty() ? "" : c.back().texto;
  }

  std::shared_ptr<test::NotifierSpy> spy_;
  // The notifier in use before the test, held so that TearDown can give it back.
  std::shared_ptr<util::Notifier> anterior_;
  std::string pasta_;
  TTBGrid* grade_ = nullptr;
  // Paths handed to abreArquivo and filter texts offered to the save dialog, both in call order.
  std::vector<std::string> abertos_, filtros_;
};

TEST_F(Grade, ModelReadsTheDatasetInPlaceAndFollowsIt) {
  ModeloDataSet& m = grade_->Modelo();
  // With no Selected list the model shows the dataset's own fields in order, so the column numbers
  // used below are 0 CODIGO, 1 NOME, 2 QTDE and 3 PRECO.
  ASSERT_EQ(m.columnCount(), 6);
  ASSERT_EQ(m.rowCount(), 3);
  EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), "NOME");
  EXPECT_EQ(m.data(m.index(2, 1), Qt::DisplayRole).toString(), "Arruela");
  EXPECT_EQ(m.data(m.index(2, 3), Qt::DisplayRole).toString(), "");  // NULL
  EXPECT_EQ(dados_->RecNo(), 0u);                                    // reading moved nothing

  // The dataset moves: the grid's current row follows; the grid moves: the dataset does.
  dados_->MoveTo(2);
  EXPECT_EQ(grade_->currentIndex().row(), 2);
  grade_->setCurrentIndex(m.index(1, 0));
  EXPECT_EQ(dados_->RecNo(), 1u);

  // An edit shows the buffer; an append and a delete change the rows.
  dados_->Edit();
  dados_->FieldByName("NOME").SetValue(Value("Porca 2"));
  // Read before Post: the row being edited must show the pending value and not the stored one.
  EXPECT_EQ(m.data(m.index(1, 1), Qt::DisplayRole).toString(), "Porca 2");
  dados_->Post();
  dados_->Append();
  // Only CODIGO is filled in, which leaves NOME NULL for the ordering check further down.
  dados_->FieldByName("CODIGO").SetValue(Value(4));
  dados_->Post();
  EXPECT_EQ(m.rowCount(), 4);
  dados_->First();
  // Removes Parafuso, the first record, so the edited "Porca 2" becomes row 0 and the count
  // returns from 4 to 3.
  dados_->Delete();
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(m.data(m.index(0, 1), Qt::DisplayRole).toString(), "Porca 2");
  // A new order: the same rows, read in it (the appended row's NULL name first).
  dados_->SetIndexFieldNames("NOME");
  EXPECT_EQ(m.data(m.index(0, 0), Qt::DisplayRole).toString(), "4");
  EXPECT_EQ(m.data(m.index(1, 1), Qt::DisplayRole).toString(), "Arruela");
  EXPECT_EQ(m.data(m.index(2, 1), Qt::DisplayRole).toString(), "Porca 2");
  dados_->Close();
  // A closed dataset must read as an empty grid, not as the rows it last held.
  EXPECT_EQ(m.rowCount(), 0);
  EXPECT_EQ(grade_->TotalLinhas(), 0);
}

TEST_F(Grade, TypingIntoACellTakesAutoEditAsTheFieldControlsDo) {
  ModeloDataSet& m = grade_->Modelo();
  // With AutoEdit off the write is refused and the dataset stays in browse state, so no half-begun
  // edit is left behind.
  EXPECT_FALSE(m.setData(m.index(1, 1), "X", Qt::EditRole));
  EXPECT_EQ(dados_->State(), DataSetState::dsBrowse);
  grade_->Set_AutoEdit(true);
  EXPECT_TRUE(fonte_.AutoEdit);
  ASSERT_TRUE(m.setData(m.index(1, 1), "X", Qt::EditRole));
  // The write named row 1 while the dataset was still on record 0: setData has to bring the
  // dataset to that row before editing, or the value would land in the wrong record.
  EXPECT_EQ(dados_->RecNo(), 1u);
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), "X");
  dados_->Cancel();
  // The grid's focus copies its setting into the source again.
  fonte_.AutoEdit = false;
  grade_->setFocus();
  // Waits for the condition instead of testing it at once, since the focus change may only be
  // delivered through the event loop.
  ASSERT_TRUE(test::Ate([&] { return fonte_.AutoEdit; }));
}

TEST_F(Grade, EnterMovesToTheNextColumnAndDoubleClickFiresOnDblClick) {
  grade_->setFocus();
  grade_->setCurrentIndex(grade_->Modelo().index(1, 0));
  // Enter acts as Tab because dgEnterToTab is among a new grid's default options. The row stays at
  // 1 and only the column advances.
  QTest::keyClick(grade_, Qt::Key_Return);
  EXPECT_EQ(grade_->currentIndex(), grade_->Modelo().index(1, 1));
  int cliques = 0;
  grade_->OnDblClick = [&] { ++cliques; };
  const QRect celula = grade_->visualRect(grade_->Modelo().index(2, 0));
  // visualRect gives viewport coordinates and item views take mouse input on the viewport, so the
  // click goes there and not to the grid itself. Besides firing the handler once, it must make the
  // clicked row the dataset's current record.
  QTest::mouseDClick(grade_->viewport(), Qt::LeftButton, {}, celula.center());
  EXPECT_EQ(cliques, 1);
  EXPECT_EQ(dados_->RecNo(), 2u);
}

TEST_F(Grade, LooksColourTitleFooterAndAlternateRows) {
  util::Globais().XCorJanelaEstilo = 0x123456;
  // The classic look takes its title and footer from the application's button colour, so the
  // expected value is read at run time and does not depend on the desktop style.
  const util::TColor face = CorVyn(QApplication::palette().color(QPalette::Button));
  struct Caso {
    TAparencia aparencia;
    util::TColor titulo, rodape;
  };
  for (const Caso& c : {Caso{TAparencia::TAClassico, face, face}, Caso{TAparencia::TAAzul, 0xDBDBDB, 0xC08000}}) {
    grade_->Set_Aparencia(c.aparencia);
    EXPECT_EQ(grade_->Color(), 0xFFFFFF);
    EXPECT_EQ(grade_->TitleColor(), c.titulo);
    EXPECT_EQ(grade_->FooterColor(), c.rodape);
    EXPECT_EQ(grade_->AlternatingRowColor(), 0x123456);
    // The getters alone could agree while the screen does not, so the palettes Qt paints with are
    // checked as well.
    EXPECT_EQ(CorVyn(grade_->palette().color(QPalette::AlternateBase)), 0x123456);
    EXPECT_EQ(CorVyn(grade_->horizontalHeader()->palette().color(QPalette::Button)), c.titulo);
  }
  // This global outlives the fixture and TearDown does not touch it, so the test sets it again
  // itself. The checks above are EXPECTs, which do not return early, so a failed one still reaches
  // this line.
  util::Globais().XCorJanelaEstilo = 0xCFCFCF;
  EXPECT_EQ(TTBGrid()._Aparencia(), TAparencia::TAAzul);
  EXPECT_TRUE(TTBGrid()._Exporta_HTM_XLS());
}

TEST_F(Grade, LoadedAddsTheSearchLineOnceAndAppliesTheOptions) {
  struct Caso {
    std::string hint, esperado;
  };
  // An empty hint becomes the search line alone, with no "\r" before it. Other text is
  // upper-cased, its line breaks become spaces, and the search line follows after "\r". A search
  // line already inside the text is taken out first, which leaves the two spaces in "ANTES
  // DEPOIS".
  const std::vector<Caso> casos = {
      {"", kLinha},
      {"Produtos\ndo dia", "PRODUTOS DO DIA\r" + kLinha},
      {"antes " + kLinha + " depois", "ANTES  DEPOIS\r" + kLinha},
  };
  for (const Caso& c : casos) {
    grade_->SetHint(c.hint);
    grade_->Loaded();
    EXPECT_EQ(grade_->Hint(), c.esperado) << c.hint;
    // Loaded must give the same result when run on its own output, so the line it added earlier
    // has to be removed together with its separator before being added again.
    grade_->Loaded();  // loaded twice: the line once
    EXPECT_EQ(grade_->Hint(), c.esperado) << c.hint;
    EXPECT_EQ(grade_->toolTip().toStdString(), c.esperado);
  }
  grade_->SetOptions(dgRowSelect | dgAlwaysShowEditor);
  grade_->Loaded();
  // Loaded, when row selection is on, trades the always-open editor for an always-visible
  // selection. The comparison is on the whole set, so no other option may creep in.
  EXPECT_EQ(grade_->Options(), static_cast<unsigned>(dgRowSelect | dgAlwaysShowSelection));
  EXPECT_EQ(grade_->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_EQ(TTBGrid().Options(), static_cast<unsigned>(dgEnterToTab | dgAllowInsert | dgShowCellHint));
}

TEST_F(Grade, SelectedGivesColumnsTitlesAndWidths) {
  // Each entry is field, width and title split by tabs, with "~" in a title standing for a space.
  // The blank third entry yields no column, hence two columns from three entries.
  grade_->SetSelected({"NOME\t20\tNome~do~produto", "PRECO\t8\tPreço", "  "});
  ModeloDataSet& m = grade_->Modelo();
  ASSERT_EQ(m.columnCount(), 2);
  EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "Nome do produto");
  EXPECT_EQ(m.data(m.index(0, 1), Qt::DisplayRole).toString(), "1234,5");  // the framework's decimal separator
  EXPECT_GT(grade_->columnWidth(0), grade_->columnWidth(1));
  EXPECT_TRUE(grade_->DicaDaCelula(m.index(0, 0)).contains("Parafuso"));
  // Arruela's PRECO is NULL, and a cell without text gives no tip.
  EXPECT_TRUE(grade_->DicaDaCelula(m.index(2, 1)).isEmpty());
}

// A class of its own below TTB: the dictionary's read-only test is exact.
class TTBDerivada : public data::TTB {
 public:
  using data::TTB::TTB;
};

TEST_F(Grade, DictionaryReadOnlyColumnsOnlyForExactlyATTB) {
  data::TSatrib nome, qtde, preco;
  nome.Campo = "NOME";
  qtde.Campo = "qtde";  // names ignore letter case
  // QTDE is read-only by its own flag, while PRECO, which does not set the flag, becomes so
  // through having a lookup table. NOME has neither and stays writable.
  qtde.SomenteLeitura = true;
  preco.Campo = "PRECO";
  preco.TabelaLookup = "TPRECO";
  data::TSTabela tabela;
  tabela.NomeTabela = "TPRODUTO";
  tabela.Campos = {nome, qtde, preco};
  data::PublicaTabelasSistema(std::make_shared<data::Dicionario>(data::TArrayOfTabela{tabela}));
  // Reads the column list afresh on each call, because binding another source changes it.
  auto somenteLeitura = [&] {
    std::map<std::string, bool> r;
    for (const auto& c : grade_->Modelo().Colunas()) r[c.campo] = c.somenteLeitura;
    return r;
  };
  data::TTB tb("tbProduto");
  tb.SetTableName("TPRODUTO");
  tb.SetData(test::Produtos());
  data::TDS fonte{&tb};
  // The dictionary is published before this, so its rules are in place when the columns are built
  // for the new source.
  grade_->SetDataSource(&fonte);
  std::map<std::string, bool> r = somenteLeitura();
  EXPECT_FALSE(r["NOME"]);
  EXPECT_TRUE(r["QTDE"]);
  EXPECT_TRUE(r["PRECO"]);
  EXPECT_FALSE(r["CODIGO"]);
  EXPECT_FALSE(grade_->Modelo().flags(grade_->Modelo().index(0, 2)) & Qt::ItemIsEditable);

  // Same table name and same data as above; only the class differs. Any read-only column here
  // would mean the test on the type had started to accept descendants.
  TTBDerivada derivada("tbDerivada");
  derivada.SetTableName("TPRODUTO");
  derivada.SetData(test::Produtos());
  data::TDS fonteDerivada{&derivada};
  grade_->SetDataSource(&fonteDerivada);
  for (const auto& [campo, ro] : somenteLeitura()) EXPECT_FALSE(ro) << campo;
  // The grid outlives the local datasets and sources, so it must be bound back before they go out
  // of scope.
  grade_->SetDataSource(&fonte_);
}

TEST_F(Grade, FocoCelulaMovesOrSaysWhatIsMissing) {
  struct Caso {
    std::string coluna;
    int linha;
    size_t recNo;       // after
    int colunaAtual;    // -1: not checked
    std::string caixa;  // "" : none
  };
  const std::vector<Caso> casos = {
      {"", 5, 1, -1, "Linha \"5\" não encontrada."},
      {"", 3, 2, -1, ""},
      {"", 0, 1, -1, ""},
      {"PRECO", 1, 0, 3, ""},
      {"XYZ", 2, 1, -1, "Coluna \"XYZ\" não encontrada."},
      {"NOME", 9, 1, 1, "Linha \"9\" não encontrada."},
  };
  for (const Caso& c : casos) {
    dados_->MoveTo(1);
    spy_->Limpar();
    grade_->FocoCelula(c.coluna, c.linha);
    EXPECT_EQ(dados_->RecNo(), c.recNo) << c.coluna << " " << c.linha;
    if (c.colunaAtual >= 0) EXPECT_EQ(grade_->currentIndex().column(), c.colunaAtual);
    const auto caixas = Caixas();
    if (c.caixa.empty()) {
      EXPECT_TRUE(caixas.empty()) << c.coluna << " " << c.linha;
    } else {
      ASSERT_EQ(caixas.size(), 1u) << c.coluna << " " << c.linha;
      EXPECT_EQ(caixas[0].texto, c.caixa);
      EXPECT_EQ(caixas[0].altura, 396);
      EXPECT_EQ(caixas[0].largura, 860);
    }
  }
  EXPECT_EQ(grade_->TotalLinhas(), 3);
  dados_->Close();
  spy_->Limpar();
  grade_->FocoCelula("", 1);  // closed: no line is looked for
  EXPECT_TRUE(Caixas().empty());
}

// Our SYLK cells as (row, column) -> text.
std::map<std::pair<int, int>, std::string> LeSylk(const std::string& texto) {
  std::map<std::pair<int, int>, std::string> r;
  std::istringstream in(texto);
  std::string linha;
  while (std::getline(in, linha)) {
    // getline cuts only the "\n", so the "\r" of each line ending is still there and would end up
    // in the value.
    if (!linha.empty() && linha.back() == '\r') linha.pop_back();
    if (linha.rfind("C;", 0) != 0) continue;
    // The first match of each mark is the cell's own, since the position comes before the value.
    // For "C;Y3;X1;K1" the number after ";Y" reads as 3, stopping at the next semicolon, and the
    // result is (3, 1) -> "1".
    const size_t y = linha.find(";Y"), x = linha.find(";X"), k = linha.find(";K");
    std::string v = linha.substr(k + 2);
    // Text cells are wrapped in quotes and numbers are not; only the outer pair is removed.
    if (!v.empty() && v.front() == '"') v = v.substr(1, v.size() - 2);
    // A semicolon separates fields in SYLK, so one inside a value is written twice: "Para;;fuso"
    // reads back as "Para;fuso".
    for (size_t p; (p = v.find(";;")) != std::string::npos;) v.erase(p, 1);
    r[{std::stoi(linha.substr(y + 2)), std::stoi(linha.substr(x + 2))}] = v;
  }
  return r;
}

TEST_F(Grade, ExportWritesEachFormatWithTitleAndAppendedExtension) {
  dados_->MoveTo(0);
  dados_->Edit();
  // The name carries a semicolon, quotes and angle brackets so that each format has something it
  // must escape.
  dados_->FieldByName("NOME").SetValue(Value("Para;fuso \"<b>\""));
  dados_->Post();
  grade_->SetSelected({"CODIGO\t5\tCódigo", "NOME\t20\tNome"});
  struct Caso {
    std::string arquivo;
    int filtro;
    std::string escrito;
  };
  // The extension follows the filter, counted from 1. It is added when absent, left alone when it
  // already matches in either letter case ("grade.TXT"), and appended, not swapped, when another
  // one is there: "report.xlsx" becomes "report.xlsx.xml".
  const std::vector<Caso> casos = {
      {"grade", 1, "grade.slk"},
      {"grade.htm", 2, "grade.htm"},
      {"grade.TXT", 3, "grade.TXT"},
      {"report.xlsx", 4, "report.xlsx.xml"},
  };
  for (const Caso& c : casos) {
    Escolhe(pasta_ + "/" + c.arquivo, c.filtro);
    abertos_.clear();
    grade_->ExportGridData();
    const std::string caminho = pasta_ + "/" + c.escrito;
    ASSERT_TRUE(std::filesystem::exists(caminho)) << c.escrito;
    EXPECT_EQ(abertos_, std::vector<std::string>{caminho});
    const std::string texto = Le(caminho);
    switch (c.filtro) {
      case 1: {
        // Row 1 holds the date title and row 2 the column titles, so records start at row 3 and
        // the third one, Arruela, is at row 5.
        auto cel = LeSylk(texto);
        EXPECT_EQ(cel[std::make_pair(1, 1)].rfind("Data/Hora : ", 0), 0u);
        EXPECT_EQ(cel[std::make_pair(2, 1)], "Código");
        EXPECT_EQ(cel[std::make_pair(3, 1)], "1");  // a number
        EXPECT_EQ(cel[std::make_pair(3, 2)], "Para;fuso \"<b>\"");
        EXPECT_EQ(cel[std::make_pair(5, 2)], "Arruela");
        // Looks at the raw text because LeSylk strips quotes: the code must be written as the
        // number K1 and not as "1" in quotes.
        EXPECT_NE(texto.find("\nC;Y3;X1;K1\r"), std::string::npos);
        break;
      }
      case 2:
        EXPECT_NE(texto.find("<h3>Data/Hora : "), std::string::npos);
        EXPECT_NE(texto.find("<th bgcolor=\"#DBDBDB\">Nome</th>"), std::string::npos);
        EXPECT_NE(texto.find("<td>Para;fuso &quot;&lt;b&gt;&quot;</td>"), std::string::npos);
        break;
      case 3: {
        std::istringstream in(texto);
        std::string l1, l2, l3;
        std::getline(in, l1), std::getline(in, l2), std::getline(in, l3);
        EXPECT_EQ(l1.rfind("Data/Hora : ", 0), 0u);
        // Every value is quoted, numbers included, with tabs between them and inner quotes
        // doubled. The "\r" remains because getline removes only the "\n".
        EXPECT_EQ(l2, "\"Código\"\t\"Nome\"\r");
        EXPECT_EQ(l3, "\"1\"\t\"Para;fuso \"\"<b>\"\"\"\r");
        break;
      }
      case 4: {
        QXmlStreamReader x(QByteArray::fromStdString(texto));
        std::vector<std::string> valores;
        std::string titulo;
        while (!x.atEnd()) {
          if (x.readNext() != QXmlStreamReader::StartElement) continue;
          if (x.name() == u"grade") titulo = x.attributes().value("titulo").toString().toStdString();
          // Column titles and cell values go into one list in document order, so the single
          // comparison below checks the order of columns and rows as well as the text.
          if (x.name() == u"valor" || x.name() == u"coluna") valores.push_back(x.readElementText().toStdString());
        }
        ASSERT_FALSE(x.hasError()) << x.errorString().toStdString();
        EXPECT_EQ(titulo.rfind("Data/Hora : ", 0), 0u);
        EXPECT_EQ(valores,
                  (std::vector<std::string>{"Código", "Nome", "1", "Para;fuso \"<b>\"", "2", "Porca", "3", "Arruela"}));
        break;
      }
    }
  }
  // The position of each entry gives the filter number used in the cases: 1 is .slk, 2 .htm, 3
  // .txt and 4 .xml.
  EXPECT_EQ(filtros_.front(),
            "Planilha Eletrônica SYLK (*.slk) | *.slk|Documento da Web (*.htm) | *.htm|Documento de Texto (*.txt) | "
            "*.txt|Ficheiro de Dados (*.xml) | *.xml");
  EXPECT_TRUE(Caixas().empty());
}

TEST_F(Grade, ExportRefusalsAndFailuresShowTheErrorBox) {
  struct Caso {
    std::function<void()> prepara;
    std::string caixa;
  };
  data::TDS semDados;
  // The cases build on one another and must stay in this order: the third binds the real source
  // again and closes its dataset, and the fourth only has to reopen it. The fourth also shows the
  // extension added before the file is tried, as the message names "grade.txt".
  const std::vector<Caso> casos = {
      {[&] { grade_->SetDataSource(nullptr); }, "TTBGrid Error : Grid sem DataSource!"},
      {[&] { grade_->SetDataSource(&semDados); }, "TTBGrid Error : Inactive Table!"},
      {[&] { grade_->SetDataSource(&fonte_), dados_->Close(); }, "TTBGrid Error : Inactive Table!"},
      {[&] { dados_->Open(), Escolhe(pasta_ + "/nao/existe/grade", 3); },
       "Erro ao Exportar Dados\r\rNão foi possível criar o arquivo " + pasta_ + "/nao/existe/grade.txt"},
  };
  for (const Caso& c : casos) {
    spy_->Limpar();
    c.prepara();
    grade_->ExportGridData();
    const auto caixas = Caixas();
    ASSERT_EQ(caixas.size(), 1u) << c.caixa;
    EXPECT_EQ(caixas[0].texto, c.caixa);
    EXPECT_EQ(caixas[0].tipo, util::TipoCaixa::Erro);
  }
  // Cancelled: nothing written, nothing shown.
  spy_->Limpar();
  grade_->dialogoSalvar = [](const std::string&, std::string&, int&) { return false; };
  grade_->ExportGridData();
  EXPECT_TRUE(Caixas().empty());
  // The list is not cleared anywhere in this test, so it also proves that none of the failed
  // exports tried to open a file.
  EXPECT_TRUE(abertos_.empty());
}

TEST_F(Grade, CtrlShiftEExportsUnlessTurnedOff) {
  Escolhe(pasta_ + "/atalho", 3);
  grade_->setFocus();
  QTest::keyClick(grade_, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(abertos_, std::vector<std::string>{pasta_ + "/atalho.txt"});
  grade_->Set_Exporta_HTM_XLS(false);
  QTest::keyClick(grade_, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  // The dialog would still accept, and a second export would write the same path again, so the
  // count of opened files is what tells that the shortcut did nothing.
  EXPECT_EQ(abertos_.size(), 1u);
}

TEST_F(Grade, SearchInInsertOrEditStateOpensNothing) {
  bool aberta = false;
  grade_->aoMostrarPesquisa = [&](TFMTBGridPesquisa& f) {
    aberta = true;
    // Closes the form should it open after all, so the key press returns and the test fails on the
    // flag.
    f.reject();
  };
  // The unary plus turns each lambda into a plain function pointer; two lambdas have different
  // types and could not share one initializer list.
  for (auto prepara : {+[](DataSet& d) { d.Insert(); }, +[](DataSet& d) { d.Edit(); }}) {
    spy_->Limpar();
    prepara(*dados_);
    grade_->setFocus();
    QTest::keyClick(grade_, Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(aberta);
    ASSERT_EQ(Caixas().size(), 1u);
    EXPECT_EQ(Caixas()[0].texto, "Não é possivel pesquisar em inserção/edição");
    EXPECT_EQ(Caixas()[0].altura, 396);
    EXPECT_EQ(Caixas()[0].largura, 860);
    // Returns the dataset to browse state, so the next case starts from there and not from a
    // pending insert.
    dados_->Cancel();
  }
}

TEST_F(Grade, SearchCancelReturnsToTheMarkedRecordAndOkStays) {
  struct Caso {
    const char* botao;
    size_t recNo;
  };
  // The search starts on record 1 and the user moves to record 2. OK keeps record 2, while the
  // Cancel button and closing the form in another way both return to 1.
  for (const Caso& c : {Caso{"Cancelar", 1}, Caso{"OK", 2}, Caso{"fechar", 1}}) {
    dados_->MoveTo(1);
    bool aberta = false;
    grade_->aoMostrarPesquisa = [&](TFMTBGridPesquisa& f) {
      aberta = true;
      // The global pointer names the form only while it is open; after the search it must be null
      // again.
      EXPECT_EQ(FMTBGridPesquisa, &f);
      EXPECT_EQ(f.windowTitle(), "Pesquisa de Grade");
      EXPECT_EQ(f.MarcaRegistro, dados_->GetBookmark());
      EXPECT_EQ(f.JUVcxGrid1DBTableView1().currentIndex().row(), 1);
      // The user picks the last row in the form's grid.
      f.JUVcxGrid1DBTableView1().setCurrentIndex(f.JUVcxGrid1DBTableView1().DaView(f.Modelo().index(2, 0)));
      // The form's grid works on the same dataset as the main one, so picking a row there has
      // already moved the record. That is why cancelling needs the bookmark.
      EXPECT_EQ(dados_->RecNo(), 2u);
      if (std::string(c.botao) == "OK")
        f.BotaoOK().click();
      else if (std::string(c.botao) == "Cancelar")
        f.BotaoCancelar().click();
      else
        f.reject();
    };
    grade_->setFocus();
    QTest::keyClick(grade_, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(aberta) << c.botao;
    EXPECT_EQ(dados_->RecNo(), c.recNo) << c.botao;
    EXPECT_EQ(FMTBGridPesquisa, nullptr);
  }
  // The marked record deleted meanwhile: a log line, no crash.
  dados_->MoveTo(0);
  // Replaces the loop's callback, which refers to locals that no longer exist. Here the bookmark's
  // own record is deleted, so the return on reject has nowhere to go.
  grade_->aoMostrarPesquisa = [&](TFMTBGridPesquisa& f) {
    dados_->Delete();
    f.reject();
  };
  grade_->PesquisaGrid();
  // Only the deletion itself may change the data, leaving 2 of the 3 records.
  EXPECT_EQ(dados_->RecordCount(), 2u);
  bool registrou = false;
  for (const auto& l : Linhas()) registrou |= l.find("Pesquisa de Grade") != std::string::npos;
  EXPECT_TRUE(registrou);
}

TEST_F(Grade, SearchFormTakesSelectedAndControlTypes) {
  auto* combo = new TTBComboBox(&janela_);
  combo->setObjectName("cbAtivo");
  combo->AdicionaItem("Sim", "1");
  combo->AdicionaItem("Não", "0");
  // Its item has no value of its own, unlike those of cbAtivo. That difference decides whether a
  // column becomes a list or stays plain text.
  auto* soTexto = new TTBComboBox(&janela_);
  soTexto->setObjectName("cbTexto");
  soTexto->AdicionaItem("Parafuso");
  auto* edit = new TTBEdit(&janela_);
  edit->setObjectName("edQtde");
  edit->SetDataField("QTDE");
  grade_->SetSelected({"CODIGO\t5\tC~ó~digo", "ATIVO\t3\tAtivo", "NOME\t10\tNome", "PRECO\t5\tValor", "DATA\t8\tData"});
  // Entries read as field;CheckBox;checked;unchecked or field;CustomEdit;control name, the control
  // being found by its object name. The empty entry, the field with no column and the unknown
  // control must all be passed over, so the count stays at 5 and CODIGO stays text.
  grade_->SetControlType({"", "ATIVO;CheckBox;1;0", "NOME;CustomEdit;cbTexto", "PRECO;CustomEdit;edQtde",
                          "DATA;CustomEdit;cbAtivo", "FALTA;CheckBox;S;N", "CODIGO;CustomEdit;naoExiste"});
  TFMTBGridPesquisa f;
  f.CarregaDados(*grade_);
  ModeloDataSet& m = f.Modelo();
  ASSERT_EQ(m.columnCount(), 5);
  using T = ModeloDataSet::TipoColuna;
  EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), "C ó digo");
  EXPECT_EQ(m.ColunaAt(1).tipo, T::CheckBox);
  EXPECT_EQ(m.data(m.index(0, 1), Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(m.data(m.index(1, 1), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  EXPECT_EQ(m.ColunaAt(2).tipo, T::Texto);  // items without values of their own
  EXPECT_EQ(m.ColunaAt(3).campo, "QTDE");   // the edit's own field
  // The column was declared for PRECO but linked to the edit bound to QTDE, so it shows Porca's
  // quantity, 20, and not its price.
  EXPECT_EQ(m.data(m.index(1, 3), Qt::DisplayRole).toString(), "20");
  EXPECT_EQ(m.ColunaAt(4).tipo, T::Lista);
  // Pairs of shown text and stored value, in the order they were added to the combo.
  EXPECT_EQ(m.ColunaAt(4).itens, (std::vector<std::pair<std::string, std::string>>{{"Sim", "1"}, {"Não", "0"}}));
  EXPECT_EQ(m.ColunaAt(0).tipo, T::Texto);
  EXPECT_EQ(f.BotaoExportar().text(), "Exportar dados...");
  EXPECT_EQ(f.BotaoCancelar().text(), "Cancelar");

  // Its own export: XML read back; the Excel entries say they are missing.
  Escolhe(pasta_ + "/pesquisa", 1);
  f.BotaoExportar().click();
  // Escolhe sets the callback on the main grid, yet it answers here too: the form asks through the
  // dialog of the grid it was loaded from.
  EXPECT_EQ(filtros_.back(), TFMTBGridPesquisa::kFiltroExportacao);
  const std::string xml = Le(pasta_ + "/pesquisa.xml");
  EXPECT_NE(xml.find("<coluna>C ó digo</coluna>"), std::string::npos);
  EXPECT_NE(xml.find("<valor>Parafuso</valor>"), std::string::npos);
  Escolhe(pasta_ + "/pesquisa", 3);
  spy_->Limpar();
  f.BotaoExportar().click();
  // An entry that cannot be served must leave no file behind, as well as showing the error.
  EXPECT_FALSE(std::filesystem::exists(pasta_ + "/pesquisa.xls"));
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].tipo, util::TipoCaixa::Erro);
}

TEST_F(Grade, SearchFormIsSizedFromTheScreenAndFitsColumnsOnceShown) {
  TFMTBGridPesquisa f;
  f.CarregaDados(*grade_);
  // Painting stays off from loading until the columns have been fitted after the form is shown, so
  // the wait below doubles as the signal that the fitting is done.
  EXPECT_FALSE(f.JUVcxGrid1DBTableView1().updatesEnabled());
  f.show();
  ASSERT_TRUE(test::Ate([&] { return f.JUVcxGrid1DBTableView1().updatesEnabled(); }));
  const QRect tela = f.screen()->geometry();
  // On a 1920 by 1080 screen this gives 1840 by 930.
  EXPECT_EQ(f.size(), QSize(tela.width() - 80, tela.height() - 150));
}

// The search form is the data grid: its find panel filters (the record
// shown taking the focus), it groups and sorts, and its own export writes
// the rows shown to .xlsx.
TEST_F(Grade, SearchFormFindsFiltersGroupsAndExportsXlsx) {
  grade_->SetSelected({"CODIGO\t5\tCódigo", "NOME\t10\tNome", "QTDE\t5\tQuantidade"});
  TFMTBGridPesquisa f;
  f.CarregaDados(*grade_);
  f.show();
  TcxGridDBTableView& v = f.JUVcxGrid1DBTableView1();
  // Reads through the view's own model, so rows are counted as shown after filter, order and
  // grouping, not as stored in the dataset.
  const auto Celula = [](TcxGridDBTableView& w, int l, int c) { return w.model()->index(l, c).data().toString(); };
  ASSERT_TRUE(test::Ate([&] { return v.updatesEnabled(); }));
  EXPECT_TRUE(v.FindPanel().isVisible());
  EXPECT_TRUE(v.isSortingEnabled());
  TNavegadorGrid* n = NavegadorDaView(v);
  ASSERT_NE(n, nullptr);
  std::vector<std::string> hints;
  // The buttons from kBotoesPadrao on are the ones added to the standard set. They are looked up
  // by hint, so their order does not matter.
  for (int i = kBotoesPadrao; i < n->ButtonCount(); ++i) hints.push_back(n->Hint(i));
  for (const char* h : {kHintPainelAgrupar, kHintPainelFiltro, kHintExportar})
    EXPECT_NE(std::find(hints.begin(), hints.end(), h), hints.end()) << h;
  // Starts on Parafuso, so finding Arruela current later can only come from the filter moving the
  // record.
  dados_->MoveTo(0);
  v.FindPanel().setText("r");  // Parafuso, Porca, Arruela: all
  EXPECT_EQ(v.model()->rowCount(), 3);
  v.FindPanel().setText("arr");
  ASSERT_EQ(v.model()->rowCount(), 1);
  EXPECT_EQ(dados_->FieldByName("NOME").AsString(), "Arruela");
  // A leading minus excludes, leaving Parafuso and Porca. By quantity, highest first, Porca with
  // 20 comes on top.
  v.FindPanel().setText("-arr");
  v.sortByColumn(2, Qt::DescendingOrder);
  EXPECT_EQ(Celula(v, 0, 1), "Porca");
  v.SetAgrupamento({"NOME"});
  // Row 0 is now the group's heading: column title, value and number of rows. Parafuso comes first
  // because the groups follow NOME, although the quantity order had put Porca on top.
  EXPECT_EQ(Celula(v, 0, 0), "Nome: Parafuso (1)");
  // Grouping is lifted so that no heading rows remain, but the filter and the quantity order stay,
  // and the export below must follow both.
  v.SetAgrupamento({});

  Escolhe(pasta_ + "/achados", 4);
  f.BotaoExportar().click();
  EXPECT_TRUE(Caixas().empty());
  const Planilha p = LeXlsx(pasta_ + "/achados.xlsx");
  ASSERT_EQ(p.abas.size(), 1u);
  const auto& l = p.abas[0].linhas;
  ASSERT_EQ(l.size(), 3u);  // titles and the two rows shown
  EXPECT_EQ(l[0].at(1).texto, "Nome");
  EXPECT_EQ(l[1].at(1).texto, "Porca");
  // Compared as a number: the quantity must reach the sheet as a numeric cell and not as text.
  EXPECT_EQ(l[1].at(2).numero, 20);
  EXPECT_EQ(l[2].at(1).texto, "Parafuso");
}

}  // namespace
}  // namespace vyn::ui
