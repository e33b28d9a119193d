// The demo's screens on the sample plant, driven only by keys and clicks as
// their users drive them: an existing product edited in every kind of
// control and saved, an edit cancelled, a new product with a family code
// that exists and one that does not, a delete answered both ways, a bad
// date and a bad number; each case ends with the screen alive, the database
// as typed (or unchanged) and at most one box per mistake. A case types
// into every control of every screen and leaves it; the last exports and
// prints the orders with an order's edit not saved.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/juv_connection.h"
#include "framework/ui/controls/controles_data.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/tb_custom.h"
#include "framework/ui/controls/vinculo_campo.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid/grid_exportacao.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/util/globais.h"
#include "support/janela.h"
#include "vyn_ui_demo_pedidos.h"
#include "vyn_ui_demo_produto.h"
#include "vyn_ui_demo_tela.h"

namespace vyn::ui {
namespace {

constexpr int kSim = 1, kNao = 2;  // the buttons of a confirmation box
// Data notices one inside the other that a screen's handlers may cause: a
// control showing a record another control changed, no more.
constexpr int kProfundidadeMaxima = 3;

class TelasDemo : public test::FrameworkFolder {
 protected:
  void SetUp() override {
    test::Aplicacao();
    FrameworkFolder::SetUp();
    database_ = test::FreshDatabase(test::SharedCluster(), "telas");
    direct_ = data::Connection::Direct(test::PgParams(test::SharedCluster(), database_));
    for (const std::string& f : test::SamplePlantFixtures()) test::LoadFixture(direct_, f);
    EscreveAlias(programa_ + "/VYN.ini", "PLANTA1", database_);
    conn_ = std::make_unique<data::TJUVConnection>("DM");
    conn_->SetAlias("PLANTA1");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    globais_ = util::Globais();
    data::SetXConexaoPadrao(conn_.get());
    util::Globais().XCodEmpresa = 1;
    util::Globais().XCodUsuario = 1;
    VinculoCampo::ZeraProfundidadeMaxima();
  }
  void TearDown() override {
    data::SetXConexaoPadrao(nullptr);
    util::Globais() = globais_;
    conn_.reset();
    direct_.Close();
    FrameworkFolder::TearDown();
  }

  // The window shown and active, for the keys to reach it.
  static void Mostra(QWidget& tela) {
    tela.resize(1000, 700);
    tela.show();
    QApplication::setActiveWindow(&tela);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&tela));
  }
  // A click into the control, then the keys.
  static void Clica(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, QPoint(w->width() / 2, w->height() / 2));
    ASSERT_TRUE(test::Ate([&] { return w->hasFocus() || (w->focusProxy() && w->focusProxy()->hasFocus()); }));
  }
  // Replaces what the control holds by the text typed, then Tab.
  static void Digita(QWidget* w, const QString& texto, bool sai = true) {
    Clica(w);
    QWidget* alvo = QApplication::focusWidget();
    QTest::keyClick(alvo, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(alvo, Qt::Key_Delete);
    QTest::keyClicks(alvo, texto);
    if (sai) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    test::RodaFila();
  }
  // A navigator button clicked, by its caption.
  static void Botao(const QWidget& tela, const char* navegador, const QString& texto) {
    auto* nav = tela.findChild<TTBNavigator*>(navegador);
    ASSERT_NE(nav, nullptr);
    for (QAction* a : nav->actions())
      if (a->text() == texto) {
        QWidget* b = nav->widgetForAction(a);
        ASSERT_NE(b, nullptr) << texto.toStdString();
        ASSERT_TRUE(b->isEnabled()) << texto.toStdString();
        QTest::mouseClick(b, Qt::LeftButton);
        test::RodaFila();
        return;
      }
    FAIL() << "no button " << texto.toStdString();
  }
  template <class W>
  static W* Controle(const QWidget& tela, const char* nome) {
    W* w = tela.findChild<W*>(nome);
    EXPECT_NE(w, nullptr) << nome;
    return w;
  }
  std::string Produto(int codigo, const std::string& coluna) {
    return direct_
        .QueryValue("select " + coluna + " from TPRODUTO where COD_EMPRESA = 1 and CODIGO = " + std::to_string(codigo))
        .AsString();
  }
  int64_t Conta(const std::string& sql) { return direct_.QueryValue(sql).AsInteger(); }
  std::vector<std::string> Textos() {
    std::vector<std::string> t;
    for (const util::Caixa& c : spy_->Caixas()) t.push_back(c.texto);
    return t;
  }

  std::string database_;
  data::Connection direct_;
  std::unique_ptr<data::TJUVConnection> conn_;
  util::GlobaisFramework globais_;
};

using Lista = std::vector<std::string>;

// Every kind of control of the product's first column and of its dates
// page, typed into and saved; the screen shown again has the values.
TEST_F(TelasDemo, ProductEditedInEveryControlIsSaved) {
  {
    demo::TelaProduto tela(*conn_, 1);
    tela.Loaded();
    ASSERT_NO_FATAL_FAILURE(Mostra(tela));
    ASSERT_TRUE(tela.MostraAba("Datas"));
    auto* nome = Controle<QLineEdit>(tela, "cNOME");
    Clica(nome);
    QTest::keyClick(nome, Qt::Key_End);
    QTest::keyClicks(nome, " X");
    QTest::keyClick(nome, Qt::Key_Tab);
    Digita(Controle<QWidget>(tela, "cCODIGO_NA_FABRICA"), "EX-46");
    Digita(Controle<QWidget>(tela, "eFamilia"), "3");
    Digita(Controle<QWidget>(tela, "cPESO"), "7,5");
    Digita(Controle<QWidget>(tela, "cESTOQUE_MINIMO"), "12");
    auto* inativo = Controle<QCheckBox>(tela, "cINATIVO");
    QTest::mouseClick(inativo, Qt::LeftButton, Qt::NoModifier, QPoint(8, inativo->height() / 2));
    EXPECT_TRUE(inativo->isChecked());
    Digita(Controle<QWidget>(tela, "cDT_CADASTRO"), "15/03/2024");
    Digita(Controle<QWidget>(tela, "cHORA_CORTE"), "17:45");
    EXPECT_EQ(Controle<QLabel>(tela, "lFamilia")->text(), "Chapas e perfis");
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_EQ(Textos(), Lista{});
  }
  for (const auto& [coluna, valor] : std::vector<std::pair<std::string, std::string>>{
           {"NOME", "Eixo de transmissão 45 mm X"},
           {"CODIGO_NA_FABRICA", "EX-46"},
           {"COD_FAMILIA", "3"},
           {"PESO::text", "7.5"},
           {"ESTOQUE_MINIMO", "12"},
           {"INATIVO", "1"},
           {"to_char(DT_CADASTRO, 'DD/MM/YYYY')", "15/03/2024"},
           {"to_char(HORA_CORTE, 'HH24:MI')", "17:45"}})
    EXPECT_EQ(Produto(1001, coluna), valor) << coluna;
  EXPECT_LE(VinculoCampo::ProfundidadeMaxima(), kProfundidadeMaxima);
  // Shown again: what was saved.
  demo::TelaProduto tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  EXPECT_EQ(Controle<QLineEdit>(tela, "cNOME")->text(), "Eixo de transmissão 45 mm X");
  EXPECT_EQ(Controle<QLineEdit>(tela, "eFamilia")->text(), "3");
  EXPECT_EQ(Controle<QLabel>(tela, "lFamilia")->text(), "Chapas e perfis");
  EXPECT_EQ(Controle<QDateTimeEdit>(tela, "cHORA_CORTE")->text(), "17:45");
}

// The family lookup's search window over the sample plant: what to search
// by, its columns under their captions, and the families it finds.
TEST_F(TelasDemo, TheFamilySearchSaysWhatToSearchByAndFindsTheFamilies) {
  TFMPesquisa f;
  f.SetConexaoConsulta(conn_.get());
  f.SetConexaoResultado(conn_.get());
  f.Xtabela = "TFAMILIA";
  f.XCodEmpresa = 1;
  f.show();
  f.activateWindow();
  ASSERT_TRUE(test::Ate([&] { return f.EPesquisa->hasFocus(); }));
  ASSERT_EQ(f.JUVcxGrid1->rowCount(), 2);
  EXPECT_EQ(f.JUVcxGrid1->item(0, 0)->text(), "Nome");
  EXPECT_EQ(f.JUVcxGrid1->item(1, 0)->text(), "Código");
  f.EPesquisa->setText("Ch");
  QTest::keyClick(f.EPesquisa, Qt::Key_Return);
  ASSERT_EQ(f.Resultado().RecordCount(), 1u);
  EXPECT_EQ(f.Resultado().FieldByName("NOME").AsString(), "Chapas e perfis");
  f.EPesquisa->setText("");
  QTest::keyClick(f.EPesquisa, Qt::Key_Return);
  EXPECT_EQ(f.Resultado().RecordCount(), 3u);
  std::vector<std::string> titulos;
  const QAbstractItemModel& m = *f.TBGridPesqDBTableView1->model();
  for (int c = 0; c < m.columnCount(); ++c)
    if (!f.TBGridPesqDBTableView1->isColumnHidden(c))
      titulos.push_back(m.headerData(c, Qt::Horizontal).toString().toStdString());
  EXPECT_EQ(titulos, (std::vector<std::string>{"Código", "Nome"}));
}

TEST_F(TelasDemo, ProductEditCancelledLeavesTheDatabase) {
  demo::TelaProduto tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  Digita(Controle<QWidget>(tela, "cNOME"), "Outro nome");
  Digita(Controle<QWidget>(tela, "eFamilia"), "2");
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsEdit);
  Botao(tela, "navProduto", "Cancelar");
  EXPECT_EQ(Controle<QLineEdit>(tela, "cNOME")->text(), "Eixo de transmissão 45 mm");
  EXPECT_EQ(Controle<QLineEdit>(tela, "eFamilia")->text(), "1");
  EXPECT_EQ(Controle<QLabel>(tela, "lFamilia")->text(), "Eixos e pinos");
  EXPECT_EQ(Produto(1001, "NOME"), "Eixo de transmissão 45 mm");
  EXPECT_EQ(Produto(1001, "COD_FAMILIA"), "1");
  EXPECT_EQ(Textos(), Lista{});
}

// A family that is not there is told once, the field is cleared and the
// focus stays for the correction; the code that exists is saved, with the
// product's number after the plant's own.
TEST_F(TelasDemo, NewProductTakesAValidFamilyAfterOneBoxForAnInvalidOne) {
  demo::TelaProduto tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  Botao(tela, "navProduto", "Incluir");
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsInsert);
  EXPECT_EQ(Controle<QLabel>(tela, "lProduto")->text(), "Novo produto");
  EXPECT_TRUE(Controle<QLineEdit>(tela, "cCODIGO")->isReadOnly());
  Digita(Controle<QWidget>(tela, "cNOME"), "Pino guia 8 mm");
  auto* familia = Controle<QLineEdit>(tela, "eFamilia");
  Digita(familia, "99");
  EXPECT_EQ(Textos(), Lista{"Código não encontrado!"});
  EXPECT_TRUE(test::Ate([&] { return familia->hasFocus(); }));
  EXPECT_EQ(familia->text(), "");
  EXPECT_TRUE(tela.Produtos().FieldByName("COD_FAMILIA").IsNull());
  Digita(familia, "2");
  EXPECT_EQ(Controle<QLabel>(tela, "lFamilia")->text(), "Suportes e mancais");
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
  EXPECT_EQ(Textos(), Lista{"Código não encontrado!"});
  EXPECT_EQ(Produto(1006, "NOME"), "Pino guia 8 mm");
  EXPECT_EQ(Produto(1006, "COD_FAMILIA"), "2");
  EXPECT_LE(VinculoCampo::ProfundidadeMaxima(), kProfundidadeMaxima);
}

// The code typed and not left: the post checks it and waits.
TEST_F(TelasDemo, NewProductWithAnInvalidFamilyIsNotSaved) {
  demo::TelaProduto tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  Botao(tela, "navProduto", "Incluir");
  Digita(Controle<QWidget>(tela, "cNOME"), "Pino guia 8 mm");
  Digita(Controle<QWidget>(tela, "eFamilia"), "77", false);
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Textos(), Lista{"Código não encontrado!"});
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsInsert);
  EXPECT_EQ(Conta("select count(*) from TPRODUTO"), 5);
}

TEST_F(TelasDemo, DeleteIsAskedAndNoKeepsTheProduct) {
  demo::TelaProduto tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  spy_->Responde(kNao);
  Botao(tela, "navProduto", "Excluir");
  EXPECT_EQ(Textos(), Lista{"Deseja apagar o registro agora?"});
  EXPECT_EQ(Conta("select count(*) from TPRODUTO where CODIGO = 1001"), 1);
  spy_->Limpar();
  spy_->Responde(kSim);
  Botao(tela, "navProduto", "Excluir");
  EXPECT_EQ(Textos(), Lista{"Deseja apagar o registro agora?"});
  EXPECT_EQ(Conta("select count(*) from TPRODUTO where CODIGO = 1001"), 0);
  EXPECT_EQ(Conta("select count(*) from TPRODUTO"), 4);
  EXPECT_EQ(Controle<QLabel>(tela, "lProduto")->text().left(7), "1002 - ");
}

// Each bad text is told once, kept for the correction and holds the post
// back; mended, the record is saved.
TEST_F(TelasDemo, BadDateAndBadNumberAreToldOnceAndKept) {
  demo::TelaProduto tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  ASSERT_TRUE(tela.MostraAba("Datas"));
  Digita(Controle<QWidget>(tela, "cNOME"), "Eixo novo");
  auto* data = Controle<QDateTimeEdit>(tela, "cDT_CADASTRO");
  Digita(data, "31/02/2024");
  EXPECT_EQ(Textos(), Lista{"Data inválida em Cadastrado em: 31/02/2024"});
  EXPECT_EQ(data->text(), "31/02/2024");
  EXPECT_TRUE(test::Ate([&] { return data->hasFocus(); }));
  auto* peso = Controle<QLineEdit>(tela, "cPESO");
  Digita(peso, "abc");
  EXPECT_EQ(peso->text(), "abc");
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Textos(), (Lista{"Data inválida em Cadastrado em: 31/02/2024", "Número inválido em Peso (kg): abc"}));
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsEdit);
  EXPECT_EQ(Produto(1001, "NOME"), "Eixo de transmissão 45 mm");
  Digita(data, "28/02/2024");
  Digita(peso, "");
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
  EXPECT_EQ(Textos().size(), 2u);
  EXPECT_EQ(Produto(1001, "to_char(DT_CADASTRO, 'DD/MM/YYYY')"), "28/02/2024");
  EXPECT_EQ(Produto(1001, "coalesce(PESO::text, 'nulo')"), "nulo");
}

// The base form: an edit typed into and saved, and the delete asked.
TEST_F(TelasDemo, BaseFormEditsSavesAndAsksBeforeDeleting) {
  demo::TFMDemoProduto tela(*conn_, 1);
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  Digita(Controle<QWidget>(tela, "edNome"), "Eixo novo");
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Produto(1001, "NOME"), "Eixo novo");
  spy_->Responde(kNao);
  Botao(tela, "navProduto", "Excluir");
  EXPECT_EQ(Textos(), Lista{"Deseja apagar o registro agora?"});
  EXPECT_EQ(Conta("select count(*) from TPRODUTO"), 5);
}

// The order grid as its user meets it: a customer typed into its cell and
// saved, an edit cancelled with Escape, the delete asked ("Não" keeps it).
TEST_F(TelasDemo, OrdersGridEditedByKeysIsSavedCancelledAndItsDeleteAsked) {
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  TcxGridDBTableView& view = tela.Pedidos();
  const int coluna = view.Coluna("CLIENTE");
  ASSERT_GE(coluna, 0);
  const QModelIndex celula = view.model()->index(0, coluna);
  const QRect lugar = view.visualRect(celula);
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, lugar.center());
  test::RodaFila();
  const std::string pedido = tela.TabelaPedidos().FieldByName("CODIGO").AsString();
  auto cliente = [&] {
    return direct_.QueryValue("select CLIENTE from TPEDIDO where COD_EMPRESA = 1 and CODIGO = " + pedido).AsString();
  };
  const std::string antes = cliente();
  auto digita = [&](const QString& texto) {
    QTest::keyClick(view.viewport(), Qt::Key_F2);
    test::RodaFila();
    QWidget* editor = QApplication::focusWidget();
    if (editor == nullptr || editor == view.viewport() || editor == &view) return static_cast<QWidget*>(nullptr);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, texto);
    return editor;
  };

  // Typed and left with Enter, then saved by the navigator.
  QWidget* editor = nullptr;
  editor = digita("Cliente digitado");
  ASSERT_NE(editor, nullptr) << "F2 opened no editor in the cell";
  QTest::keyClick(editor, Qt::Key_Return);
  test::RodaFila();
  TNavegadorGrid* nav = NavegadorDaView(view);
  ASSERT_NE(nav, nullptr);
  if (tela.TabelaPedidos().State() != DataSetState::dsBrowse) {
    QTest::mouseClick(nav->Botao(nbiPost), Qt::LeftButton);
    test::RodaFila();
  }
  EXPECT_EQ(cliente(), "Cliente digitado");

  // Typed and cancelled: the database keeps the saved text.
  editor = digita("Nunca gravado");
  ASSERT_NE(editor, nullptr) << "F2 opened no editor in the cell";
  QTest::keyClick(editor, Qt::Key_Escape);
  test::RodaFila();
  if (tela.TabelaPedidos().State() != DataSetState::dsBrowse) {
    QTest::mouseClick(nav->Botao(nbiCancel), Qt::LeftButton);
    test::RodaFila();
  }
  EXPECT_EQ(tela.TabelaPedidos().State(), DataSetState::dsBrowse);
  EXPECT_EQ(cliente(), "Cliente digitado");

  // The delete is asked; "Não" keeps the order.
  spy_->Limpar();
  spy_->Responde(kNao);
  const int64_t pedidos = Conta("select count(*) from TPEDIDO");
  QTest::mouseClick(nav->Botao(nbiDelete), Qt::LeftButton);
  test::RodaFila();
  EXPECT_EQ(Textos(), Lista{"Apagar registro?"});
  EXPECT_EQ(Conta("select count(*) from TPEDIDO"), pedidos);
  EXPECT_NE(antes, "Cliente digitado");
}

// Every control of every screen typed into and left: alive, a box at most
// per control, and no handler calling another without end.
TEST_F(TelasDemo, EveryControlOfEveryScreenTakesKeysAndLeaves) {
  std::vector<std::unique_ptr<QWidget>> telas;
  {
    auto p = std::make_unique<demo::TelaProduto>(*conn_, 1);
    p->Loaded();
    telas.push_back(std::move(p));
  }
  {
    auto p = std::make_unique<demo::TFMPedidos>(*conn_, 1);
    p->Loaded();
    telas.push_back(std::move(p));
  }
  telas.push_back(std::make_unique<demo::TFMDemoProduto>(*conn_, 1));
  for (auto& tela : telas) {
    SCOPED_TRACE(tela->objectName().toStdString());
    ASSERT_NO_FATAL_FAILURE(Mostra(*tela));
    spy_->Limpar();
    int controles = 0;
    for (QWidget* w : tela->findChildren<QWidget*>()) {
      const bool editor = qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) ||
                          qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QCheckBox*>(w);
      if (!editor || !w->isVisible() || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus) continue;
      if (qobject_cast<QLineEdit*>(w) && qobject_cast<QAbstractSpinBox*>(w->parentWidget())) continue;
      SCOPED_TRACE(w->objectName().toStdString());
      ++controles;
      w->setFocus(Qt::TabFocusReason);
      QTest::keyClicks(QApplication::focusWidget(), "x1");
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      test::RodaFila();
    }
    EXPECT_GT(controles, 0);
    EXPECT_LE(static_cast<int>(spy_->Caixas().size()), controles);
    EXPECT_LE(VinculoCampo::ProfundidadeMaxima(), kProfundidadeMaxima);
    tela->hide();
  }
}

// An order's client typed into its cell and not saved, then the grid
// exported or printed. With the items the walk moves the order record, so
// the unsaved edit is asked about first: Sim saves it and exports, Não
// gives it up and exports, Cancelar keeps it and nothing is written. The
// database holds only what was answered, and the order the user was on is
// current again. Without the items nothing is asked and nothing is saved.
TEST_F(TelasDemo, AnExportOrPrintWithTheItemsAsksAboutTheUnsavedEdit) {
  constexpr int kCancelar = 3;
  constexpr char kPergunta[] = "Deseja gravar as alterações?";
  QTemporaryDir pasta;
  std::string arquivo;
  int previas = 0;
  const auto dialogo = SetDialogoExportacao([&](const PedidoExportacao&) -> std::optional<ArquivoExportacao> {
    return ArquivoExportacao{arquivo, 9};
  });
  const auto abridor = SetAbridorEndereco([](const QUrl&) {});
  const auto visualizacao = SetVisualizacaoImpressao([&](QPrintPreviewDialog&) { ++previas; });
  struct Caso {
    const char* nome;
    bool imprime;
    const char* extensao;  // with no dialog, the file named by the program; else the dialog's
    bool editorAberto;     // else left with Enter: the record in edit, the text in it
    int detalhamento;      // the answer to "exportar/imprimir detalhamento?"
    int gravar;            // the answer to kPergunta, when asked
    bool perguntado, gravado, escrito;
    std::optional<DataSetState> depois;  // none: as it was before
  };
  const Caso casos[] = {
      {"export, Sim", false, nullptr, false, kSim, kSim, true, true, true, DataSetState::dsBrowse},
      {"export, Não", false, nullptr, false, kSim, kNao, true, false, true, DataSetState::dsBrowse},
      {"export, Cancelar", false, nullptr, false, kSim, kCancelar, true, false, false, DataSetState::dsEdit},
      {"export, editor open, Sim", false, nullptr, true, kSim, kSim, true, true, true, DataSetState::dsBrowse},
      {"export, editor open, Cancelar", false, nullptr, true, kSim, kCancelar, true, false, false,
       DataSetState::dsEdit},
      {"export without the items", false, nullptr, false, kNao, kSim, false, false, true, DataSetState::dsEdit},
      {"export without the items, editor open", false, nullptr, true, kNao, kSim, false, false, true, std::nullopt},
      // A name the program gives, of no known type: written as html with the
      // items whatever the answer, so asked about all the same.
      {"export by name, unknown type", false, ".csv", false, kNao, kCancelar, true, false, false, DataSetState::dsEdit},
      {"export by name, unknown type, Não", false, ".csv", false, kNao, kNao, true, false, true,
       DataSetState::dsBrowse},
      {"print, Sim", true, nullptr, false, kSim, kSim, true, true, true, DataSetState::dsBrowse},
      {"print, Não", true, nullptr, false, kSim, kNao, true, false, true, DataSetState::dsBrowse},
      {"print, Cancelar", true, nullptr, false, kSim, kCancelar, true, false, false, DataSetState::dsEdit},
      {"print without the items", true, nullptr, false, kNao, kSim, false, false, true, DataSetState::dsEdit},
  };
  int n = 0;
  for (const Caso& caso : casos) {
    SCOPED_TRACE(caso.nome);
    demo::TFMPedidos tela(*conn_, 1);
    tela.Loaded();
    ASSERT_NO_FATAL_FAILURE(Mostra(tela));
    TcxGridDBTableView& view = tela.Pedidos();
    ASSERT_TRUE(tela.Grid().PossuiNiveis());
    const int coluna = view.Coluna("CLIENTE");
    ASSERT_GE(coluna, 0);
    // The second order: the walk ends on the last one.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      view.visualRect(view.model()->index(1, coluna)).center());
    test::RodaFila();
    const size_t registro = tela.TabelaPedidos().RecNo();
    const std::string pedido = tela.TabelaPedidos().FieldByName("CODIGO").AsString();
    auto cliente = [&] {
      return direct_.QueryValue("select CLIENTE from TPEDIDO where COD_EMPRESA = 1 and CODIGO = " + pedido).AsString();
    };
    const std::string antes = cliente();
    const std::string digitado = "Meio digitado " + std::to_string(++n);
    // Typed, and the cell's editor left open or with Enter.
    QTest::keyClick(view.viewport(), Qt::Key_F2);
    test::RodaFila();
    QWidget* editor = QApplication::focusWidget();
    ASSERT_TRUE(editor && editor != view.viewport() && editor != &view) << "F2 opened no editor in the cell";
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(editor, QString::fromStdString(digitado));
    if (!caso.editorAberto) {
      QTest::keyClick(editor, Qt::Key_Return);
      test::RodaFila();
      ASSERT_EQ(tela.TabelaPedidos().State(), DataSetState::dsEdit);
    }

    spy_->Limpar();
    spy_->RespondeA("Deseja exportar detalhamento?", caso.detalhamento);
    spy_->RespondeA("Deseja imprimir detalhamento?", caso.detalhamento);
    spy_->RespondeA(kPergunta, caso.gravar);
    arquivo = pasta.filePath(QString("pedidos%1%2").arg(n).arg(caso.extensao ? caso.extensao : ".txt")).toStdString();
    tela.Grid()._NaoAbreSaveDialog = caso.extensao != nullptr;
    tela.Grid()._NomeArquivoExportacao = arquivo;
    previas = 0;
    const DataSetState estado = tela.TabelaPedidos().State();
    if (caso.imprime)
      tela.Grid().ImprimirGrid();
    else
      tela.Grid().ExportGridData();
    test::RodaFila();

    const Lista textos = Textos();
    EXPECT_EQ(std::count(textos.begin(), textos.end(), kPergunta), caso.perguntado ? 1 : 0)
        << ::testing::PrintToString(textos);
    EXPECT_EQ(caso.imprime ? previas == 1 : QFile::exists(QString::fromStdString(arquivo)), caso.escrito);
    EXPECT_EQ(cliente(), caso.gravado ? digitado : antes);
    EXPECT_EQ(tela.TabelaPedidos().State(), caso.depois.value_or(estado));
    EXPECT_EQ(tela.TabelaPedidos().RecNo(), registro);
    EXPECT_EQ(tela.TabelaPedidos().FieldByName("CODIGO").AsString(), pedido);
    if (caso.depois == DataSetState::dsEdit) {
      // The edit is the user's still: nothing reached the database.
      EXPECT_EQ(tela.TabelaPedidos().FieldByName("CLIENTE").AsString(), digitado);
    } else if (caso.depois && !caso.gravado) {
      EXPECT_EQ(tela.TabelaPedidos().FieldByName("CLIENTE").AsString(), antes);
    }
    if (tela.TabelaPedidos().State() != DataSetState::dsBrowse) tela.TabelaPedidos().Cancel();
    EXPECT_EQ(cliente(), caso.gravado ? digitado : antes);
    tela.hide();
  }
  SetDialogoExportacao(dialogo);
  SetAbridorEndereco(abridor);
  SetVisualizacaoImpressao(visualizacao);
}

}  // namespace
}  // namespace vyn::ui
