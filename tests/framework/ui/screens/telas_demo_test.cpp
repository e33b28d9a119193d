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
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>
#include <QScreen>
#include <QSpinBox>
#include <QtTest/qtestspontaneevent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/process_locale.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/framework_fixture.h"
#include "framework/ui/controls/controles_data.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/controls/tb_custom.h"
#include "framework/ui/controls/vinculo_campo.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid/grid_exportacao.h"
#include "framework/ui/grid/grid_linha_nova.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/ui/search/janela_pesquisa.h"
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

// Each bad text is told once on leaving, kept for the correction and holds
// the post back, which tells it again; mended, the record is saved.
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
  EXPECT_EQ(Textos(), (Lista{"Data inválida em Cadastrado em: 31/02/2024", "Número inválido em Peso (kg): abc"}));
  Botao(tela, "navProduto", "Gravar");
  // The save says what stops it (the first of the two it meets).
  const Lista textos = Textos();
  ASSERT_EQ(textos.size(), 3u);
  EXPECT_TRUE(textos[2] == textos[0] || textos[2] == textos[1]) << textos[2];
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsEdit);
  EXPECT_EQ(Produto(1001, "NOME"), "Eixo de transmissão 45 mm");
  Digita(data, "28/02/2024");
  Digita(peso, "");
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
  EXPECT_EQ(Textos().size(), 3u);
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

// ---- what is highlighted is what is current; numbers in every locale ------------

// The order grid's highlighted rows, the view's current row and the
// dataset's record, which must all be the same one.
struct Destaque {
  std::vector<int> selecionadas;
  int atual = -1;
  std::string registro;
};
Destaque DestaqueDe(TcxGridDBTableView& view, data::TTB& tabela) {
  Destaque d;
  for (const QModelIndex& i : view.selectionModel()->selectedRows()) d.selecionadas.push_back(i.row());
  d.atual = view.currentIndex().row();
  d.registro = tabela.FieldByName("CODIGO").AsString();
  return d;
}
std::string CodigoNaLinha(TcxGridDBTableView& view, int linha) {
  return view.model()->index(linha, view.Coluna("CODIGO")).data().toString().toStdString();
}
// A button of the view's navigator clicked.
void ClicaNaGrade(TcxGridDBTableView& view, int botao) {
  TNavegadorGrid* nav = NavegadorDaView(view);
  ASSERT_NE(nav, nullptr);
  QTest::mouseClick(nav->Botao(botao), Qt::LeftButton);
  test::RodaFila();
}

// The navigator's moves and deletes act on the row the user sees
// highlighted, in the grid's order (sorted too), and the highlight follows
// every move into sight; after a delete the row that took its place is the
// current one.
TEST_F(TelasDemo, OrdersNavigatorMovesTheHighlightAndDeletesTheHighlightedOrder) {
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  tela.resize(900, 300);  // fewer rows in sight than orders: the last is out of view
  tela.show();
  fprintf(stderr, "DBG ativa=%s %s vis=%d\n", QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "-", QApplication::activeWindow() ? qPrintable(QApplication::activeWindow()->objectName()) : "-", QApplication::activeWindow() ? QApplication::activeWindow()->isVisible() : -1);
  {
    QWidget* a = QApplication::activeWindow();
    fprintf(stderr, "DBG ativa=%s [%s] vis=%d janela=%s\n", a ? a->metaObject()->className() : "-", a ? qPrintable(a->objectName()) : "-", a ? a->isVisible() : -1, a && a->parentWidget() ? a->parentWidget()->metaObject()->className() : "-");
  }
  QApplication::setActiveWindow(&tela);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tela));
  TcxGridDBTableView& view = tela.Pedidos();
  TNavegadorGrid* nav = NavegadorDaView(view);
  ASSERT_NE(nav, nullptr);
  const auto clica = [&](int botao) { ClicaNaGrade(view, botao); };
  const auto existe = [&](const std::string& pedido) {
    return Conta("select count(*) from TPEDIDO where COD_EMPRESA = 1 and CODIGO = " + pedido);
  };
  // Highlighted, current and in sight: the one row the user acts on.
  const auto confere = [&](const std::string& pedido) {
    const Destaque d = DestaqueDe(view, tela.TabelaPedidos());
    EXPECT_EQ(d.registro, pedido);
    ASSERT_GE(d.atual, 0);
    EXPECT_EQ(CodigoNaLinha(view, d.atual), pedido);
    EXPECT_EQ(d.selecionadas, std::vector<int>{d.atual});
    const QRect lugar = view.visualRect(view.model()->index(d.atual, view.Coluna("CODIGO")));
    EXPECT_TRUE(view.viewport()->rect().intersects(lugar)) << "row " << d.atual << " out of sight";
    // The detail level lists that order's items.
    if (!tela.TabelaItens().IsEmpty())
      EXPECT_EQ(tela.TabelaItens().FieldByName("COD_PEDIDO").AsString(), pedido);
  };
  const QRect linha2 = view.visualRect(view.model()->index(1, view.Coluna("CLIENTE")));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, linha2.center());
  test::RodaFila();
  ASSERT_NO_FATAL_FAILURE(confere("5002"));
  clica(nbiLast);
  ASSERT_NO_FATAL_FAILURE(confere("5010"));
  EXPECT_EQ(nav->InfoPanel().text().toStdString(), "10 de 10");
  spy_->Responde(kSim);
  clica(nbiDelete);
  EXPECT_EQ(Textos(), Lista{"Apagar registro?"});
  EXPECT_EQ(existe("5010"), 0);
  EXPECT_EQ(existe("5002"), 1);
  ASSERT_NO_FATAL_FAILURE(confere("5009"));  // the last went: the one above it
  clica(nbiFirst);
  ASSERT_NO_FATAL_FAILURE(confere("5001"));
  clica(nbiNext);
  ASSERT_NO_FATAL_FAILURE(confere("5002"));
  clica(nbiDelete);
  EXPECT_EQ(existe("5002"), 0);
  ASSERT_NO_FATAL_FAILURE(confere("5003"));  // the row that took its place

  // Sorted by the customer, descending: the navigator goes by the rows as
  // shown and the delete takes the highlighted one.
  const int cliente = view.Coluna("CLIENTE");
  view.horizontalHeader()->setSortIndicator(cliente, Qt::DescendingOrder);
  test::RodaFila();
  clica(nbiFirst);
  const std::string primeiro = CodigoNaLinha(view, 0), segundo = CodigoNaLinha(view, 1),
                    terceiro = CodigoNaLinha(view, 2);
  ASSERT_NO_FATAL_FAILURE(confere(primeiro));
  clica(nbiNext);
  ASSERT_NO_FATAL_FAILURE(confere(segundo));
  EXPECT_EQ(nav->InfoPanel().text().toStdString(), "2 de 8");
  spy_->Limpar();
  clica(nbiDelete);
  EXPECT_EQ(Textos(), Lista{"Apagar registro?"});
  EXPECT_EQ(existe(segundo), 0);
  EXPECT_EQ(existe(primeiro), 1);
  ASSERT_NO_FATAL_FAILURE(confere(terceiro));
  EXPECT_EQ(Conta("select count(*) from TPEDIDO"), 7);
}

// A find panel that lists no order leaves no items of an order the user
// does not see, nor a way to change them or to delete that order.
TEST_F(TelasDemo, FindPanelListingNoOrderEmptiesItsItems) {
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  TcxGridDBTableView& pedidos = tela.Pedidos();
  TcxGridDBTableView& itens = tela.Itens();
  ASSERT_GT(itens.model()->rowCount(), 0);
  Clica(&pedidos.FindPanel());
  QTest::keyClicks(&pedidos.FindPanel(), "nenhum cliente assim");
  test::RodaFila();
  EXPECT_EQ(pedidos.model()->rowCount(), 0);
  EXPECT_EQ(itens.model()->rowCount(), 0);
  TNavegadorGrid* navItens = NavegadorDaView(itens);
  ASSERT_NE(navItens, nullptr);
  EXPECT_EQ(navItens->InfoPanel().text().toStdString(), "0 de 0");
  const int64_t todosItens = Conta("select count(*) from TPEDIDO_ITEM");
  for (int botao : {nbiAppend, nbiInsert, nbiEdit, nbiDelete}) {
    ClicaNaGrade(itens, botao);
    EXPECT_EQ(tela.TabelaItens().State(), DataSetState::dsBrowse) << botao;
  }
  spy_->Responde(kSim);
  ClicaNaGrade(pedidos, nbiDelete);
  EXPECT_EQ(Textos(), Lista{});
  EXPECT_EQ(Conta("select count(*) from TPEDIDO"), 10);
  EXPECT_EQ(Conta("select count(*) from TPEDIDO_ITEM"), todosItens);
  // Cleared: the order and its items again.
  pedidos.FindPanel().clear();
  test::RodaFila();
  EXPECT_EQ(pedidos.model()->rowCount(), 10);
  EXPECT_GT(itens.model()->rowCount(), 0);
}

// The process's locale as a program under LANG=<nome> has it.
class LocaleDoProcesso {
 public:
  explicit LocaleDoProcesso(const char* nome)
      : antes_(std::setlocale(LC_ALL, nullptr)), qtAntes_(QLocale()), ok_(std::setlocale(LC_ALL, nome) != nullptr) {
    KeepCNumericLocale();
    QLocale::setDefault(QLocale(QString::fromLatin1(nome).section('.', 0, 0)));
  }
  ~LocaleDoProcesso() {
    std::setlocale(LC_ALL, antes_.c_str());
    QLocale::setDefault(qtAntes_);
  }
  bool Instalado() const { return ok_; }

 private:
  std::string antes_;
  QLocale qtAntes_;
  bool ok_;
};
const std::vector<const char*>& Locales() {
  static const std::vector<const char*> l = {"C.UTF-8", "en_US.UTF-8", "pt_BR.UTF-8"};
  return l;
}

// A quantity typed with a decimal comma into an item's cell is that number
// whatever the process's locale; a text that is no number is told, naming
// the column, and nothing of it is stored.
TEST_F(TelasDemo, DecimalWithACommaInAGridCellIsTheSameInEveryLocale) {
  double esperado = 16.5;
  std::string mostrado = "12";  // 5001's first item, as the fixture has it
  for (const char* nome : Locales()) {
    SCOPED_TRACE(nome);
    LocaleDoProcesso locale(nome);
    if (!locale.Instalado()) {
      ADD_FAILURE() << nome << " is not installed (scripts/install-deps.sh generates it)";
      continue;
    }
    demo::TFMPedidos tela(*conn_, 1);
    tela.Loaded();
    ASSERT_NO_FATAL_FAILURE(Mostra(tela));
    TcxGridDBTableView& itens = tela.Itens();
    const int qtde = itens.Coluna("QTDE");
    ASSERT_GE(qtde, 0);
    const QModelIndex celula = itens.model()->index(0, qtde);
    // The grid shows what is stored, with a comma.
    EXPECT_EQ(celula.data().toString().toStdString(), mostrado);
    const auto digita = [&](const QString& texto, Qt::Key sai) {
      QTest::mouseClick(itens.viewport(), Qt::LeftButton, Qt::NoModifier, itens.visualRect(celula).center());
      test::RodaFila();
      QTest::keyClick(itens.viewport(), Qt::Key_F2);
      test::RodaFila();
      QWidget* editor = QApplication::focusWidget();
      ASSERT_TRUE(editor && editor != itens.viewport() && editor != &itens) << "F2 opened no editor";
      QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClicks(editor, texto);
      QTest::keyClick(editor, sai);
      test::RodaFila();
      if (tela.TabelaItens().State() != DataSetState::dsBrowse) ClicaNaGrade(itens, nbiPost);
    };
    const auto armazenado = [&] {
      return direct_.QueryValue("select QTDE from TPEDIDO_ITEM where COD_PEDIDO = 5001 and ITEM = 1").AsFloat();
    };
    spy_->Limpar();
    ASSERT_NO_FATAL_FAILURE(digita(QString::number(esperado, 'f', 1).replace('.', ','), Qt::Key_Return));
    EXPECT_DOUBLE_EQ(armazenado(), esperado);
    EXPECT_EQ(Textos(), Lista{});
    // Left by moving down, as "15,5" + Down stored 155 once.
    ASSERT_NO_FATAL_FAILURE(digita("1.015,25", Qt::Key_Down));
    EXPECT_DOUBLE_EQ(armazenado(), 1015.25);
    EXPECT_EQ(celula.data().toString().toStdString(), "1015,25");
    // Dots group thousands: "12.34" is no number.
    ASSERT_NO_FATAL_FAILURE(digita("12.34", Qt::Key_Return));
    EXPECT_EQ(Textos(), Lista{"Número inválido em Quantidade: 12.34"});
    EXPECT_DOUBLE_EQ(armazenado(), 1015.25);
    EXPECT_EQ(tela.TabelaItens().State(), DataSetState::dsBrowse);
    esperado += 1;
    mostrado = "1015,25";
    tela.hide();
  }
}

// The product's weight typed with a decimal comma, under every locale.
TEST_F(TelasDemo, DecimalWithACommaInAnEditIsTheSameInEveryLocale) {
  double esperado = 7.5;
  for (const char* nome : Locales()) {
    SCOPED_TRACE(nome);
    LocaleDoProcesso locale(nome);
    if (!locale.Instalado()) {
      ADD_FAILURE() << nome << " is not installed (scripts/install-deps.sh generates it)";
      continue;
    }
    demo::TelaProduto tela(*conn_, 1);
    tela.Loaded();
    ASSERT_NO_FATAL_FAILURE(Mostra(tela));
    spy_->Limpar();
    auto* peso = Controle<QLineEdit>(tela, "cPESO");
    Digita(peso, QString::number(esperado, 'f', 1).replace('.', ','));
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(Textos(), Lista{});
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_DOUBLE_EQ(direct_.QueryValue("select PESO from TPRODUTO where COD_EMPRESA = 1 and CODIGO = 1001").AsFloat(),
                     esperado);
    // Shown again as the screens show numbers.
    demo::TelaProduto outra(*conn_, 1);
    outra.Loaded();
    EXPECT_EQ(Controle<QLineEdit>(outra, "cPESO")->text(), QString::number(esperado, 'f', 1).replace('.', ','));
    esperado += 1;
  }
}

// A new order is typed in the new-item row the navigator's append focuses;
// its number is the counter's, so its cell takes no typing, and the order
// highlighted before keeps what it had.
TEST_F(TelasDemo, NewOrdersNumberTakesNoTypingAndTheOrderBeforeItKeepsItsCustomer) {
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  TcxGridDBTableView& view = tela.Pedidos();
  const int codigo = view.Coluna("CODIGO"), cliente = view.Coluna("CLIENTE");
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                    view.visualRect(view.model()->index(2, cliente)).center());
  test::RodaFila();
  ASSERT_EQ(tela.TabelaPedidos().FieldByName("CODIGO").AsString(), "5003");
  // Appended and left untouched (the find panel clicked): no order.
  ClicaNaGrade(view, nbiAppend);
  ASSERT_EQ(tela.TabelaPedidos().State(), DataSetState::dsInsert);
  TLinhaNovoItem* linha = LinhaNovoItemDaView(view);
  ASSERT_NE(linha, nullptr);
  EXPECT_TRUE(linha->TemFoco());
  Clica(&view.FindPanel());
  test::RodaFila();
  EXPECT_EQ(tela.TabelaPedidos().State(), DataSetState::dsBrowse);
  EXPECT_EQ(Conta("select count(*) from TPEDIDO"), 10);
  ClicaNaGrade(view, nbiAppend);
  ASSERT_EQ(tela.TabelaPedidos().State(), DataSetState::dsInsert);
  EXPECT_TRUE(linha->TemFoco());
  EXPECT_EQ(linha->currentIndex().column(), cliente);  // the first cell that takes typing
  // The automatic number: typed into, nothing.
  QTest::mouseClick(linha->viewport(), Qt::LeftButton, Qt::NoModifier,
                    linha->visualRect(linha->model()->index(0, codigo)).center());
  test::RodaFila();
  // Each key to what has the focus then, as the keyboard sends it (the
  // first may open an editor).
  const auto teclas = [](const QString& texto) {
    for (const QChar c : texto) {
      QTest::keyClicks(QApplication::focusWidget(), QString(c));
      test::RodaFila();
    }
  };
  teclas("777");
  EXPECT_NE(tela.TabelaPedidos().FieldByName("CODIGO").AsString(), "777");
  QTest::mouseClick(linha->viewport(), Qt::LeftButton, Qt::NoModifier,
                    linha->visualRect(linha->model()->index(0, cliente)).center());
  test::RodaFila();
  teclas("Cliente novo");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  test::RodaFila();
  if (tela.TabelaPedidos().State() != DataSetState::dsBrowse) ClicaNaGrade(view, nbiPost);
  EXPECT_EQ(Textos(), Lista{});
  EXPECT_EQ(Conta("select count(*) from TPEDIDO where CODIGO = 777"), 0);
  EXPECT_EQ(Conta("select count(*) from TPEDIDO where CLIENTE = 'Cliente novo' and CODIGO > 5010"), 1);
  EXPECT_EQ(direct_.QueryValue("select CLIENTE from TPEDIDO where CODIGO = 5003").AsString(), "Transportes Ribeiro");
  EXPECT_EQ(Conta("select count(*) from TPEDIDO"), 11);
}

// ---- scenarios: refresh, tabbing through, unknown codes, closing ----------

constexpr int kCancelar = 3;  // the third button of a yes/no/cancel box

// ---- typed numbers, typed changes, deleted orders ---------------------------------

// The texts a user types for a number, and what the one rule makes of each
// in a grid's cell and in an edit alike: the number, NULL for blank, or a
// refusal (one box, nothing stored, the text kept as typed).
struct NumeroDigitado {
  const char* texto;
  std::optional<double> valor;  // none: refused
  bool nulo = false;
};
const std::vector<NumeroDigitado>& NumerosDigitados() {
  static const std::vector<NumeroDigitado> casos = {
      {"1,2,3", std::nullopt}, {"7,5,x9", std::nullopt}, {"1.234,5", 1234.5}, {"-3,25", -3.25},
      {"", std::nullopt, true}, {"abc", std::nullopt},   {"1e3", 1000.0},     {"12.34", std::nullopt},
      {"0,5", 0.5},
  };
  return casos;
}

// The cell clicked, its editor opened with F2, its text replaced by the
// keys typed one by one (nullptr: no editor).
QWidget* DigitaNaCelula(TcxGridDBTableView& view, int linha, const char* campo, const QString& texto) {
  const QModelIndex celula = view.model()->index(linha, view.Coluna(campo));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.visualRect(celula).center());
  test::RodaFila();
  QTest::keyClick(view.viewport(), Qt::Key_F2);
  test::RodaFila();
  QWidget* editor = QApplication::focusWidget();
  if (!editor || editor == view.viewport() || editor == &view) return nullptr;
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(editor, Qt::Key_Delete);
  for (const QChar c : texto) QTest::keyClicks(editor, QString(c));
  return editor;
}

// Every text of the table typed into an item's "Quantidade" cell and left
// with Enter, then the items' "Gravar": the editor holds every key typed;
// what is stored is the number typed, or nothing and one box.
TEST_F(TelasDemo, EveryTypedTextInAQuantityCellIsTheNumberTypedOrRefusedWithOneBox) {
  const auto armazenado = [&] {
    return direct_.QueryValue("select coalesce(QTDE::text, 'nulo') from TPEDIDO_ITEM where COD_PEDIDO = 5001 and ITEM = 1")
        .AsString();
  };
  for (const NumeroDigitado& c : NumerosDigitados()) {
    SCOPED_TRACE(c.texto);
    direct_.Execute("update TPEDIDO_ITEM set QTDE = 12 where COD_PEDIDO = 5001 and ITEM = 1");
    demo::TFMPedidos tela(*conn_, 1);
    tela.Loaded();
    ASSERT_NO_FATAL_FAILURE(Mostra(tela));
    TcxGridDBTableView& itens = tela.Itens();
    spy_->Limpar();
    QWidget* editor = DigitaNaCelula(itens, 0, "QTDE", c.texto);
    ASSERT_NE(editor, nullptr) << "F2 opened no editor";
    ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
    EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text().toStdString(), c.texto);  // no key dropped
    QTest::keyClick(editor, Qt::Key_Return);
    test::RodaFila();
    if (!c.valor && !c.nulo) {
      const std::string box = std::string("Número inválido em Quantidade: ") + c.texto;
      EXPECT_EQ(Textos(), Lista{box});
      // Kept open with the text for the correction; a save says it again.
      EXPECT_EQ(QApplication::focusWidget(), editor);
      EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text().toStdString(), c.texto);
      ClicaNaGrade(itens, nbiPost);
      EXPECT_EQ(Textos(), (Lista{box, box}));
      EXPECT_EQ(armazenado(), "12");
      QTest::keyClick(editor, Qt::Key_Escape);
      test::RodaFila();
      if (tela.TabelaItens().State() != DataSetState::dsBrowse) ClicaNaGrade(itens, nbiCancel);
      EXPECT_EQ(armazenado(), "12");
      tela.hide();
      continue;
    }
    if (tela.TabelaItens().State() != DataSetState::dsBrowse) ClicaNaGrade(itens, nbiPost);
    EXPECT_EQ(Textos(), Lista{});
    EXPECT_EQ(tela.TabelaItens().State(), DataSetState::dsBrowse);
    if (c.nulo)
      EXPECT_EQ(armazenado(), "nulo");
    else
      EXPECT_DOUBLE_EQ(std::stod(armazenado()), *c.valor);
    tela.hide();
  }
}

// The same texts typed into the product's "Peso (kg)" and saved: the same
// numbers stored, the same refusals with the same box.
TEST_F(TelasDemo, EveryTypedTextInTheWeightEditIsTheNumberTypedOrRefusedWithOneBox) {
  for (const NumeroDigitado& c : NumerosDigitados()) {
    SCOPED_TRACE(c.texto);
    direct_.Execute("update TPRODUTO set PESO = 6.85 where CODIGO = 1001");
    demo::TelaProduto tela(*conn_, 1);
    tela.Loaded();
    ASSERT_NO_FATAL_FAILURE(Mostra(tela));
    spy_->Limpar();
    auto* peso = Controle<QLineEdit>(tela, "cPESO");
    Digita(peso, c.texto);
    EXPECT_EQ(peso->text().toStdString(), c.texto);
    Botao(tela, "navProduto", "Gravar");
    const std::string guardado = Produto(1001, "coalesce(PESO::text, 'nulo')");
    if (!c.valor && !c.nulo) {
      const std::string box = std::string("Número inválido em Peso (kg): ") + c.texto;
      // Told on leaving, and again by the save it stops.
      EXPECT_EQ(Textos(), (Lista{box, box}));
      EXPECT_EQ(tela.Produtos().State(), DataSetState::dsEdit);
      EXPECT_EQ(guardado, "6.85");
      Botao(tela, "navProduto", "Cancelar");
    } else {
      EXPECT_EQ(Textos(), Lista{});
      EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
      if (c.nulo)
        EXPECT_EQ(guardado, "nulo");
      else
        EXPECT_DOUBLE_EQ(std::stod(guardado), *c.valor);
    }
    tela.hide();
  }
}

// Whole numbers typed into the product's "Estoque mínimo" spin box: every
// key stays (its own check dropped the comma, "12,5" becoming 125), a
// text that is no whole number is refused with the same box, also by the
// save, and nothing of it is stored.
TEST_F(TelasDemo, EveryTypedTextInTheMinimumStockIsTheWholeNumberTypedOrRefused) {
  struct Caso {
    const char* texto;
    std::optional<int> valor;  // none: refused
  };
  for (const Caso& c : {Caso{"12,5", std::nullopt}, Caso{"1.200", 1200}, Caso{"7,5,x9", std::nullopt},
                        Caso{"abc", std::nullopt}, Caso{"30", 30}, Caso{"-3", -3}}) {
    SCOPED_TRACE(c.texto);
    direct_.Execute("update TPRODUTO set ESTOQUE_MINIMO = 4 where CODIGO = 1001");
    demo::TelaProduto tela(*conn_, 1);
    tela.Loaded();
    ASSERT_NO_FATAL_FAILURE(Mostra(tela));
    spy_->Limpar();
    auto* estoque = Controle<QAbstractSpinBox>(tela, "cESTOQUE_MINIMO");
    Digita(estoque, c.texto);
    EXPECT_EQ(estoque->text().toStdString(), c.valor ? std::to_string(*c.valor) : c.texto);
    Botao(tela, "navProduto", "Gravar");
    if (!c.valor) {
      const std::string box = std::string("Número inválido em Estoque mínimo: ") + c.texto;
      EXPECT_EQ(Textos(), (Lista{box, box}));
      EXPECT_EQ(tela.Produtos().State(), DataSetState::dsEdit);
      EXPECT_EQ(Produto(1001, "ESTOQUE_MINIMO"), "4");
      Botao(tela, "navProduto", "Cancelar");
    } else {
      EXPECT_EQ(Textos(), Lista{});
      EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
      EXPECT_EQ(Produto(1001, "ESTOQUE_MINIMO"), std::to_string(*c.valor));
    }
    tela.hide();
  }
}

// "Peso (kg)" shows the stored 7.5 with a comma, also once the focus
// passed through it (the edit and its field control), and is stored
// unchanged.
TEST_F(TelasDemo, TheWeightKeepsItsCommaOnceTheFocusPassedThroughIt) {
  direct_.Execute("update TPRODUTO set PESO = 7.5 where CODIGO = 1001");
  demo::TelaProduto tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  ASSERT_TRUE(tela.MostraAba("Dicionário"));
  ASSERT_TRUE(test::Ate([&] { return tela.CamposConstruidos() == 13; }));
  auto* controle = tela.findChild<TJUVControle*>("JuvCtrl_TPRODUTO_PESO");
  ASSERT_NE(controle, nullptr);
  auto* doCampo = dynamic_cast<QLineEdit*>(controle->_Controle());
  ASSERT_NE(doCampo, nullptr);
  for (QLineEdit* peso : {Controle<QLineEdit>(tela, "cPESO"), doCampo}) {
    SCOPED_TRACE(peso->objectName().toStdString());
    EXPECT_EQ(peso->text(), "7,5");
    Clica(peso);
    EXPECT_EQ(peso->text(), "7,5");
    QTest::keyClick(peso, Qt::Key_End);
    QTest::keyClick(peso, Qt::Key_Tab);
    test::RodaFila();
    EXPECT_EQ(peso->text(), "7,5");
  }
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
  EXPECT_EQ(Produto(1001, "PESO::text"), "7.5");
  EXPECT_EQ(Textos(), Lista{});
}

// A text that is no number typed into "Peso (kg)" as the first change and
// not left: "Gravar" says so and keeps the record in edit.
TEST_F(TelasDemo, SavingWithABadNumberStillInTheEditSaysSo) {
  demo::TelaProduto tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  auto* peso = Controle<QLineEdit>(tela, "cPESO");
  Digita(peso, "7,5,x9", false);
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsEdit);
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Textos(), Lista{"Número inválido em Peso (kg): 7,5,x9"});
  EXPECT_EQ(tela.Produtos().State(), DataSetState::dsEdit);
  EXPECT_EQ(peso->text(), "7,5,x9");
  EXPECT_EQ(Produto(1001, "PESO::text"), "6.85");
}

// The order grid as the demo opens it, nothing clicked (its current cell
// in the hidden company column): "Último" and "Primeiro" bring the
// highlighted order into sight.
TEST_F(TelasDemo, LastAndFirstBringTheHighlightedOrderIntoSight) {
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  tela.resize(900, 620);
  tela.show();
  QApplication::setActiveWindow(&tela);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&tela));
  test::RodaFila();
  TcxGridDBTableView& view = tela.Pedidos();
  for (const auto& [botao, pedido] : {std::pair{nbiLast, "5010"}, std::pair{nbiFirst, "5001"}}) {
    SCOPED_TRACE(pedido);
    ClicaNaGrade(view, botao);
    const Destaque d = DestaqueDe(view, tela.TabelaPedidos());
    EXPECT_EQ(d.registro, pedido);
    ASSERT_GE(d.atual, 0);
    EXPECT_EQ(d.selecionadas, std::vector<int>{d.atual});
    const QRect lugar = view.visualRect(view.model()->index(d.atual, view.Coluna("CLIENTE")));
    EXPECT_TRUE(view.viewport()->rect().contains(lugar)) << "row " << d.atual << " out of sight";
  }
}

// The order window closed with an item's quantity still in its open cell
// editor: asked as an edit is (Cancelar keeps the window and the text, Sim
// stores it); a text that is no number keeps the window, told.
TEST_F(TelasDemo, ClosingTheOrdersWithACellEditorOpenAsksAndKeepsWhatWasTyped) {
  const auto armazenado = [&] {
    return direct_.QueryValue("select QTDE::text from TPEDIDO_ITEM where COD_PEDIDO = 5001 and ITEM = 2").AsString();
  };
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  QWidget* editor = DigitaNaCelula(tela.Itens(), 1, "QTDE", "4,4,5");
  ASSERT_NE(editor, nullptr);
  spy_->Limpar();
  tela.close();
  test::RodaFila();
  EXPECT_EQ(Textos(), Lista{"Número inválido em Quantidade: 4,4,5"});
  EXPECT_TRUE(tela.isVisible());
  EXPECT_EQ(armazenado(), "4");
  editor = DigitaNaCelula(tela.Itens(), 1, "QTDE", "44,5");
  ASSERT_NE(editor, nullptr);
  spy_->Limpar();
  spy_->Responde(kCancelar);
  tela.close();
  test::RodaFila();
  EXPECT_EQ(Textos(), Lista{"Deseja gravar as alterações?"});
  EXPECT_TRUE(tela.isVisible());
  EXPECT_EQ(qobject_cast<QLineEdit*>(editor)->text(), "44,5");
  EXPECT_EQ(armazenado(), "4");
  spy_->Responde(kSim);
  tela.close();
  test::RodaFila();
  EXPECT_FALSE(tela.isVisible());
  EXPECT_EQ(armazenado(), "44.5");
}

// An item added through the items' new-item row belongs to the order
// shown; a quantity that is no number is refused there as in a row.
TEST_F(TelasDemo, AnItemAddedThroughTheNewItemRowBelongsToTheOrderShown) {
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  TcxGridDBTableView& itens = tela.Itens();
  TLinhaNovoItem* linha = LinhaNovoItemDaView(itens);
  ASSERT_NE(linha, nullptr);
  QTest::mouseClick(linha->viewport(), Qt::LeftButton, Qt::NoModifier,
                    linha->visualRect(linha->model()->index(0, itens.Coluna("QTDE"))).center());
  test::RodaFila();
  for (const QChar c : QString("2,5,1")) {
    QTest::keyClicks(QApplication::focusWidget(), QString(c));
    test::RodaFila();
  }
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(qobject_cast<QLineEdit*>(editor), nullptr);
  QTest::keyClick(editor, Qt::Key_Return);
  test::RodaFila();
  EXPECT_EQ(Textos(), Lista{"Número inválido em Quantidade: 2,5,1"});
  EXPECT_EQ(Conta("select count(*) from TPEDIDO_ITEM where COD_PEDIDO = 5001"), 3);
  spy_->Limpar();
  QTest::keyClick(editor, Qt::Key_Backspace);
  QTest::keyClick(editor, Qt::Key_Backspace);
  QTest::keyClick(editor, Qt::Key_Return);
  test::RodaFila();
  if (tela.TabelaItens().State() != DataSetState::dsBrowse) ClicaNaGrade(itens, nbiPost);
  EXPECT_EQ(Textos(), Lista{});
  EXPECT_EQ(Conta("select count(*) from TPEDIDO_ITEM where COD_PEDIDO = 5001"), 4);
  EXPECT_EQ(Conta("select count(*) from TPEDIDO_ITEM where COD_PEDIDO = 5001 and QTDE = 2.5"), 1);
}

// An item's quantity typed and left with Enter (the item in edit), then
// another order clicked: the item is stored as moving to another item
// would store it, and the other order's items are shown.
TEST_F(TelasDemo, AnItemEditIsStoredWhenAnotherOrderIsClicked) {
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  TcxGridDBTableView& pedidos = tela.Pedidos();
  const auto clicaPedido = [&](int linha) {
    QTest::mouseClick(pedidos.viewport(), Qt::LeftButton, Qt::NoModifier,
                      pedidos.visualRect(pedidos.model()->index(linha, pedidos.Coluna("CLIENTE"))).center());
    test::RodaFila();
  };
  clicaPedido(3);
  ASSERT_EQ(tela.TabelaPedidos().FieldByName("CODIGO").AsString(), "5004");
  QWidget* editor = DigitaNaCelula(tela.Itens(), 3, "QTDE", "77");
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_Return);
  test::RodaFila();
  ASSERT_EQ(tela.TabelaItens().State(), DataSetState::dsEdit);
  clicaPedido(5);
  EXPECT_EQ(tela.TabelaPedidos().FieldByName("CODIGO").AsString(), "5006");
  EXPECT_EQ(direct_.QueryValue("select QTDE::text from TPEDIDO_ITEM where COD_PEDIDO = 5004 and ITEM = 4").AsString(),
            "77");
  EXPECT_EQ(tela.TabelaItens().State(), DataSetState::dsBrowse);
  EXPECT_EQ(tela.TabelaItens().FieldByName("COD_PEDIDO").AsString(), "5006");
  EXPECT_EQ(Textos(), Lista{});
}

// An order deleted takes its items with it; the number the counter gives
// back opens a new order with no items. An order whose items the screen
// does not hold all is refused by the database: one box, and the order
// and its items are all still there, on screen too.
TEST_F(TelasDemo, DeletingAnOrderDeletesItsItemsOrIsRefusedWhole) {
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  TcxGridDBTableView& pedidos = tela.Pedidos();
  const auto itens = [&](const std::string& pedido) {
    return Conta("select count(*) from TPEDIDO_ITEM where COD_EMPRESA = 1 and COD_PEDIDO = " + pedido);
  };
  ClicaNaGrade(pedidos, nbiLast);
  ASSERT_EQ(tela.TabelaPedidos().FieldByName("CODIGO").AsString(), "5010");
  ASSERT_EQ(itens("5010"), 3);
  spy_->Responde(kSim);
  ClicaNaGrade(pedidos, nbiDelete);
  EXPECT_EQ(Textos(), Lista{"Apagar registro?"});
  EXPECT_EQ(Conta("select count(*) from TPEDIDO where CODIGO = 5010"), 0);
  EXPECT_EQ(itens("5010"), 0);
  EXPECT_EQ(Conta("select VALOR from TGENERAT where COD_EMPRESA = 1 and TABELA = 'TPEDIDO'"), 5009);
  // The next order takes the number back, with no items.
  ClicaNaGrade(pedidos, nbiAppend);
  ASSERT_EQ(tela.TabelaPedidos().State(), DataSetState::dsInsert);
  for (const QChar c : QString("Cliente novo")) {
    QTest::keyClicks(QApplication::focusWidget(), QString(c));
    test::RodaFila();
  }
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  test::RodaFila();
  if (tela.TabelaPedidos().State() != DataSetState::dsBrowse) ClicaNaGrade(pedidos, nbiPost);
  ASSERT_EQ(tela.TabelaPedidos().State(), DataSetState::dsBrowse);
  EXPECT_EQ(Conta("select count(*) from TPEDIDO where CODIGO = 5010 and CLIENTE = 'Cliente novo'"), 1);
  EXPECT_EQ(tela.TabelaPedidos().FieldByName("CODIGO").AsString(), "5010");
  EXPECT_EQ(tela.Itens().model()->rowCount(), 0);
  EXPECT_EQ(itens("5010"), 0);

  // An item the screen never read (another user's): the database keeps the
  // order, and so does the screen.
  ClicaNaGrade(pedidos, nbiFirst);
  ASSERT_EQ(tela.TabelaPedidos().FieldByName("CODIGO").AsString(), "5001");
  direct_.Execute("insert into TPEDIDO_ITEM (COD_EMPRESA, COD_PEDIDO, ITEM, QTDE) values (1, 5001, 9, 1)");
  spy_->Limpar();
  ClicaNaGrade(pedidos, nbiDelete);
  const Lista textos = Textos();
  ASSERT_EQ(textos.size(), 2u) << ::testing::PrintToString(textos);
  EXPECT_EQ(textos[0], "Apagar registro?");
  EXPECT_EQ(textos[1], "O registro de TPEDIDO não pode ser apagado: há registros em TPEDIDO_ITEM que apontam para ele.");
  EXPECT_EQ(Conta("select count(*) from TPEDIDO where CODIGO = 5001"), 1);
  EXPECT_EQ(itens("5001"), 4);
  EXPECT_EQ(tela.TabelaPedidos().ChangeCount(), 0u);
  EXPECT_EQ(tela.TabelaItens().ChangeCount(), 0u);
  EXPECT_EQ(pedidos.model()->rowCount(), 10);
  EXPECT_EQ(tela.TabelaPedidos().FieldByName("CODIGO").AsString(), "5001");
  EXPECT_EQ(tela.Itens().model()->rowCount(), 4);  // as the database has them
}


class TelasDemoCenarios : public TelasDemo {
 protected:
  // The product's row as the database holds it, every column.
  std::string Registro(int codigo) {
    return direct_
        .QueryValue("select t::text from TPRODUTO t where COD_EMPRESA = 1 and CODIGO = " + std::to_string(codigo))
        .AsString();
  }
  static void VaiPara(data::TTB& produtos, int codigo) {
    ASSERT_TRUE(produtos.Locate("COD_EMPRESA;CODIGO", {Value(int64_t{1}), Value(int64_t{codigo})})) << codigo;
  }
  // The product screen loaded, on the product, and shown.
  void AbreProduto(std::unique_ptr<demo::TelaProduto>& tela, int codigo) {
    tela = std::make_unique<demo::TelaProduto>(*conn_, 1);
    tela->Loaded();
    ASSERT_NO_FATAL_FAILURE(VaiPara(tela->Produtos(), codigo));
    ASSERT_NO_FATAL_FAILURE(Mostra(*tela));
  }
  // Tab from the focused control until the focus is back on a control it
  // was on; how many controls took it.
  static int Tabula() {
    std::vector<QWidget*> vistos;
    for (int i = 0; i < 300; ++i) {
      QWidget* foco = QApplication::focusWidget();
      if (!foco || std::find(vistos.begin(), vistos.end(), foco) != vistos.end()) break;
      vistos.push_back(foco);
      QTest::keyClick(foco, Qt::Key_Tab);
      test::RodaFila();
    }
    return static_cast<int>(vistos.size());
  }
  // The editor a field control built.
  template <class W>
  static W* Editor(const QWidget& tela, const char* nome) {
    auto* controle = tela.findChild<TJUVControle*>(nome);
    EXPECT_NE(controle, nullptr) << nome;
    W* editor = controle ? dynamic_cast<W*>(controle->_Controle()) : nullptr;
    EXPECT_NE(editor, nullptr) << nome;
    return editor;
  }
  // The Dicionário page shown, its field controls built.
  static void Dicionario(demo::TelaProduto& tela) {
    ASSERT_TRUE(tela.MostraAba("Dicionário"));
    ASSERT_TRUE(test::Ate([&] { return tela.CamposConstruidos() == 13; }));
  }
};

// ---- scenarios: typed dates, the wheel, refresh, refused saves ----------

// The wheel turned over a control as a mouse turns it: to the widget under
// the pointer, handed on to its parents while none takes it.
void Roda(QWidget* controle, int passos) {
  ASSERT_NE(controle, nullptr);
  QWidget* janela = controle->window();
  const QPoint naJanela = controle->mapTo(janela, QPoint(controle->width() / 2, controle->height() / 2));
  QWidget* alvo = janela->childAt(naJanela);
  if (!alvo) alvo = janela;
  QWheelEvent roda(alvo->mapFrom(janela, naJanela), janela->mapToGlobal(naJanela), QPoint(), QPoint(0, 120 * passos),
                   Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&roda);
  QApplication::instance()->notify(alvo, &roda);
  test::RodaFila();
}

// A date typed over the one shown, wherever the cursor was put, is stored
// as typed, with or without its slashes, or told once and never stored;
// never a mix of the old date and the keys.
TEST_F(TelasDemoCenarios, ADateTypedOverTheShownOneIsStoredAsTypedOrToldOnce) {
  enum class Onde { BordaEsquerdaEHome, NoDia, NoAno, Tab };
  struct Caso {
    const char* controle;
    const char* coluna;
    Onde onde;
    QString digitado;
    std::string gravado;  // empty: refused, the database unchanged
  };
  const char* const kData = "to_char(DT_CADASTRO, 'DD/MM/YYYY')";
  const char* const kRevisao = "to_char(DT_REVISAO, 'DD/MM/YYYY HH24:MI')";
  const char* const kHora = "to_char(HORA_CORTE, 'HH24:MI')";
  const std::vector<Caso> casos = {
      {"cDT_CADASTRO", kData, Onde::BordaEsquerdaEHome, "25/12/2023", "25/12/2023"},
      {"cDT_CADASTRO", kData, Onde::NoDia, "25/12/2023", "25/12/2023"},
      {"cDT_CADASTRO", kData, Onde::NoAno, "25/12/2023", "25/12/2023"},
      {"cDT_CADASTRO", kData, Onde::Tab, "25/12/2023", "25/12/2023"},
      {"cDT_CADASTRO", kData, Onde::NoDia, "25122023", "25/12/2023"},
      {"cDT_CADASTRO", kData, Onde::BordaEsquerdaEHome, "251223", "25/12/2023"},
      {"cDT_CADASTRO", kData, Onde::NoAno, "1/2/24", "01/02/2024"},
      {"cDT_CADASTRO", kData, Onde::NoDia, "31/02/2023", ""},
      {"cDT_CADASTRO", kData, Onde::BordaEsquerdaEHome, "25", ""},
      {"cDT_CADASTRO", kData, Onde::NoDia, "2512202", ""},
      {"cDT_REVISAO", kRevisao, Onde::NoDia, "25/12/2023 14:30", "25/12/2023 14:30"},
      {"cDT_REVISAO", kRevisao, Onde::BordaEsquerdaEHome, "251220231430", "25/12/2023 14:30"},
      {"cDT_REVISAO", kRevisao, Onde::NoAno, "25/12/2023", "25/12/2023 00:00"},
      {"cHORA_CORTE", kHora, Onde::NoDia, "1430", "14:30"},
      {"cHORA_CORTE", kHora, Onde::BordaEsquerdaEHome, "7:05", "07:05"},
      {"cHORA_CORTE", kHora, Onde::NoDia, "25:00", ""},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::string(c.controle) + " " + c.digitado.toStdString() + " " + std::to_string(int(c.onde)));
    direct_.Execute("update TPRODUTO set DT_CADASTRO = '2023-09-04', DT_REVISAO = '2024-06-30 17:45', "
                    "HORA_CORTE = '1899-12-30 16:00' where CODIGO = 1004");
    const std::string antes = Registro(1004);
    std::unique_ptr<demo::TelaProduto> aberta;
    ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1004));
    demo::TelaProduto& tela = *aberta;
    ASSERT_TRUE(tela.MostraAba("Datas"));
    spy_->Limpar();
    auto* edit = Controle<QDateTimeEdit>(tela, c.controle);
    ASSERT_NE(edit, nullptr);
    const QString mostrado = edit->text();
    auto* linha = edit->findChild<QLineEdit*>();
    ASSERT_NE(linha, nullptr);
    const int largura = edit->fontMetrics().horizontalAdvance(QStringLiteral("0"));
    switch (c.onde) {
      // Clicks reach the edit's line, the widget under the pointer.
      case Onde::BordaEsquerdaEHome:
        QTest::mouseClick(linha, Qt::LeftButton, Qt::NoModifier, QPoint(1, linha->height() / 2));
        ASSERT_TRUE(test::Ate([&] { return edit->hasFocus(); }));
        QTest::keyClick(edit, Qt::Key_Home);
        break;
      case Onde::NoDia:
      case Onde::NoAno:
        QTest::mouseClick(linha, Qt::LeftButton, Qt::NoModifier,
                          QPoint(2 + largura * (c.onde == Onde::NoDia ? 1 : 8), linha->height() / 2));
        ASSERT_TRUE(test::Ate([&] { return edit->hasFocus(); }));
        break;
      case Onde::Tab: {
        // From the control before it on the page.
        QWidget* antes = edit->previousInFocusChain();
        antes->setFocus(Qt::OtherFocusReason);
        ASSERT_TRUE(test::Ate([&] { return antes->hasFocus(); }));
        QTest::keyClick(antes, Qt::Key_Tab);
        ASSERT_TRUE(test::Ate([&] { return edit->hasFocus(); }));
        break;
      }
    }
    QTest::keyClicks(edit, c.digitado);
    QTest::keyClick(edit, Qt::Key_Tab);
    test::RodaFila();
    if (c.gravado.empty()) {
      EXPECT_EQ(Textos().size(), 1u);
      if (!Textos().empty()) EXPECT_NE(Textos()[0].find(": " + c.digitado.toStdString()), std::string::npos) << Textos()[0];
      EXPECT_EQ(edit->text(), c.digitado);  // kept for the correction
    } else {
      EXPECT_EQ(Textos(), Lista{});
      EXPECT_NE(edit->text(), mostrado);
    }
    if (tela.Produtos().State() != DataSetState::dsBrowse) Botao(tela, "navProduto", "Gravar");
    if (c.gravado.empty()) {
      EXPECT_LE(Textos().size(), 1u);  // the save held back, without a second box
      EXPECT_EQ(Registro(1004), antes);
    } else {
      EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
      EXPECT_EQ(Produto(1004, c.coluna), c.gravado);
    }
    tela.Produtos().Cancel();
  }
}

// The wheel over a control the user has not focused changes nothing, in
// the screen's controls and in the field controls alike; once focused, it
// turns the value.
TEST_F(TelasDemoCenarios, TheWheelChangesOnlyAControlTheUserFocused) {
  std::unique_ptr<demo::TelaProduto> aberta;
  ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1003));
  demo::TelaProduto& tela = *aberta;
  ASSERT_NO_FATAL_FAILURE(Dicionario(tela));
  const std::string antes = Registro(1003);
  struct Caso {
    const char* aba;
    const char* controle;
    bool campo;  // a field control's editor
  };
  for (const Caso& c : {Caso{"Dicionário", "cESTOQUE_MINIMO", false}, Caso{"Dicionário", "cTIPO", false},
                        Caso{"Dicionário", "cCOD_FAMILIA", false}, Caso{"Dicionário", "cUNIDADE", false},
                        Caso{"Datas", "cDT_CADASTRO", false}, Caso{"Datas", "cHORA_CORTE", false},
                        Caso{"Dicionário", "JuvCtrl_TPRODUTO_ESTOQUE_MINIMO", true},
                        Caso{"Dicionário", "JuvCtrl_TPRODUTO_TIPO", true},
                        Caso{"Dicionário", "JuvCtrl_TPRODUTO_UNIDADE", true},
                        Caso{"Dicionário", "JuvCtrl_TPRODUTO_DT_CADASTRO", true}}) {
    SCOPED_TRACE(c.controle);
    ASSERT_TRUE(tela.MostraAba(c.aba));
    QWidget* w = c.campo ? Editor<QWidget>(tela, c.controle) : Controle<QWidget>(tela, c.controle);
    ASSERT_NE(w, nullptr);
    Clica(Controle<QWidget>(tela, "cNOME"));
    Roda(w, 2);
    Roda(w, -1);
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_FALSE(w->hasFocus());
  }
  EXPECT_EQ(Registro(1003), antes);
  // Focused by a click, the spin edit turns.
  auto* estoque = Controle<QSpinBox>(tela, "cESTOQUE_MINIMO");
  Clica(estoque);
  Roda(estoque, 2);
  EXPECT_EQ(estoque->value(), 32);
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Produto(1003, "ESTOQUE_MINIMO"), "32");
  EXPECT_EQ(Textos(), Lista{});
}

// "Atualizar" reads every product again and stays on the one shown; the
// others stay reachable with the navigator.
TEST_F(TelasDemoCenarios, RefreshKeepsEveryProductReachable) {
  std::unique_ptr<demo::TelaProduto> aberta;
  ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1003));
  demo::TelaProduto& tela = *aberta;
  direct_.Execute("update TPRODUTO set NOME = 'Rolamento 6208 ZZ' where CODIGO = 1005");
  Botao(tela, "navProduto", "Atualizar");
  auto* titulo = Controle<QLabel>(tela, "lProduto");
  EXPECT_EQ(titulo->text(), "1003 - Barra redonda SAE 1045 50 mm");
  EXPECT_EQ(tela.Produtos().RecordCount(), 5u);
  Botao(tela, "navProduto", "Primeiro");
  EXPECT_EQ(titulo->text().left(7), "1001 - ");
  Botao(tela, "navProduto", "Próximo");
  EXPECT_EQ(titulo->text().left(7), "1002 - ");
  Botao(tela, "navProduto", "Último");
  EXPECT_EQ(titulo->text(), "1005 - Rolamento 6208 ZZ");
  Botao(tela, "navProduto", "Anterior");
  EXPECT_EQ(titulo->text().left(7), "1004 - ");
  // Typed into after the refresh: that record saved, no other.
  Digita(Controle<QWidget>(tela, "cREFERENCIA"), "CH-0004");
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Produto(1004, "REFERENCIA"), "CH-0004");
  EXPECT_EQ(Produto(1003, "REFERENCIA"), "BR-1045");
  EXPECT_EQ(Textos(), Lista{});
}

// A save the database refuses keeps the record in edit with what was
// typed, told in Portuguese by the field it names; the close asks, and a
// correction saves it. An edit takes no more characters than its field.
TEST_F(TelasDemoCenarios, ASaveTheDatabaseRefusesKeepsTheTypedRecordInEdit) {
  struct Caso {
    const char* alteracao;  // made after the screen opened
    const char* controle;
    QString digitado, corrigido;
    std::string caixa;
    const char* coluna;
  };
  const std::vector<Caso> casos = {
      {"alter table TPRODUTO alter column REFERENCIA type varchar(8)", "cREFERENCIA", "BR-1045-XYZ", "BR-1046",
       "Referência: o texto tem 11 caracteres; cabem 8", "REFERENCIA"},
      {"alter table TPRODUTO alter column CODIGO_NA_FABRICA set not null", "cCODIGO_NA_FABRICA", "", "BR-1045-51",
       "Número da Peça no Fabricante: não pode ficar vazio", "CODIGO_NA_FABRICA"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.controle);
    std::unique_ptr<demo::TelaProduto> aberta;
    ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1003));
    demo::TelaProduto& tela = *aberta;
    const std::string antes = Registro(1003);
    direct_.Execute(c.alteracao);
    spy_->Limpar();
    Digita(Controle<QWidget>(tela, c.controle), c.digitado);
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(Textos(), Lista{c.caixa});
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsEdit);
    EXPECT_EQ(Controle<QLineEdit>(tela, c.controle)->text(), c.digitado);
    EXPECT_EQ(Registro(1003), antes);
    // The close asks; Cancelar keeps the window and the typing.
    spy_->Responde(kCancelar);
    tela.close();
    test::RodaFila();
    EXPECT_TRUE(tela.isVisible());
    EXPECT_EQ(Controle<QLineEdit>(tela, c.controle)->text(), c.digitado);
    Digita(Controle<QWidget>(tela, c.controle), c.corrigido);
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_EQ(Produto(1003, c.coluna), c.corrigido.toStdString());
    EXPECT_EQ(Textos().size(), 2u);
  }
  // A new product refused: in insert again with what was typed, saved once
  // mended.
  {
    direct_.Execute("alter table TPRODUTO alter column REFERENCIA type varchar(60)");
    std::unique_ptr<demo::TelaProduto> aberta;
    ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1001));
    demo::TelaProduto& tela = *aberta;
    direct_.Execute("alter table TPRODUTO alter column REFERENCIA type varchar(8)");
    direct_.Execute("alter table TPRODUTO alter column CODIGO_NA_FABRICA drop not null");
    spy_->Limpar();
    Botao(tela, "navProduto", "Incluir");
    ASSERT_EQ(tela.Produtos().State(), DataSetState::dsInsert);
    Digita(Controle<QWidget>(tela, "cNOME"), "Chapa 9");
    Digita(Controle<QWidget>(tela, "cREFERENCIA"), "CN-12345678");
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(Textos(), Lista{"Referência: o texto tem 11 caracteres; cabem 8"});
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsInsert);
    EXPECT_EQ(Controle<QLineEdit>(tela, "cNOME")->text(), "Chapa 9");
    EXPECT_EQ(Conta("select count(*) from TPRODUTO where NOME = 'Chapa 9'"), 0);
    Digita(Controle<QWidget>(tela, "cREFERENCIA"), "CN-1");
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_EQ(Conta("select count(*) from TPRODUTO where NOME = 'Chapa 9' and REFERENCIA = 'CN-1'"), 1);
    EXPECT_EQ(Conta("select count(*) from TPRODUTO"), 6);
    EXPECT_EQ(Textos().size(), 1u);
  }
  // 230 characters typed into the 200 of the name: 200 taken and saved.
  std::unique_ptr<demo::TelaProduto> aberta;
  ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1002));
  spy_->Limpar();
  Digita(Controle<QWidget>(*aberta, "cNOME"), QString(230, QChar('N')));
  EXPECT_EQ(Controle<QLineEdit>(*aberta, "cNOME")->text().size(), 200);
  Botao(*aberta, "navProduto", "Gravar");
  EXPECT_EQ(Produto(1002, "length(NOME)"), "200");
  EXPECT_EQ(Textos(), Lista{});
}

// The family combo: a name not in its list is told once and kept for the
// correction, never stored; Escape in an edit gives back what it held; a
// long name does not widen the window past the screen.
TEST_F(TelasDemoCenarios, UnknownFamilyNamesEscapeAndLongNames) {
  std::unique_ptr<demo::TelaProduto> aberta;
  ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1004));
  demo::TelaProduto& tela = *aberta;
  const std::string antes = Registro(1004);
  // Escape in the name: the name it had.
  auto* nome = Controle<QLineEdit>(tela, "cNOME");
  Clica(nome);
  QTest::keyClick(nome, Qt::Key_End);
  QTest::keyClicks(nome, " galvanizada");
  QTest::keyClick(nome, Qt::Key_Escape);
  EXPECT_EQ(nome->text(), "Chapa de aço 3 mm");
  QTest::keyClick(nome, Qt::Key_Tab);
  // And in the family's code edit.
  auto* codigo = Controle<QLineEdit>(tela, "eFamilia");
  Clica(codigo);
  QTest::keyClick(codigo, Qt::Key_End);
  QTest::keyClicks(codigo, "7");
  QTest::keyClick(codigo, Qt::Key_Escape);
  EXPECT_EQ(codigo->text(), "3");
  QTest::keyClick(codigo, Qt::Key_Tab);
  if (tela.Produtos().State() != DataSetState::dsBrowse) Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Registro(1004), antes);
  // A family name the list lacks: one box, kept; Escape gives the family back.
  auto* familia = Controle<QComboBox>(tela, "cCOD_FAMILIA");
  Digita(familia, "Parafusos");
  EXPECT_EQ(Textos(), Lista{"Valor fora da lista em Família: Parafusos"});
  EXPECT_EQ(familia->currentText(), "Parafusos");
  if (tela.Produtos().State() != DataSetState::dsBrowse) Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Registro(1004), antes);
  QWidget* foco = QApplication::focusWidget();
  ASSERT_NE(foco, nullptr);
  QTest::keyClick(foco, Qt::Key_Escape);
  EXPECT_EQ(familia->currentText(), "Chapas e perfis");
  EXPECT_EQ(Registro(1004), antes);
  EXPECT_EQ(Textos().size(), 1u);
  // A name of 200 characters shown: the window as wide as before.
  const int largura = tela.width();
  direct_.Execute("update TPRODUTO set NOME = repeat('Chapa longa ', 16) where CODIGO = 1005");
  Botao(tela, "navProduto", "Atualizar");
  Botao(tela, "navProduto", "Último");
  ASSERT_EQ(Controle<QLabel>(tela, "lProduto")->text().left(7), "1005 - ");
  test::RodaFila();
  EXPECT_LE(tela.minimumSizeHint().width(), tela.screen()->availableGeometry().width());
  EXPECT_EQ(tela.width(), largura);
}

// "Atualizar" shows the record again as stored, and a save after it writes
// what was typed, to that record and nothing else.
TEST_F(TelasDemoCenarios, RefreshShowsTheRecordAndTheSaveAfterItWritesOnlyWhatWasTyped) {
  {
    std::unique_ptr<demo::TelaProduto> aberta;
    ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1002));
    demo::TelaProduto& tela = *aberta;
    const std::string antes = Registro(1002);
    // Changed meanwhile by someone else: the refresh shows it.
    direct_.Execute("update TPRODUTO set REFERENCIA = 'SM-0209' where CODIGO = 1002");
    Botao(tela, "navProduto", "Atualizar");
    auto* nome = Controle<QLineEdit>(tela, "cNOME");
    EXPECT_EQ(nome->text(), "Suporte do mancal");
    EXPECT_EQ(Controle<QLineEdit>(tela, "cCODIGO")->text(), "1002");
    EXPECT_EQ(Controle<QLineEdit>(tela, "cREFERENCIA")->text(), "SM-0209");
    EXPECT_EQ(Controle<QLineEdit>(tela, "eFamilia")->text(), "2");
    EXPECT_EQ(Controle<QLabel>(tela, "lFamilia")->text(), "Suportes e mancais");
    EXPECT_EQ(Controle<QLabel>(tela, "lProduto")->text(), "1002 - Suporte do mancal");
    Clica(nome);
    QTest::keyClick(nome, Qt::Key_End);
    QTest::keyClicks(nome, " R");
    QTest::keyClick(nome, Qt::Key_Tab);
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_EQ(Produto(1002, "NOME"), "Suporte do mancal R");
    direct_.Execute("update TPRODUTO set NOME = 'Suporte do mancal', REFERENCIA = 'SM-0208' where CODIGO = 1002");
    EXPECT_EQ(Registro(1002), antes);
    EXPECT_EQ(Textos(), Lista{});
  }
  // The base form: refreshed, typed into and saved.
  demo::TFMDemoProduto tela(*conn_, 1);
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  const std::string codigo = tela.Produtos().FieldByName("CODIGO").AsString();
  Botao(tela, "navProduto", "Atualizar");
  auto* nome = Controle<QLineEdit>(tela, "edNome");
  EXPECT_EQ(nome->text().toStdString(), Produto(std::stoi(codigo), "NOME"));
  Clica(nome);
  QTest::keyClick(nome, Qt::Key_End);
  QTest::keyClicks(nome, " R");
  QTest::keyClick(nome, Qt::Key_Tab);
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Produto(std::stoi(codigo), "NOME"), nome->text().toStdString());
  EXPECT_EQ(nome->text().right(2), " R");
  EXPECT_EQ(Textos(), Lista{});
}

// Tab through every control of every page, then save: the record is as it
// was, with no box (the unit, a lookup combo, keeps its "M").
TEST_F(TelasDemoCenarios, TabbingThroughEveryPageAndSavingChangesNothing) {
  std::unique_ptr<demo::TelaProduto> aberta;
  ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1003));
  demo::TelaProduto& tela = *aberta;
  const std::string antes = Registro(1003);
  for (const char* aba : {"Datas", "Textos", "Foto", "Dicionário"}) {
    SCOPED_TRACE(aba);
    ASSERT_TRUE(tela.MostraAba(aba));
    if (std::string(aba) == "Dicionário") ASSERT_NO_FATAL_FAILURE(Dicionario(tela));
    Clica(Controle<QWidget>(tela, "cNOME"));
    EXPECT_GE(Tabula(), 12);
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
  }
  EXPECT_EQ(Editor<QComboBox>(tela, "JuvCtrl_TPRODUTO_UNIDADE")->currentText(), "M");
  if (tela.Produtos().State() != DataSetState::dsBrowse) Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Registro(1003), antes);
  EXPECT_EQ(Textos(), Lista{});
  EXPECT_LE(VinculoCampo::ProfundidadeMaxima(), kProfundidadeMaxima);
}

// A code that does not exist, typed into each code control: one box, the
// field cleared for the correction; the record saved after a correction,
// or cancelled, holds only what the user chose.
TEST_F(TelasDemoCenarios, UnknownCodesInEveryCodeControlAreToldOnceAndNeverSaved) {
  struct Caso {
    const char* controle;  // a lookup edit, or a field control's editor
    bool campo;
    QString desconhecido, valido;
    const char* coluna;
    std::string gravado;
  };
  const std::vector<Caso> casos = {
      {"eFamilia", false, "55", "3", "COD_FAMILIA", "3"},
      {"JuvCtrl_TPRODUTO_COD_FAMILIA", true, "55", "2", "COD_FAMILIA", "2"},
      {"JuvCtrl_TPRODUTO_UNIDADE", true, "XX", "KG", "UNIDADE", "KG"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.controle);
    std::unique_ptr<demo::TelaProduto> aberta;
    ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1003));
    demo::TelaProduto& tela = *aberta;
    ASSERT_NO_FATAL_FAILURE(Dicionario(tela));
    const std::string antes = Registro(1003);
    QWidget* editor = c.campo ? Editor<QWidget>(tela, c.controle) : Controle<QWidget>(tela, c.controle);
    ASSERT_NE(editor, nullptr);
    spy_->Limpar();
    Digita(editor, c.desconhecido);
    EXPECT_EQ(Textos(), Lista{"Código não encontrado!"});
    EXPECT_TRUE(tela.Produtos().FieldByName(c.coluna).IsNull());
    EXPECT_EQ(Registro(1003), antes);
    // Cancelled: the record as stored, the family's name beside its code.
    Botao(tela, "navProduto", "Cancelar");
    EXPECT_EQ(tela.Produtos().FieldByName(c.coluna).AsString(), Produto(1003, c.coluna));
    EXPECT_EQ(Controle<QLineEdit>(tela, "eFamilia")->text(), "1");
    EXPECT_EQ(Controle<QLabel>(tela, "lFamilia")->text(), "Eixos e pinos");
    // Typed again after another edit, not left, and saved: the save waits
    // for a correction.
    Digita(Controle<QWidget>(tela, "cREFERENCIA"), "BR-1046");
    Digita(editor, c.desconhecido, false);
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(Textos(), (Lista{"Código não encontrado!", "Código não encontrado!"}));
    EXPECT_NE(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_EQ(Registro(1003), antes);
    Digita(editor, c.valido);
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_EQ(Produto(1003, c.coluna), c.gravado);
    EXPECT_EQ(Produto(1003, "REFERENCIA"), "BR-1046");
    EXPECT_EQ(Textos().size(), 2u);
    direct_.Execute("update TPRODUTO set COD_FAMILIA = 1, UNIDADE = 'M', REFERENCIA = 'BR-1045' where CODIGO = 1003");
    EXPECT_EQ(Registro(1003), antes);
  }
}

// A lookup check that fails with a database error keeps the record from
// posting, with a box, also once the user moved on; the code is kept and
// saved when the table is back.
TEST_F(TelasDemoCenarios, ALookupCheckThatFailsKeepsTheRecordFromPosting) {
  for (const bool campo : {false, true}) {
    SCOPED_TRACE(campo ? "field control" : "lookup edit");
    std::unique_ptr<demo::TelaProduto> aberta;
    ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1001));
    demo::TelaProduto& tela = *aberta;
    ASSERT_NO_FATAL_FAILURE(Dicionario(tela));
    spy_->Limpar();
    QWidget* editor =
        campo ? Editor<QWidget>(tela, "JuvCtrl_TPRODUTO_COD_FAMILIA") : Controle<QWidget>(tela, "eFamilia");
    ASSERT_NE(editor, nullptr);
    // Typed, and the code control clicked into (no other control passed).
    Digita(Controle<QWidget>(tela, "cREFERENCIA"), "EX-4511", false);
    direct_.Execute("alter table TFAMILIA rename to TFAMILIA_FORA");
    Digita(editor, "3");
    EXPECT_EQ(Textos().size(), 1u);
    EXPECT_FALSE(editor->hasFocus());  // the user may move on
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(Textos().size(), 2u);
    EXPECT_NE(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_EQ(Produto(1001, "COD_FAMILIA"), "1");
    EXPECT_EQ(Produto(1001, "REFERENCIA"), "EX-4510");
    direct_.Execute("alter table TFAMILIA_FORA rename to TFAMILIA");
    Botao(tela, "navProduto", "Gravar");
    EXPECT_EQ(tela.Produtos().State(), DataSetState::dsBrowse);
    EXPECT_EQ(Produto(1001, "COD_FAMILIA"), "3");
    EXPECT_EQ(Textos().size(), 2u);
    direct_.Execute("update TPRODUTO set COD_FAMILIA = 1, REFERENCIA = 'EX-4510' where CODIGO = 1001");
  }
}

// A window closed with an edit not saved asks; Sim saves, Não drops,
// Cancelar keeps the window and the edit.
TEST_F(TelasDemoCenarios, ClosingWithAnUnsavedEditAsksWhatToDo) {
  struct Caso {
    int resposta;
    bool fica;
    bool grava;
  };
  for (const Caso& c : {Caso{kSim, false, true}, Caso{kNao, false, false}, Caso{kCancelar, true, false}}) {
    SCOPED_TRACE(c.resposta);
    direct_.Execute("update TPRODUTO set NOME = 'Eixo de transmissão 45 mm' where CODIGO = 1001");
    // The product screen and the base form, each typed into and closed.
    for (int qual = 0; qual < 2; ++qual) {
      SCOPED_TRACE(qual);
      std::unique_ptr<QWidget> tela;
      DataSet* produtos = nullptr;
      const char* edit = "cNOME";
      if (qual == 0) {
        auto p = std::make_unique<demo::TelaProduto>(*conn_, 1);
        p->Loaded();
        produtos = &p->Produtos();
        tela = std::move(p);
      } else {
        auto p = std::make_unique<demo::TFMDemoProduto>(*conn_, 1);
        produtos = &p->Produtos();
        edit = "edNome";
        tela = std::move(p);
      }
      ASSERT_NO_FATAL_FAILURE(Mostra(*tela));
      ASSERT_NO_FATAL_FAILURE(VaiPara(*dynamic_cast<data::TTB*>(produtos), 1001));
      spy_->Limpar();
      spy_->Responde(c.resposta);
      Digita(Controle<QWidget>(*tela, edit), "Eixo fechado", false);
      tela->close();
      test::RodaFila();
      EXPECT_EQ(Textos(), Lista{"Deseja gravar as alterações?"});
      EXPECT_EQ(tela->isVisible(), c.fica);
      EXPECT_EQ(Produto(1001, "NOME"), c.grava ? "Eixo fechado" : "Eixo de transmissão 45 mm");
      if (c.fica) {
        EXPECT_EQ(produtos->State(), DataSetState::dsEdit);
        EXPECT_EQ(Controle<QLineEdit>(*tela, edit)->text(), "Eixo fechado");
        produtos->Cancel();
      }
      direct_.Execute("update TPRODUTO set NOME = 'Eixo de transmissão 45 mm' where CODIGO = 1001");
      // Nothing typed: closed without a question.
      spy_->Limpar();
      tela->show();
      tela->close();
      EXPECT_EQ(Textos(), Lista{});
      EXPECT_FALSE(tela->isVisible());
    }
  }
}

// The family field control's button opens the families' search (its
// definition names the table and no search of its own), filtered on the
// product's company; the code chosen there is the product's once saved.
TEST_F(TelasDemoCenarios, AFieldControlsSearchButtonOpensTheSearchItsDefinitionNames) {
  data::TTB::SetJanelaPesquisa(std::make_shared<TJanelaPesquisaQt>());
  struct Desinstala {
    ~Desinstala() { data::TTB::SetJanelaPesquisa(nullptr); }
  } desinstala;
  std::unique_ptr<demo::TelaProduto> aberta;
  ASSERT_NO_FATAL_FAILURE(AbreProduto(aberta, 1003));
  demo::TelaProduto& tela = *aberta;
  ASSERT_NO_FATAL_FAILURE(Dicionario(tela));
  auto* edit = Editor<QLineEdit>(tela, "JuvCtrl_TPRODUTO_COD_FAMILIA");
  ASSERT_NE(edit, nullptr);
  QToolButton* botao = edit->findChild<QToolButton*>();
  ASSERT_NE(botao, nullptr);
  int linhas = -1;
  test::NaJanela<TFMPesquisa> janela([&](TFMPesquisa& f) {
    ASSERT_TRUE(test::Ate([&] { return f.EPesquisa->hasFocus(); }));
    QTest::mouseClick(f.BtnPesq, Qt::LeftButton);
    linhas = static_cast<int>(f.Resultado().RecordCount());
    f.EPesquisa->setText("Chapas");
    QTest::keyClick(f.EPesquisa, Qt::Key_Return);
    QTest::keyClick(f.TBGridPesqDBTableView1, Qt::Key_Return);  // Enter in the grid is OK
  });
  QTest::mouseClick(botao, Qt::LeftButton);
  test::RodaFila();
  EXPECT_TRUE(janela.Rodou());
  EXPECT_EQ(linhas, 3);  // the company's families, no other's
  EXPECT_EQ(edit->text(), "3");
  Botao(tela, "navProduto", "Gravar");
  EXPECT_EQ(Produto(1003, "COD_FAMILIA"), "3");
  EXPECT_EQ(Controle<QLabel>(tela, "lFamilia")->text(), "Chapas e perfis");
  EXPECT_EQ(Textos(), Lista{});
}

// The order grid closed with a customer typed into its cell and not saved:
// asked; Cancelar keeps the window, Sim saves the order.
TEST_F(TelasDemoCenarios, TheOrderGridClosedWithAnUnsavedCellAsks) {
  demo::TFMPedidos tela(*conn_, 1);
  tela.Loaded();
  ASSERT_NO_FATAL_FAILURE(Mostra(tela));
  TcxGridDBTableView& view = tela.Pedidos();
  const QModelIndex celula = view.model()->index(2, view.Coluna("CLIENTE"));
  QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, view.visualRect(celula).center());
  test::RodaFila();
  const std::string pedido = tela.TabelaPedidos().FieldByName("CODIGO").AsString();
  QTest::keyClick(view.viewport(), Qt::Key_F2);
  test::RodaFila();
  QWidget* editor = QApplication::focusWidget();
  ASSERT_NE(editor, nullptr);
  QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClicks(editor, "Cliente ao fechar");
  QTest::keyClick(editor, Qt::Key_Return);
  test::RodaFila();
  ASSERT_NE(tela.TabelaPedidos().State(), DataSetState::dsBrowse);
  auto cliente = [&] {
    return direct_.QueryValue("select CLIENTE from TPEDIDO where COD_EMPRESA = 1 and CODIGO = " + pedido).AsString();
  };
  spy_->Responde(kCancelar);
  tela.close();
  EXPECT_TRUE(tela.isVisible());
  EXPECT_NE(cliente(), "Cliente ao fechar");
  spy_->Responde(kSim);
  tela.close();
  EXPECT_FALSE(tela.isVisible());
  EXPECT_EQ(cliente(), "Cliente ao fechar");
  EXPECT_EQ(Textos(), (Lista{"Deseja gravar as alterações?", "Deseja gravar as alterações?"}));
}

// An order's client typed into its cell and not saved, then the grid
// exported or printed. With the items the walk moves the order record, so
// the unsaved edit is asked about first: Sim saves it and exports, Não
// gives it up and exports, Cancelar keeps it and nothing is written. The
// database holds only what was answered, and the order the user was on is
// current again. Without the items nothing is asked and nothing is saved.
TEST_F(TelasDemo, AnExportOrPrintWithTheItemsAsksAboutTheUnsavedEdit) {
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
