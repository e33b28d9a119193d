// The data grid's exports on PostgreSQL (the format kept in TINI): every
// format read back (XLSX unzipped, PDF through pdftotext), the questions,
// the stored choice, unwritable files and the .xls entry.
#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTextTable>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtTest/QTest>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid/grid_agrupamento.h"
#include "framework/ui/grid/grid_exportacao.h"
#include "framework/util/arquivos_zip.h"

#include "framework/ui/grid_test_dados.h"

namespace vyn::ui {
namespace {

std::string Le(const std::string& arquivo) {
  std::ifstream in(arquivo, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using Linhas = std::vector<std::vector<std::string>>;

// The rows of the export's first table (header included), as HTML reads.
Linhas TabelaHtml(const std::string& html) {
  QTextDocument doc;
  doc.setHtml(QString::fromStdString(html));
  Linhas linhas;
  for (QTextFrame* f : doc.rootFrame()->childFrames()) {
    auto* tabela = qobject_cast<QTextTable*>(f);
    if (!tabela) continue;
    for (int r = 0; r < tabela->rows(); ++r) {
      std::vector<std::string> linha;
      for (int c = 0; c < tabela->columns(); ++c) {
        const QTextTableCell cel = tabela->cellAt(r, c);
        if (cel.column() != c) continue;  // spanned
        QTextCursor i = cel.firstCursorPosition();
        i.setPosition(cel.lastCursorPosition().position(), QTextCursor::KeepAnchor);
        linha.push_back(i.selectedText().toStdString());
      }
      linhas.push_back(linha);
    }
    break;
  }
  return linhas;
}

// Tab-separated, each field quoted; a level's rows start with tabs.
Linhas TabelaTexto(const std::string& texto) {
  Linhas linhas;
  for (const QString& l : QString::fromStdString(texto).split("\r\n", Qt::SkipEmptyParts)) {
    std::vector<std::string> linha;
    for (QString campo : l.split('\t')) {
      if (campo.startsWith('"') && campo.endsWith('"')) campo = campo.mid(1, campo.size() - 2);
      linha.push_back(campo.toStdString());
    }
    linhas.push_back(linha);
  }
  return linhas;
}

// <coluna>s first, then each <linha>'s <valor>s.
Linhas TabelaXml(const std::string& xml, std::vector<std::string>* tipos = nullptr) {
  QXmlStreamReader r(QString::fromStdString(xml));
  Linhas linhas(1);
  while (!r.atEnd()) {
    if (r.readNext() != QXmlStreamReader::StartElement) continue;
    if (r.name() == QLatin1String("coluna")) linhas[0].push_back(r.readElementText().toStdString());
    if (r.name() == QLatin1String("linha")) {
      linhas.emplace_back();
      if (tipos) tipos->push_back(r.attributes().value("tipo").toString().toStdString());
    }
    if (r.name() == QLatin1String("valor")) linhas.back().push_back(r.readElementText().toStdString());
  }
  EXPECT_FALSE(r.hasError()) << r.errorString().toStdString();
  return linhas;
}

// The first sheet's cells by reference ("C2" -> text or number), and the
// raw sheet XML.
struct Planilha {
  std::map<std::string, std::string> celulas;
  std::map<std::string, bool> estilo;  // the cell carries a style
  std::string folha;
};

Planilha LePlanilha(const std::string& arquivo) {
  QTemporaryDir pasta;
  util::DescompactaArquivo(arquivo, pasta.path().toStdString());
  Planilha p;
  p.folha = Le(pasta.filePath("xl/worksheets/sheet1.xml").toStdString());
  std::vector<std::string> compartilhados;
  QXmlStreamReader s(QString::fromStdString(Le(pasta.filePath("xl/sharedStrings.xml").toStdString())));
  while (!s.atEnd())
    if (s.readNext() == QXmlStreamReader::StartElement && s.name() == QLatin1String("t"))
      compartilhados.push_back(s.readElementText().toStdString());
  QXmlStreamReader r(QString::fromStdString(p.folha));
  std::string ref, tipo;
  while (!r.atEnd()) {
    if (r.readNext() != QXmlStreamReader::StartElement) continue;
    if (r.name() == QLatin1String("c")) {
      ref = r.attributes().value("r").toString().toStdString();
      tipo = r.attributes().value("t").toString().toStdString();
      p.estilo[ref] = r.attributes().hasAttribute("s");
    } else if (r.name() == QLatin1String("v")) {
      const std::string v = r.readElementText().toStdString();
      p.celulas[ref] = tipo == "s" ? compartilhados.at(std::stoul(v)) : v;
    }
  }
  EXPECT_FALSE(r.hasError());
  return p;
}

std::string Executa(const QString& programa, const QStringList& argumentos) {
  QProcess p;
  p.start(programa, argumentos);
  EXPECT_TRUE(p.waitForFinished(60000)) << programa.toStdString();
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  return p.readAllStandardOutput().toStdString();
}

class GridExportacao : public GridNoBanco {
 protected:
  void SetUp() override {
    GridNoBanco::SetUp();
    anteriorDialogo_ = SetDialogoExportacao([this](const PedidoExportacao& p) -> std::optional<ArquivoExportacao> {
      pedidos_.push_back(p);
      return resposta_;
    });
    anteriorAbridor_ = SetAbridorEndereco([this](const QUrl& u) { abertos_.push_back(u.toLocalFile().toStdString()); });
    t_ = Abre(7);
    t_->grid->OnAntesExportar = [this](TJUVcxGrid&, const std::string& a) { eventos_.push_back("antes " + a); };
    t_->grid->OnDepoisExportar = [this](TJUVcxGrid&, const std::string& a, bool ok) {
      eventos_.push_back(std::string(ok ? "depois ok " : "depois falha ") + a);
    };
  }
  void TearDown() override {
    t_.reset();
    SetDialogoExportacao(anteriorDialogo_);
    SetAbridorEndereco(anteriorAbridor_);
    GridNoBanco::TearDown();
  }
  std::string Arquivo(const std::string& nome) { return pasta_.filePath(QString::fromStdString(nome)).toStdString(); }
  // Exports to `nome` as if the dialog's entry `indice` was chosen.
  std::string Exporta(const std::string& nome, int indice) {
    resposta_ = ArquivoExportacao{Arquivo(nome), indice};
    t_->grid->ExportGridData();
    return resposta_->arquivo;
  }
  std::string Guardada() {
    return data::LeTINI(kSessaoOpcaoExportacao, t_->grid->ChaveVisao(*t_->view), "(nada)", data::XConexaoPadrao());
  }
  std::vector<util::Caixa> Caixas(util::TipoCaixa tipo) {
    std::vector<util::Caixa> r;
    for (const util::Caixa& c : spy_->Caixas())
      if (c.tipo == tipo) r.push_back(c);
    return r;
  }

  QTemporaryDir pasta_;
  std::unique_ptr<Tela> t_;
  std::optional<ArquivoExportacao> resposta_;
  std::vector<PedidoExportacao> pedidos_;
  std::vector<std::string> abertos_;
  std::vector<std::string> eventos_;
  DialogoExportacao anteriorDialogo_;
  AbridorEndereco anteriorAbridor_;
};

TEST(GridExportacaoFiltro, TheTenEntriesInTheirOrder) {
  EXPECT_EQ(FiltroExportacao(),
            "Formato XML (*.xml)|*.xml|Documento de Texto (*.txt)|*.txt|Planilha do Excel 97-2003 (*.xls)|*.xls|"
            "Planilha do Excel (*.xlsx)|*.xlsx|Página da web (*.html)|*.html|PDF|*.pdf|"
            "Dados sem formatação para Excel(*.xlsx)|*.xlsx|Dados sem formatação para Página da web (*.html)|*.html|"
            "Dados sem formatação para Documento de Texto (*.txt)|*.txt|Dados sem formatação Formato XML (*.xml)|*.xml");
}

// Without a default connection the export still runs: the workbook is
// preselected and nothing is stored.
class GridExportacaoSemBanco : public GridSemCaixas {};

TEST_F(GridExportacaoSemBanco, ExportsWithoutAConnection) {
  ASSERT_EQ(data::XConexaoPadrao(), nullptr);
  QTemporaryDir pasta;
  std::vector<int> preselecionados;
  const std::string arquivo = pasta.filePath("sem.txt").toStdString();
  const auto anterior = SetDialogoExportacao([&](const PedidoExportacao& p) -> std::optional<ArquivoExportacao> {
    preselecionados.push_back(p.indice);
    return ArquivoExportacao{arquivo, 9};
  });
  std::vector<std::string> abertos;
  const auto abridor = SetAbridorEndereco([&](const QUrl& u) { abertos.push_back(u.toLocalFile().toStdString()); });
  Tela t;
  t.grid->ExportGridData();
  t.grid->ExportGridData();
  SetDialogoExportacao(anterior);
  SetAbridorEndereco(abridor);
  EXPECT_EQ(preselecionados, (std::vector<int>{4, 4}));
  EXPECT_EQ(TabelaTexto(Le(arquivo)).size(), 5u);
  // The second found the file and was told not to replace it.
  EXPECT_EQ(abertos, (std::vector<std::string>{arquivo}));
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].tipo, util::TipoCaixa::Confirmacao);
}

// Formatted exports carry the texts the grid shows (decimal comma), the
// data-only ones plain values (decimal point); both the rows as the find
// panel and the sort leave them, the columns as shown.
TEST_F(GridExportacao, TextHtmlAndXmlReadBack) {
  t_->view->setColumnHidden(0, true);              // CODIGO not exported
  t_->view->sortByColumn(2, Qt::DescendingOrder);  // by VALOR
  t_->view->FindPanel().setText("SILVA");          // ANA and DANI
  const Linhas formatado = {{"CLIENTE", "VALOR"}, {"DANI SILVA", "42"}, {"ANA SILVA", "10,5"}};
  const Linhas dados = {{"CLIENTE", "VALOR"}, {"DANI SILVA", "42"}, {"ANA SILVA", "10.5"}};
  struct Caso {
    int indice;
    const char* nome;
    Linhas (*le)(const std::string&);
    const Linhas& esperado;
    bool cores;
  };
  const auto xml = [](const std::string& s) { return TabelaXml(s); };
  for (const Caso& c : {Caso{1, "f.xml", xml, formatado, false}, Caso{10, "d.xml", xml, dados, false},
                        Caso{2, "f.txt", TabelaTexto, formatado, false}, Caso{9, "d.txt", TabelaTexto, dados, false},
                        Caso{5, "f.html", TabelaHtml, formatado, true}, Caso{8, "d.html", TabelaHtml, dados, false}}) {
    SCOPED_TRACE(c.nome);
    const std::string arquivo = Exporta(c.nome, c.indice);
    const std::string conteudo = Le(arquivo);
    EXPECT_EQ(c.le(conteudo), c.esperado);
    if (c.indice == 5 || c.indice == 8) EXPECT_EQ(conteudo.find("bgcolor") != std::string::npos, c.cores);
    EXPECT_EQ(Guardada(), std::to_string(c.indice));
    ASSERT_FALSE(abertos_.empty());
    EXPECT_EQ(abertos_.back(), arquivo);
  }
  EXPECT_TRUE(Caixas(util::TipoCaixa::Erro).empty());
}

TEST_F(GridExportacao, GroupsAndSummariesOnlyInTheFormattedExports) {
  t_->view->SetAgrupamento({"CLIENTE"});
  t_->view->FindPanel().setText("SILVA");
  t_->view->SetResumos({{"VALOR", TTipoResumo::skSum}});
  std::vector<std::string> tipos;
  const Linhas f = TabelaXml(Le(Exporta("g.xml", 1)), &tipos);
  ASSERT_EQ(f.size(), 6u);  // titles, two groups with a row each, the footer
  EXPECT_EQ(tipos, (std::vector<std::string>{"grupo", "", "grupo", "", "rodape"}));
  EXPECT_NE(f[1][0].find("ANA SILVA"), std::string::npos);
  EXPECT_EQ(f[2], (std::vector<std::string>{"3", "ANA SILVA", "10,5"}));
  EXPECT_EQ(f[5][2], "Soma: 52,5");
  tipos.clear();
  const Linhas d = TabelaXml(Le(Exporta("g2.xml", 10)), &tipos);
  EXPECT_EQ(d, (Linhas{{"CODIGO", "CLIENTE", "VALOR"}, {"3", "ANA SILVA", "10.5"}, {"4", "DANI SILVA", "42"}}));
  EXPECT_EQ(tipos, (std::vector<std::string>{"", ""}));
}

// Rows the conditional formatting colours keep their colours in the
// formatted exports only.
TEST_F(GridExportacao, ConditionalColoursInTheFormattedExports) {
  t_->view->SetRegrasFormatacao({{"VALOR", ">", "40", QColor("#ff0000"), QColor("#ffffff")}});
  const std::string f = Le(Exporta("c.html", 5));
  const QRegularExpression colorida("<tr style=\"background-color:#ff0000;color:#ffffff;\">(.*?)</tr>");
  QStringList linhas;
  for (auto i = colorida.globalMatch(QString::fromStdString(f)); i.hasNext();) linhas << i.next().captured(1);
  ASSERT_EQ(linhas.size(), 2) << f;  // BETO 200 and DANI 42
  EXPECT_TRUE(linhas[0].contains("BETO"));
  EXPECT_TRUE(linhas[1].contains("DANI SILVA"));
  EXPECT_EQ(Le(Exporta("c2.html", 8)).find("style="), std::string::npos);
  // The workbook: a format with the rule's fill and font colours.
  QTemporaryDir dentro;
  util::DescompactaArquivo(Exporta("c.xlsx", 4), dentro.path().toStdString());
  const std::string estilos = Le(dentro.filePath("xl/styles.xml").toStdString());
  EXPECT_NE(estilos.find("FFFF0000"), std::string::npos) << estilos;
  EXPECT_NE(estilos.find("FFFFFFFF"), std::string::npos);
  const Planilha p = LePlanilha(Arquivo("c.xlsx"));
  EXPECT_TRUE(p.estilo.at("B3"));   // BETO's name
  EXPECT_FALSE(p.estilo.at("B2"));  // ANA's is not coloured
}

TEST_F(GridExportacao, XlsxFormattedAndDataOnlyUnzipped) {
  t_->view->setColumnWidth(1, 210);
  const Planilha f = LePlanilha(Exporta("f.xlsx", 4));
  EXPECT_EQ(f.celulas.at("A1"), "CODIGO");
  EXPECT_EQ(f.celulas.at("B2"), "ANA SILVA");
  EXPECT_EQ(f.celulas.at("C2"), "10.5");  // a number, not a text
  EXPECT_EQ(f.celulas.at("C3"), "200");
  EXPECT_EQ(f.celulas.count("A6"), 0u);
  EXPECT_TRUE(f.estilo.at("A1"));  // titles bold on grey
  EXPECT_TRUE(f.estilo.at("C2"));  // decimals formatted
  EXPECT_NE(f.folha.find("<cols>"), std::string::npos);
  EXPECT_NE(f.folha.find("width=\"30"), std::string::npos) << f.folha;  // 210 pixels
  const Planilha d = LePlanilha(Exporta("d.xlsx", 7));
  EXPECT_EQ(d.celulas, f.celulas);
  for (const auto& [ref, estilo] : d.estilo) EXPECT_FALSE(estilo) << ref;
  EXPECT_EQ(d.folha.find("<cols>"), std::string::npos);
  EXPECT_EQ(Guardada(), "7");
}

TEST_F(GridExportacao, PdfThroughPdftotext) {
  t_->grid->_TituloImpressao = "Pedidos do dia";
  t_->grid->_NomeArquivoExportacao = "Relatorio de pedidos";
  const std::string arquivo = Exporta("p.pdf", 6);
  const std::string texto = Executa("pdftotext", {"-layout", QString::fromStdString(arquivo), "-"});
  for (const char* esperado : {"Pedidos do dia", "CLIENTE", "ANA SILVA", "10,5", "CARLA SOUZA", "200"})
    EXPECT_NE(texto.find(esperado), std::string::npos) << esperado << "\n" << texto;
  EXPECT_LT(texto.find("CLIENTE"), texto.find("ANA SILVA"));
  const std::string info = Executa("pdfinfo", {QString::fromStdString(arquivo)});
  EXPECT_NE(info.find("Relatorio de pedidos"), std::string::npos) << info;
  EXPECT_NE(info.find(AutorPdf()), std::string::npos) << info;
  EXPECT_EQ(Guardada(), "6");
  // Many rows take more pages, each with the column titles.
  for (int i = 0; i < 150; ++i) {
    t_->dados.Append();
    t_->dados.FieldByName("CODIGO").SetValue(Value(100 + i));
    t_->dados.Post();
  }
  t_->grid->ExportGridToPDF(arquivo, false);
  const QString paginas = QString::fromStdString(Executa("pdfinfo", {QString::fromStdString(arquivo)}));
  EXPECT_GE(QRegularExpression("Pages:\\s+(\\d+)").match(paginas).captured(1).toInt(), 2) << paginas.toStdString();
  const std::string muitas = Executa("pdftotext", {"-layout", QString::fromStdString(arquivo), "-"});
  EXPECT_GE(QString::fromStdString(muitas).count("CLIENTE"), 2);
}

// The choice is kept per view 0's key: none or a bad value preselects the
// workbook; the last one taken is preselected next.
TEST_F(GridExportacao, TheStoredChoiceIsPreselected) {
  resposta_.reset();  // cancelled
  t_->grid->_NomeArquivoExportacao = "  Pedidos ";
  t_->grid->ExportGridData();
  ASSERT_EQ(pedidos_.size(), 1u);
  EXPECT_EQ(pedidos_[0].indice, 4);
  EXPECT_EQ(pedidos_[0].nome, "Pedidos");
  EXPECT_FALSE(pedidos_[0].pasta.empty());
  EXPECT_TRUE(eventos_.empty());
  EXPECT_EQ(Guardada(), "(nada)");
  Exporta("p.pdf", 6);
  t_->grid->_NomeArquivoExportacao.clear();
  resposta_.reset();
  t_->grid->ExportGridData();
  EXPECT_EQ(pedidos_.back().indice, 6);
  EXPECT_EQ(pedidos_.back().nome, "GradeDeDados");
  for (const char* ruim : {"abc", "", "0", "99"}) {
    data::GravaTINI(kSessaoOpcaoExportacao, t_->grid->ChaveVisao(*t_->view), ruim, data::XConexaoPadrao());
    t_->grid->ExportGridData();
    EXPECT_EQ(pedidos_.back().indice, 4) << ruim;
  }
  // Another user's choice is his own.
  auto outro = Abre(71);
  EXPECT_NE(outro->grid->ChaveVisao(*outro->view), t_->grid->ChaveVisao(*t_->view));
}

// The platform's dialog: the ten entries (Qt takes patterns from
// parentheses, so "PDF" gets its own), the stored choice preselected, and a
// name typed without an extension takes the chosen entry's.
TEST_F(GridExportacao, TheSaveDialogOffersTheEntries) {
  SetDialogoExportacao(nullptr);
  QStringList filtros;
  QString preselecionado;
  bool viu = false;
  QTimer relogio;
  relogio.setInterval(10);
  QElapsedTimer desde;
  desde.start();
  QObject::connect(&relogio, &QTimer::timeout, [&] {
    QFileDialog* d = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* f = qobject_cast<QFileDialog*>(w); f && f->isVisible()) d = f;
    if (!d) return;
    if (viu) {
      if (desde.elapsed() > 30000) d->reject();  // still open at the deadline: the test fails below
      return;
    }
    viu = true;
    filtros = d->nameFilters();
    preselecionado = d->selectedNameFilter();
    d->selectNameFilter(filtros.value(5));
    d->selectFile(QString::fromStdString(Arquivo("saida")));
    QMetaObject::invokeMethod(d, "accept");
  });
  relogio.start();
  t_->grid->ExportGridData();
  relogio.stop();
  ASSERT_TRUE(viu);
  ASSERT_EQ(filtros.size(), 10);
  EXPECT_EQ(filtros[0], "Formato XML (*.xml)");
  EXPECT_EQ(filtros[5], "PDF (*.pdf)");
  EXPECT_EQ(preselecionado, "Planilha do Excel (*.xlsx)");
  EXPECT_EQ(Le(Arquivo("saida.pdf")).rfind("%PDF", 0), 0u);
  EXPECT_EQ(Guardada(), "6");
}

// Without the dialog the file's extension picks the format, its case aside;
// an extension of none of them gives the formatted HTML.
TEST_F(GridExportacao, WithoutTheDialogTheExtensionPicks) {
  t_->grid->_NaoAbreSaveDialog = true;
  struct Caso {
    const char* nome;
    const char* inicio;
    const char* guardado;
  };
  for (const Caso& c : {Caso{"relatorio.XLSX", "PK", "4"}, Caso{"r.Pdf", "%PDF", "6"}, Caso{"r.txt", "\"CODIGO\"", "2"},
                        Caso{"r.csv", "<!DOCTYPE html>", "0"}, Caso{"semextensao", "<!DOCTYPE html>", "0"}}) {
    SCOPED_TRACE(c.nome);
    t_->grid->_NomeArquivoExportacao = Arquivo(c.nome);
    t_->grid->ExportGridData();
    EXPECT_EQ(Le(Arquivo(c.nome)).rfind(c.inicio, 0), 0u);
    EXPECT_EQ(Guardada(), c.guardado);
  }
  EXPECT_TRUE(pedidos_.empty());
  // A blank name still asks.
  t_->grid->_NomeArquivoExportacao = "  ";
  resposta_.reset();
  t_->grid->ExportGridData();
  EXPECT_EQ(pedidos_.size(), 1u);
}

// The grid's own key and its export button reach the export itself.
TEST_F(GridExportacao, TheKeyAndTheButtonExport) {
  Tela t;
  t.grid->_NaoAbreSaveDialog = true;
  t.grid->_BotaoExportar = true;
  t.grid->Loaded();
  t.grid->_NomeArquivoExportacao = Arquivo("tecla.txt");
  QTest::keyClick(t.view, Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(Le(Arquivo("tecla.txt")).rfind("\"CODIGO\"", 0), 0u);
  t.grid->_NomeArquivoExportacao = Arquivo("botao.xlsx");
  TNavegadorGrid* navegador = NavegadorDaView(*t.view);
  ASSERT_NE(navegador, nullptr);
  int botao = -1;
  for (int i = 0; i < navegador->ButtonCount(); ++i)
    if (navegador->Hint(i) == kHintExportar) botao = i;
  ASSERT_GE(botao, 0);
  navegador->Clica(botao);
  EXPECT_EQ(Le(Arquivo("botao.xlsx")).rfind("PK", 0), 0u);
}

TEST_F(GridExportacao, AnExistingFileIsReplacedOnlyWhenConfirmed) {
  const std::string arquivo = Arquivo("velho.txt");
  std::ofstream(arquivo) << "velho";
  Exporta("velho.txt", 2);  // the spy answers No
  EXPECT_EQ(Le(arquivo), "velho");
  const auto perguntas = Caixas(util::TipoCaixa::Confirmacao);
  ASSERT_EQ(perguntas.size(), 1u);
  EXPECT_EQ(perguntas[0].texto, "O arquivo \"" + arquivo + "\" já existe, deseja sobrescrever?");
  EXPECT_TRUE(eventos_.empty());
  EXPECT_TRUE(abertos_.empty());
  EXPECT_EQ(Guardada(), "(nada)");
  spy_->Responde(1);
  Exporta("velho.txt", 2);
  EXPECT_EQ(TabelaTexto(Le(arquivo))[0], (std::vector<std::string>{"CODIGO", "CLIENTE", "VALOR"}));
  EXPECT_EQ(eventos_, (std::vector<std::string>{"antes " + arquivo, "depois ok " + arquivo}));
  EXPECT_EQ(Guardada(), "2");
}

// A file that cannot be written: the error, OnDepoisExportar false, no file,
// the choice not stored, nothing opened. The .xls entry answers the same way.
TEST_F(GridExportacao, FailuresAreReportedAndNothingIsClaimed) {
  std::ofstream(Arquivo("bloqueio")) << "x";  // a file where a folder should be
  struct Caso {
    int indice;
    const char* nome;
    std::string erro;
  };
  for (const Caso& c :
       {Caso{2, "bloqueio/a.txt", "Não foi possível criar o arquivo"},
        Caso{4, "bloqueio/a.xlsx", "Não foi possível criar o arquivo"},
        Caso{6, "bloqueio/a.pdf", "Não foi possível criar o arquivo"}, Caso{3, "a.xls", kXlsIndisponivel}}) {
    SCOPED_TRACE(c.nome);
    spy_->Limpar();
    eventos_.clear();
    const std::string arquivo = Exporta(c.nome, c.indice);
    const auto erros = Caixas(util::TipoCaixa::Erro);
    ASSERT_EQ(erros.size(), 1u);
    EXPECT_EQ(erros[0].titulo, "Erro!");
    EXPECT_EQ(erros[0].texto.rfind(c.erro, 0), 0u) << erros[0].texto;
    EXPECT_EQ(eventos_, (std::vector<std::string>{"antes " + arquivo, "depois falha " + arquivo}));
    EXPECT_FALSE(std::filesystem::exists(arquivo));
    EXPECT_EQ(Guardada(), "(nada)");
    EXPECT_TRUE(abertos_.empty());
  }
  // No temporary file left beside the target either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta_.path().toStdString()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(GridExportacao, ClosedDataAreAnError) {
  t_->dados.Close();
  const std::string arquivo = Exporta("fechado.html", 5);
  ASSERT_EQ(Caixas(util::TipoCaixa::Erro).size(), 1u);
  EXPECT_EQ(eventos_.back(), "depois falha " + arquivo);
  EXPECT_FALSE(std::filesystem::exists(arquivo));
}

// Folding a group is the screen's state: an export or print of a grouped
// view holds the folded groups' rows too, in every format, and the groups
// stay folded on the screen.
TEST_F(GridExportacao, FoldedGroupsAreExportedWhole) {
  for (const auto& [codigo, cliente, valor] : {std::tuple{5, "ANA SILVA", 7.0}, std::tuple{6, "BETO", 8.0}}) {
    t_->dados.Append();
    t_->dados.FieldByName("CODIGO").SetValue(Value(codigo));
    t_->dados.FieldByName("CLIENTE").SetValue(Value(cliente));
    t_->dados.FieldByName("VALOR").SetValue(Value(valor));
    t_->dados.Post();
  }
  t_->view->SetAgrupamento({"CLIENTE"});
  TGridAgrupamento& grupos = t_->view->Agrupador();
  for (const char* cliente : {"ANA SILVA", "BETO"})
    for (int r = 0; r < grupos.rowCount(); ++r)
      if (grupos.EhCabecalho(r) && grupos.index(r, 0).data().toString().contains(cliente)) grupos.SetRecolhido(r, true);
  const auto registrosNaTela = [&] {
    int n = 0;
    for (int r = 0; r < grupos.rowCount(); ++r) n += grupos.EhCabecalho(r) ? 0 : 1;
    return n;
  };
  ASSERT_EQ(registrosNaTela(), 2);  // CARLA's and DANI's
  // Each group's orders in the source's order.
  const std::vector<std::string> codigos = {"3", "5", "1", "6", "2", "4"};

  const Linhas html = TabelaHtml(Le(Exporta("g.html", 5)));
  std::vector<std::string> lidos;
  int gruposHtml = 0;
  for (size_t l = 1; l < html.size(); ++l) {
    if (html[l].size() == 3)
      lidos.push_back(html[l][0]);
    else
      ++gruposHtml;
  }
  EXPECT_EQ(lidos, codigos);
  EXPECT_EQ(gruposHtml, 4);
  lidos.clear();
  for (const auto& linha : TabelaHtml(Le(Exporta("d.html", 8)))) lidos.push_back(linha.at(0));
  EXPECT_EQ(lidos, (std::vector<std::string>{"CODIGO", "3", "5", "1", "6", "2", "4"}));

  // The workbook: each group's title row, then its orders.
  const Planilha f = LePlanilha(Exporta("g.xlsx", 4));
  EXPECT_NE(f.celulas.at("A2").find("ANA SILVA (2)"), std::string::npos) << f.celulas.at("A2");
  EXPECT_NE(f.celulas.at("A5").find("BETO (2)"), std::string::npos) << f.celulas.at("A5");
  for (const auto& [ref, valor] : {std::pair{"A3", "3"}, {"A4", "5"}, {"A6", "1"}, {"A7", "6"}, {"A9", "2"},
                                   {"A11", "4"}, {"B4", "ANA SILVA"}, {"C7", "8"}})
    EXPECT_EQ(f.celulas.at(ref), valor) << ref;
  const Planilha d = LePlanilha(Exporta("d.xlsx", 7));
  for (size_t i = 0; i < codigos.size(); ++i)
    EXPECT_EQ(d.celulas.at("A" + std::to_string(i + 2)), codigos[i]) << i;
  EXPECT_EQ(d.celulas.count("A8"), 0u);

  // The PDF and the print preview draw the same rows.
  const std::string pdf = Executa("pdftotext", {"-layout", QString::fromStdString(Exporta("g.pdf", 6)), "-"});
  EXPECT_EQ(QString::fromStdString(pdf).count("ANA SILVA"), 3) << pdf;
  EXPECT_EQ(QString::fromStdString(pdf).count("BETO"), 3) << pdf;
  EXPECT_EQ(MontaGradeExportada(*t_->grid, true, false).tabela.linhas.size(), 10u);
  EXPECT_TRUE(Caixas(util::TipoCaixa::Erro).empty());
  EXPECT_EQ(registrosNaTela(), 2);
}

// A name typed with an extension of the list picks its type whatever entry
// the dialog had; an entry of that extension (the data-only ones too) stays
// as chosen, and an extension of none of them leaves the entry's type.
TEST_F(GridExportacao, TheTypedExtensionPicksTheType) {
  struct Caso {
    const char* nome;
    int entrada;
    const char* inicio;
    const char* guardado;
  };
  for (const Caso& c : {Caso{"vazio.xlsx", 5, "PK", "4"}, Caso{"pedidos.html", 4, "<!DOCTYPE html>", "5"},
                        Caso{"dados.xlsx", 7, "PK", "7"}, Caso{"dados.HTML", 8, "<!DOCTYPE html>", "8"},
                        Caso{"p.PDF", 2, "%PDF", "6"}, Caso{"t.txt", 6, "\"CODIGO\"", "2"},
                        Caso{"x.xml", 9, "<?xml", "1"}, Caso{"outro.csv", 9, "\"CODIGO\"", "9"}}) {
    SCOPED_TRACE(c.nome);
    const std::string arquivo = Exporta(c.nome, c.entrada);
    EXPECT_EQ(Le(arquivo).rfind(c.inicio, 0), 0u) << Le(arquivo).substr(0, 40);
    EXPECT_EQ(Guardada(), c.guardado);
  }
  EXPECT_TRUE(Caixas(util::TipoCaixa::Erro).empty());
}

// A grid whose view 0 has a level under it: ITENS of each order.
class GridExportacaoNiveis : public GridExportacao {
 protected:
  void SetUp() override {
    GridExportacao::SetUp();
    t_.reset();
    t_ = std::make_unique<Tela>(false);
    MemTable estrutura("TPEDIDO_ITEM");
    estrutura.AddColumn({"PRODUTO", FieldType::dtAnsiString, 20});
    estrutura.AddColumn({"QTDE", FieldType::dtInt32});
    t_->dados.AddNestedField("ITENS", estrutura);
    t_->dados.Open();
    t_->dados.MoveTo(0);
    for (const char* p : {"PARAFUSO", "PORCA"}) {
      t_->dados.Nested("ITENS").Append();
      t_->dados.Nested("ITENS").FieldByName("PRODUTO").SetValue(Value(p));
      t_->dados.Nested("ITENS").FieldByName("QTDE").SetValue(Value(5));
      t_->dados.Nested("ITENS").Post();
    }
    t_->dados.MoveTo(2);
    detalhe_->BindNested(t_->dados, "ITENS");
    detalhe_->Open();
    t_->grid->AdicionaNivel(*t_->view, "tvItens")->SetDataSource(fonte_.get());
    t_->grid->OnDepoisExportar = [this](TJUVcxGrid&, const std::string&, bool ok) {
      eventos_.push_back(ok ? "ok" : "falha");
    };
  }
  void TearDown() override {
    detalhe_.reset();  // before its master
    t_.reset();
    fonte_.reset();
    GridExportacao::TearDown();
  }
  std::unique_ptr<DataSet> detalhe_ = std::make_unique<DataSet>();
  std::unique_ptr<data::TDS> fonte_ = std::make_unique<data::TDS>(data::TDS{detalhe_.get(), false});
};

TEST_F(GridExportacaoNiveis, TheDetailIsExportedWhenWanted) {
  Exporta("sem.txt", 9);  // No: the masters alone
  const auto perguntas = Caixas(util::TipoCaixa::Confirmacao);
  ASSERT_EQ(perguntas.size(), 1u);
  EXPECT_EQ(perguntas[0].texto, "Deseja exportar detalhamento?");
  EXPECT_EQ(TabelaTexto(Le(Arquivo("sem.txt"))).size(), 5u);
  EXPECT_FALSE(t_->grid->ExpandirNiveis());
  spy_->Responde(1);
  const Linhas com = TabelaTexto(Le(Exporta("com.txt", 9)));
  ASSERT_EQ(com.size(), 8u) << Le(Arquivo("com.txt"));
  EXPECT_EQ(com[1], (std::vector<std::string>{"3", "ANA SILVA", "10.5"}));
  EXPECT_EQ(com[2], (std::vector<std::string>{"", "PRODUTO", "QTDE"}));
  EXPECT_EQ(com[3], (std::vector<std::string>{"", "PARAFUSO", "5"}));
  EXPECT_EQ(com[4], (std::vector<std::string>{"", "PORCA", "5"}));
  EXPECT_EQ(com[5][1], "BETO");
  EXPECT_TRUE(t_->grid->ExpandirNiveis());
  // The master's record is where it was.
  EXPECT_EQ(t_->dados.RecNo(), 2u);
  // Every format takes the levels: the workbook puts them a column in.
  const Planilha p = LePlanilha(Exporta("com.xlsx", 4));
  EXPECT_EQ(p.celulas.at("B3"), "PRODUTO");
  EXPECT_EQ(p.celulas.at("B4"), "PARAFUSO");
  EXPECT_EQ(p.celulas.at("C4"), "5");
  const std::string pdf = Executa("pdftotext", {"-layout", QString::fromStdString(Exporta("com.pdf", 6)), "-"});
  EXPECT_LT(pdf.find("ANA SILVA"), pdf.find("PARAFUSO"));
  EXPECT_LT(pdf.find("PORCA"), pdf.find("BETO"));
  EXPECT_EQ(eventos_, (std::vector<std::string>{"ok", "ok", "ok", "ok"}));
}

TEST_F(GridExportacaoNiveis, PrintPreviewAsksAndDraws) {
  std::vector<std::string> ordem;
  int paginas = -1;
  const auto anterior = SetVisualizacaoImpressao([&](QPrintPreviewDialog& d) {
    ordem.push_back("previa");
    auto* w = d.findChild<QPrintPreviewWidget*>();
    ASSERT_NE(w, nullptr);
    w->updatePreview();
    paginas = w->pageCount();
  });
  t_->grid->OnAntesImprimir = [&](TJUVcxGrid&) { ordem.push_back("antes"); };
  t_->grid->OnDepoisImprimir = [&](TJUVcxGrid&) { ordem.push_back("depois"); };
  spy_->Responde(1);
  t_->grid->ImprimirGrid();
  SetVisualizacaoImpressao(anterior);
  EXPECT_EQ(ordem, (std::vector<std::string>{"antes", "previa", "depois"}));
  EXPECT_EQ(paginas, 1);
  ASSERT_EQ(Caixas(util::TipoCaixa::Confirmacao).size(), 1u);
  EXPECT_EQ(Caixas(util::TipoCaixa::Confirmacao)[0].texto, "Deseja imprimir detalhamento?");
  EXPECT_TRUE(t_->grid->ExpandirNiveis());
  EXPECT_TRUE(Caixas(util::TipoCaixa::Erro).empty());
}

// Under a Brazilian desktop the C library writes 10.5 as "10,5": the
// workbook's numbers and column widths are written with a point all the same.
TEST_F(GridExportacao, XlsxNumbersHaveAPointWhateverTheLocale) {
  struct Volta {
    std::string antes = std::setlocale(LC_NUMERIC, nullptr);
    ~Volta() { std::setlocale(LC_NUMERIC, antes.c_str()); }
  } volta;
  if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8")) GTEST_SKIP() << "pt_BR.UTF-8 is not generated here";
  char virgula[16];
  std::snprintf(virgula, sizeof virgula, "%.1f", 10.5);
  ASSERT_STREQ(virgula, "10,5");  // the locale took
  t_->view->setColumnWidth(1, 213);  // a width of a fraction
  const Planilha f = LePlanilha(Exporta("br.xlsx", 4));
  const Planilha d = LePlanilha(Exporta("br-d.xlsx", 7));
  EXPECT_EQ(f.celulas.at("C2"), "10.5");
  EXPECT_EQ(d.celulas.at("C2"), "10.5");
  EXPECT_EQ(f.folha.find(','), std::string::npos) << f.folha;
  // And the program's own numbers are as they were.
  std::snprintf(virgula, sizeof virgula, "%.1f", 10.5);
  EXPECT_STREQ(virgula, "10,5");
}

}  // namespace
}  // namespace vyn::ui
