// The screen base: creation (focus, tabs, font, the 1024x768 check), the
// script hook at creation, show and activation when a company module is
// registered, the components handed to a script engine, tabs brought into
// view, grid locks, and the user-defined fields of TCAMPO_PERSONALIZADO
// placed beside their reference controls on PostgreSQL.
#include <gtest/gtest.h>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTabWidget>
#include <QTextDocument>
#include <QTimer>

#include <memory>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/tb/tb.h"
#include "framework/ui/com_caixas.h"
#include "framework/ui/controls/controles_edit.h"
#include "framework/ui/controls/controles_tela.h"
#include "framework/ui/controls/juv_controle.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/screens/modulos_dados.h"
#include "framework/ui/screens/tela.h"
#include "framework/ui/screens/vyn_rtti_script.h"
#include "framework/ui/vinculo_test_dados.h"
#include "framework/util/notifier.h"
#include "framework/util/notifier_spy.h"
#include "support/janela.h"
#include "support/log_lines.h"

namespace vyn::ui {
namespace {

// Records the script hook's calls.
class TelaGravada : public TTTela {
 public:
  using TTTela::TTTela;
  // Does not call the base class, so no script runs: the test sees when the hook is called and
  // with what, and needs no stored scripts.
  void ExecutaScritp(data::TTB* TBEmpresa, int TipoExecucao, const std::string&) override {
    tipos.push_back(TipoExecucao);
    empresas.push_back(TBEmpresa);
  }
  // Filled together with `empresas`, one entry per call, in the order of the calls.
  std::vector<int> tipos;
  std::vector<data::TTB*> empresas;
};

// Makes a plain QLineEdit, not one of the framework's edits, so scripts do not see it. `pai` may
// be null when a layout is about to take the edit.
QLineEdit* Edit(QWidget* pai, const char* nome) {
  auto* e = new QLineEdit(pai);
  e->setObjectName(nome);
  return e;
}

class TelaTest : public test::ComCaixas {
 protected:
  // The texts of the boxes recorded by the spy, in order, so a test can compare them with a plain
  // list.
  std::vector<std::string> Caixas() {
    std::vector<std::string> textos;
    for (const auto& c : spy_->Caixas()) textos.push_back(c.texto);
    return textos;
  }
};

TEST_F(TelaTest, CriacaoFocoAbasEFonte) {
  TTTela tela;
  auto* desabilitado = Edit(&tela, "edDesabilitado");
  // The disabled edit is created first, so a choice of focus that went by order alone would pick
  // it and fail.
  desabilitado->setEnabled(false);
  auto* habilitado = Edit(&tela, "edHabilitado");
  auto* abas = new QTabWidget(&tela);
  abas->addTab(new QWidget, "A");
  abas->addTab(new QWidget, "B");
  // Starts away from the first tab, as the return to tab 0 could not be seen otherwise.
  // XTelaAuxilar is set to true below for the same reason.
  abas->setCurrentIndex(1);
  tela.XTelaAuxilar = true;
  tela.FormCreate();
  EXPECT_EQ(tela.ActiveControl(), habilitado);
  EXPECT_EQ(abas->currentIndex(), 0);
  EXPECT_FALSE(tela.XTelaAuxilar);
  EXPECT_TRUE(tela.xHabilitaAtalhoMenu);
  EXPECT_EQ(tela.font().family(), "Verdana");
  EXPECT_EQ(tela.font().pointSize(), 8);
  // Neither name nor title was set by the test. After FormCreate both read "TTela", the name under
  // which the script test further down addresses the screen.
  EXPECT_EQ(tela.objectName(), "TTela");
  EXPECT_EQ(tela.windowTitle(), "TTela");
  EXPECT_TRUE(Caixas().empty());
  // Once: a later call changes nothing.
  abas->setCurrentIndex(1);
  tela.FormCreate();
  EXPECT_EQ(abas->currentIndex(), 1);
  // A form that did not run it runs it on its first show.
  TTTela outra;
  // No FormCreate call here: show has to make it.
  outra.show();
  EXPECT_TRUE(outra.Criado());
}

TEST_F(TelaTest, ShowModalNormalizeTopMosts) {
  TTTela tela;
  // Queued before the call because ShowModalNormalizeTopMosts blocks. It fires once the modal loop
  // is running and closes the screen with Accepted.
  QTimer::singleShot(0, &tela, [&] { tela.accept(); });
  EXPECT_EQ(tela.ShowModalNormalizeTopMosts(true), QDialog::Accepted);
  // Still true at the end, although FormCreate, which a form runs on its first show, clears it as
  // the previous test checks.
  EXPECT_TRUE(tela.XTelaAuxilar);
  const auto eventos = spy_->Eventos();
  ASSERT_EQ(eventos.size(), 2u);
  // The two events must come as a pair and in this order, with the topmost windows restored once
  // the modal screen is done.
  EXPECT_EQ(eventos[0], "normaliza");
  EXPECT_EQ(eventos[1], "restaura");
}

// The same steps are taken twice, without and with a registered company module. The types recorded
// are 1 at creation, 0 at show and 2 at activation.
TEST_F(TelaTest, GanchoDoScriptSoComModuloDaEmpresa) {
  {
    TelaGravada tela;
    tela.show();
    tela.activateWindow();
    // The result is not checked: this wait gives an activation time to happen, so that an empty
    // list afterwards means something. It is limited to five seconds in case the window does not
    // become active.
    test::Ate([&] { return tela.isActiveWindow(); }, std::chrono::seconds(5));
    EXPECT_TRUE(tela.tipos.empty());
  }
  data::TTB empresa("tbEmpresa");
  TdmEmpresa dm;
  dm.TBEmpresa = &empresa;
  RegistraModulo(&dm);
  TelaGravada tela;
  tela.show();
  // Stops the test here if the calls are missing, as the next lines index the list.
  ASSERT_GE(tela.tipos.size(), 2u);
  EXPECT_EQ(tela.tipos[0], 1);
  EXPECT_EQ(tela.tipos[1], 0);
  tela.activateWindow();
  // Activation is delivered through the event loop, so the third call may come some time after
  // activateWindow returns.
  EXPECT_TRUE(test::Ate([&] { return tela.tipos.size() >= 3; }));
  if (tela.tipos.size() >= 3) EXPECT_EQ(tela.tipos[2], 2);
  for (data::TTB* t : tela.empresas) EXPECT_EQ(t, &empresa);
  // `dm` is a local. Left in the registry, its address would outlive it and reach the tests that
  // follow.
  RemoveModulo(&dm);
}

TEST_F(TelaTest, TelaDe1024FechaEmMonitorMenor) {
  const QSize area = QGuiApplication::primaryScreen()->geometry().size();
  // The precondition of the test: on a screen of 1024x768 or more there would be nothing to
  // refuse. One dimension below the limit is enough.
  ASSERT_TRUE(area.width() < 1024 || area.height() < 768) << "the offscreen screen is expected to be small";
  // The control case: the same small screen, without x1024, brings no box and stays open to the
  // end.
  TTTela normal;
  normal.show();
  EXPECT_TRUE(Caixas().empty());
  TTTela grande;
  grande.x1024 = true;
  grande.show();
  EXPECT_EQ(Caixas(), std::vector<std::string>{kResolucaoMinima});
  // The creation steps ran even though the screen is turned away; the font shows it.
  EXPECT_EQ(grande.font().family(), "Verdana");
  // The screen is not expected to be closed by the time show returns, so the test lets events run
  // until it is.
  EXPECT_TRUE(test::Ate([&] { return !grande.isVisible(); }));
  EXPECT_TRUE(normal.isVisible());
}

// One tab control sits inside a page of another: `paginas` is on page "Dois" of `externas`, and
// the edit is on page "B" of `paginas`. Reaching the edit therefore means switching at both
// levels.
TEST_F(TelaTest, FindTabByCaptionESetFocusVYN) {
  TTTela tela;
  auto* externas = new QTabWidget(&tela);
  externas->addTab(new QWidget, "Um");
  auto* pagina = new QWidget;
  externas->addTab(pagina, "Dois");
  auto* paginas = new TJUVcxPageControl(pagina);
  paginas->addTab(new QWidget, "A");
  auto* b = new QWidget;
  paginas->addTab(b, "B");
  paginas->addTab(new QWidget, "Oculta");
  // A hidden tab keeps its caption and its index, so the search has to skip it deliberately.
  paginas->setTabVisible(2, false);
  auto* edit = Edit(b, "edB");
  tela.show();
  externas->setCurrentIndex(0);
  paginas->setCurrentIndex(0);

  EXPECT_FALSE(tela.FindTabByCaption("Oculta"));
  EXPECT_FALSE(tela.FindTabByCaption("b"));  // exact case
  // A search that finds nothing must leave both controls as they were.
  EXPECT_EQ(paginas->currentIndex(), 0);
  EXPECT_EQ(externas->currentIndex(), 0);
  EXPECT_TRUE(tela.FindTabByCaption("B"));
  EXPECT_EQ(paginas->currentIndex(), 1);
  // Selecting "B" alone would leave it on an outer page that is not showing, so the outer control
  // has to move as well.
  EXPECT_EQ(externas->currentIndex(), 1);

  externas->setCurrentIndex(0);
  paginas->setCurrentIndex(0);
  tela.SetFocusVYN(edit);
  EXPECT_EQ(externas->currentIndex(), 1);
  EXPECT_EQ(paginas->currentIndex(), 1);
  // focusWidget tells which child holds the focus within this window, and does not need the window
  // to be the active one, as hasFocus would.
  EXPECT_EQ(tela.focusWidget(), edit);
}

// Locks do not add up: after two calls to begin, a single end has to give both grids back their
// updates. A nested count would leave them frozen.
TEST_F(TelaTest, GradesTravadasUmaVez) {
  TTTela tela;
  auto* g1 = new TJUVcxGrid(&tela);
  auto* g2 = new TJUVcxGrid(&tela);
  tela.BeginUpdateTodosComponentes();
  tela.BeginUpdateTodosComponentes();
  EXPECT_FALSE(g1->updatesEnabled());
  EXPECT_FALSE(g2->updatesEnabled());
  tela.EndUpdateTodosComponentes();
  EXPECT_TRUE(g1->updatesEnabled());
  EXPECT_TRUE(g2->updatesEnabled());
}

TEST_F(TelaTest, ComponentesRegistradosNoScript) {
  TTTela tela;
  auto edit = [](QWidget* pai, const char* nome) {
    auto* e = new TTBEdit(pai);
    e->setObjectName(nome);
    return e;
  };
  edit(&tela, "edNome");
  auto* abas = new QTabWidget(&tela);  // Qt's inner widgets are not registered
  // Created without a parent, then taken over by the tab widget with its page. It ends up several
  // levels below the screen, and registration must still find it.
  abas->addTab(edit(nullptr, "edNaAba"), "A");
  Edit(&tela, "edDeOutraClasse");  // nor a class scripts do not reach
  TdmEmpresa dm;
  auto* fonte = new TDataSource(&dm);
  fonte->setObjectName("dsEmpresa");
  RegistraModulo(&dm);
  TVYNScripter scripter;
  tela.RegistraLibaryScript(scripter);
  tela.RegistraComponenteScript(scripter);
  // The second call is deliberate: each name must appear once in the list below, not twice.
  tela.RegistraComponenteScript(scripter);
  // Taken out of the registry before the checks, which shows that the names already given to the
  // engine stay. The module itself lives until the end of the test, so the script does not meet a
  // deleted object.
  RemoveModulo(&dm);
  EXPECT_EQ(tela.ListaAutoCompletar(), QStringList({"TTela", "edNome", "edNaAba", "dmEmpresa_dsEmpresa"}));
  EXPECT_TRUE(scripter.Registrado("dmEmpresa_dsEmpresa"));
  const ResultadoScript r = scripter.Executa(
      "SetarPropriedade(TTela, 'edNaAba', 'text', 'do script'); edNome.text = 'direto';"
      "typeof qt_tabwidget_stackedwidget + typeof edDeOutraClasse");
  ASSERT_TRUE(r.Ok) << r.Erro.toStdString();
  // The two typeof results joined without a separator, one for Qt's inner stacked widget and one
  // for the plain QLineEdit.
  EXPECT_EQ(r.Valor.toString(), "undefinedundefined");
  EXPECT_EQ(static_cast<QLineEdit*>(LocalizarComponente(&tela, "edNaAba"))->text(), "do script");
  EXPECT_EQ(static_cast<QLineEdit*>(LocalizarComponente(&tela, "edNome"))->text(), "direto");
  QTextDocument doc;
  // The highlighter's list puts the script functions before the screen's own names.
  EXPECT_EQ(tela.EstilizadorScript(&doc)->ListaAutoCompletar(),
            QStringList({"ShowMessage", "MessageDlg", "TTela", "edNome", "edNaAba", "dmEmpresa_dsEmpresa"}));
  // The class is found by its name.
  RegistraClassesScript();
  // This is the class name, "TTTela", as opposed to the object name "TTela" used in the script
  // above.
  EXPECT_TRUE(ClasseScriptRegistrada("TTTela"));
}

TEST_F(TelaTest, MaximaTelaForaDeMDI) {
  TTTela tela;
  tela.show();
  tela.MaximaTela();
  EXPECT_TRUE(tela.windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(tela.windowFlags() & Qt::WindowMaximizeButtonHint);
  QMdiArea area;
  auto* filha = new TTTela;
  QMdiSubWindow* sub = area.addSubWindow(filha);
  area.show();
  sub->show();
  filha->MaximaTela();
  // Inside an MDI area the call must not maximize the child itself, which is here the content of a
  // sub-window.
  EXPECT_FALSE(filha->windowState() & Qt::WindowMaximized);
}

// ---- user-defined fields -------------------------------------------------------

// The screen whose fields TCAMPO_PERSONALIZADO names: its data source
// dsCampos over TJUV_CAMPOS, reference controls 35 and 34 pixels high.
class TTelaCampos : public TTTela {
 public:
  // `nome` selects the fields: it is matched with the screen named in the table's rows, so the
  // tests choose their case by it. Sizes and positions are fixed here, before the show that
  // creates the fields, as the expected positions are worked out from them.
  TTelaCampos(const char* nome, ::vyn::DataSet* dados) {
    setObjectName(nome);
    resize(600, 400);
    fonte = new TDataSource(this);
    fonte->setObjectName("dsCampos");
    fonte->SetDataSet(dados);
    direita = Edit(this, "edRight");
    direita->setGeometry(100, 100, 80, 35);
    esquerda = Edit(this, "edLeft");
    esquerda->setGeometry(5, 200, 80, 34);
  }
  std::vector<TJUVControle*> Campos() const {
    std::vector<TJUVControle*> campos;
    // Searches all levels, so a field placed inside a layout item is found as well as one directly
    // on the screen. The cast is what tells the fields from ordinary widgets.
    for (QWidget* w : findChildren<QWidget*>())
      if (auto* c = dynamic_cast<TJUVControle*>(w)) campos.push_back(c);
    return campos;
  }
  TDataSource* fonte;
  QLineEdit* direita;
  QLineEdit* esquerda;
};

class CamposPersonalizadosTest : public test::FrameworkDatabase {
 protected:
  // The fixtures are loaded before the connection opens, and the default connection and the
  // company code are set before any screen is shown, because the fields are read when the screen
  // shows.
  void SetUp() override {
    test::Aplicacao();
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "framework_juv.sql");
    test::LoadFixture(direct_, "framework_tela.sql");
    conn_ = Nova("DM");
    conn_->Open();
    ASSERT_TRUE(conn_->Connected());
    data::SetXConexaoPadrao(conn_.get());
    util::Globais().XCodEmpresa = 1;
    tb_ = std::make_unique<data::TTB>("tbCampos");
    tb_->SetConnection(conn_.get());
    tb_->SetTableName("TJUV_CAMPOS");
    tb_->_TabelaVaziaPrimeiraExecucao = false;
    tb_->SetIndexFieldNamesTB("COD_EMPRESA;CODIGO");
    tb_->Loaded();
    tb_->Open();
  }
  void TearDown() override {
    // The default connection is a bare pointer to conn_, so it is cleared before conn_ goes. The
    // table, which works through that connection, is released first.
    data::SetXConexaoPadrao(nullptr);
    util::Globais().XCodEmpresa = 0;
    tb_.reset();
    conn_.reset();
    FrameworkDatabase::TearDown();
  }
  std::unique_ptr<data::TJUVConnection> conn_;
  std::unique_ptr<data::TTB> tb_;
};

TEST_F(CamposPersonalizadosTest, PosicionadosEVinculadosUmaVezPorForm) {
  TTelaCampos tela("FMTesteCampos", tb_.get());
  tela.show();
  std::vector<TJUVControle*> campos = tela.Campos();
  ASSERT_EQ(campos.size(), 2u);  // the unpublished row and another screen's are not read
  // The order of the fields is not assumed: the two are told apart by the column they are bound
  // to. If neither were NOME, the checks below would report it.
  TJUVControle* nome = campos[0]->DataField() == "NOME" ? campos[0] : campos[1];
  TJUVControle* qtde = nome == campos[0] ? campos[1] : campos[0];
  EXPECT_EQ(nome->DataField(), "NOME");
  EXPECT_EQ(qtde->DataField(), "QTDE");
  for (TJUVControle* c : campos) {
    EXPECT_EQ(c->DataSource(), tela.fonte->Fonte());
    EXPECT_EQ(c->parentWidget(), &tela);
    EXPECT_NE(c->_Controle(), nullptr) << c->DataField();  // the editor was built
  }
  // Right of a 35-pixel control: at its top, 10 pixels after it.
  EXPECT_EQ(nome->pos(), QPoint(100 + 80 + 10, 100));
  // Left of a 34-pixel control at left 5: 21 pixels up, clamped at 0.
  EXPECT_EQ(qtde->pos(), QPoint(0, 200 - 21));
  // The table moves after the fields were built, and the editor has to follow: this is the test
  // that the binding is live.
  tb_->First();
  EXPECT_EQ(qobject_cast<QLineEdit*>(nome->_Controle())->text(), "PRIMEIRO");
  tela.hide();
  tela.show();
  // A second show must not read the table again and add another pair.
  EXPECT_EQ(tela.Campos().size(), 2u);
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(CamposPersonalizadosTest, FonteDeUmModuloRegistrado) {
  TDataModule modulo;
  modulo.setObjectName("dmTeste");
  // The screen has its own dsCampos over the same table, so comparing data would not tell the
  // sources apart. The test compares the source objects themselves.
  auto* fonte = new TDataSource(&modulo);
  fonte->setObjectName("dsModulo");
  fonte->SetDataSet(tb_.get());
  RegistraModulo(&modulo);
  TTelaCampos tela("FMModulo", tb_.get());
  tela.show();
  // Needed until the show, when the field looks up its source. `modulo` is declared before `tela`,
  // so the screen and its field are destroyed before the source they use.
  RemoveModulo(&modulo);
  const auto campos = tela.Campos();
  ASSERT_EQ(campos.size(), 1u);
  EXPECT_EQ(campos[0]->DataSource(), fonte->Fonte());
}

// The field's reference control sits in a layout, where coordinates have no say, so the field must
// enter as an item of its own. The edits are made without parents because the layout takes them.
TEST_F(CamposPersonalizadosTest, NoLayoutDepoisDoItemDaReferencia) {
  TTelaCampos tela("FMLayout", tb_.get());
  auto* layout = new TJUVdxLayoutControl(&tela);
  layout->setGeometry(0, 250, 500, 140);
  layout->Root()->AddItem("A", Edit(nullptr, "edA"));
  layout->Root()->AddItem("Ref", Edit(nullptr, "edLayout"));
  layout->Root()->AddItem("B", Edit(nullptr, "edB"));
  tela.show();
  const auto campos = tela.Campos();
  ASSERT_EQ(campos.size(), 1u);
  auto* item = dynamic_cast<TdxLayoutItem*>(campos[0]->parentWidget());
  ASSERT_NE(item, nullptr);
  QLayout* linhas = item->parentWidget()->layout();
  // The rows were A at 0, Ref at 1 and B at 2. The new item goes in right after Ref, at 2, and B
  // moves to 3.
  EXPECT_EQ(linhas->indexOf(item), 2);
  EXPECT_EQ(linhas->indexOf(static_cast<QWidget*>(ComponentePorNome(&tela, "edB"))->parentWidget()), 3);
}

TEST_F(CamposPersonalizadosTest, ReferenciaQueFaltaParaComMensagem) {
  TTelaCampos tela("FMErro", tb_.get());
  tela.show();
  EXPECT_TRUE(tela.Campos().empty());
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  // The message must name the missing reference control, so the user can tell which definition to
  // correct.
  EXPECT_NE(spy_->Caixas()[0].texto.find("edNenhum"), std::string::npos);
}

TEST_F(CamposPersonalizadosTest, SemConexaoPadraoNada) {
  // The same screen name gives two fields in the first test, so the missing default connection is
  // what makes the difference. The table still has its own connection and stays open.
  data::SetXConexaoPadrao(nullptr);
  TTelaCampos tela("FMTesteCampos", tb_.get());
  tela.show();
  EXPECT_TRUE(tela.Campos().empty());
}

}  // namespace
}  // namespace vyn::ui
