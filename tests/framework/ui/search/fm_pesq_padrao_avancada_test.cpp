// The advanced search window offscreen on the private PostgreSQL: views
// loaded at opening (named, default, none), saved, managed and kept apart
// per user and table; the results' columns and the remembered choice; OK
// repositioning the caller's table on rows found by hostile values; Escape,
// expanding, the focus, the options menu, the quotation columns, and the
// table's request through ExecutaPesquisaAvancada.
#include "framework/ui/search/fm_pesq_padrao_avancada.h"

#include <gtest/gtest.h>
#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QSplitter>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "framework/data/framework_fixture.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/facade/tini_rotinas.h"
#include "framework/ui/grid/gerenciar_visoes.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/na_janela.h"
#include "framework/ui/search/vyn_filter_control.h"
#include "framework/util/db/orcamento_colunas.h"
#include "framework/util/globais.h"
#include "support/janela.h"

namespace vyn::ui {
namespace {

using O = TOperadorFiltro;

// Builds a root group holding a single condition, the same shape Criterios() returns, so whole
// filters can be compared with ==. Fields are written as table, two underscores, column, as in
// TPEDIDO__CLIENTE.
TNoFiltro Um(std::string campo, O op, std::optional<std::string> valor) {
  TNoFiltro g = TNoFiltro::Grupo();
  g.itens.push_back(TNoFiltro::Condicao(std::move(campo), op, std::move(valor)));
  return g;
}

// Answers the name boxes in order; with none left, Cancel.
class SpyNomes : public test::NotifierSpy {
 public:
  // Records the question before looking at the queue, so a cancelled box is recorded too. On
  // Cancel texto is left as it came.
  bool PedeTexto(const std::string& titulo, const std::string& prompt, std::string& texto) override {
    perguntas.push_back(titulo + "|" + prompt + "|" + texto);
    if (nomes.empty()) return false;
    texto = nomes.front();
    nomes.pop_front();
    return true;
  }
  std::deque<std::string> nomes;
  std::vector<std::string> perguntas;
};

// Fixture with two connections: conexao_ serves the window and the caller's tables, while direct_
// loads the data and changes rows behind the window's back. Form and Mostrado build windows over
// new tables, Salva and DuasVisoes store views through the window's own actions, and spy_ and
// nomes_ are one object that collects message boxes and answers name boxes. The objects live in
// forms_ and tabelas_ until TearDown, or until a test clears forms_.
class PesqAvancada : public test::FrameworkDatabase {
 protected:
  void SetUp() override {
    test::Aplicacao();
    FrameworkDatabase::SetUp();
    test::LoadFixture(direct_, "ui_filtro.sql");
    test::LoadFixture(direct_, "ui_pesquisa_avancada.sql");
    nomes_ = std::make_shared<SpyNomes>();
    spy_ = nomes_;
    util::SetNotifier(spy_);
    // The whole set of globals is copied here and put back in TearDown, so a test may change
    // company, user or the per-user preference freely.
    anterior_ = util::Globais();
    util::Globais().XCodEmpresa = 1;
    util::Globais().XCodUsuario = 7;
    conexao_ = Aberta("DM");
    anteriorConexao_ = data::XConexaoPadrao();
    data::SetXConexaoPadrao(conexao_.get());
  }
  void TearDown() override {
    // The order matters: a window points to its caller's table in FTabela, and a table uses
    // conexao_. Windows go first, then tables, and the default connection is put back before the
    // object it points to is destroyed.
    forms_.clear();
    tabelas_.clear();
    data::SetXConexaoPadrao(anteriorConexao_);
    conexao_.reset();
    util::Globais() = anterior_;
    FrameworkDatabase::TearDown();
  }
  // The caller's table, open on its rows.
  data::TTB& Tabela(const std::string& nome = "TPEDIDO") {
    auto tb = std::make_unique<data::TTB>();
    tb->SetConnection(conexao_.get());
    tb->SetTableName(nome);
    tb->Open();
    // The vector holds pointers, so the reference returned stays valid when later tables make the
    // vector grow.
    tabelas_.push_back(std::move(tb));
    return *tabelas_.back();
  }
  // A window for user `usuario` over a new caller's table, not shown.
  TFMPesqPadraoAvancada& Form(const std::string& tabela = "TPEDIDO", const std::string& visao = {}, int usuario = 7) {
    // The user is set before the window is built, because opening looks up that user's views and
    // choices. It stays set afterwards: a plain Form() puts it back to 7, even after a case that
    // used 71.
    util::Globais().XCodUsuario = usuario;
    forms_.push_back(std::make_unique<TFMPesqPadraoAvancada>(nullptr, Tabela(tabela), visao));
    return *forms_.back();
  }
  TFMPesqPadraoAvancada& Mostrado(const std::string& tabela = "TPEDIDO", const std::string& visao = {}) {
    TFMPesqPadraoAvancada& f = Form(tabela, visao);
    f.show();
    f.activateWindow();
    // Key and focus checks need the active window, and activation arrives through the event loop,
    // hence the wait. It is an EXPECT because gtest's ASSERT macros cannot be used in a function
    // that returns a value.
    EXPECT_TRUE(test::Ate([&] { return f.isActiveWindow(); }));
    return f;
  }
  // The name goes to the end of the queue, so names left over from earlier would be used first.
  // The queue has to be empty for the view to get this name.
  void Salva(TFMPesqPadraoAvancada& f, const std::string& nome) {
    nomes_->nomes.push_back(nome);
    f.Salvar->trigger();
  }
  static std::vector<std::string> Itens(TFMPesqPadraoAvancada& f) {
    std::vector<std::string> r;
    // Gives entries such as "Visao2:Grandes*": object name, shown text, and an asterisk when the
    // item is checked.
    for (QAction* a : f.mSelecionar->actions())
      r.push_back(a->objectName().toStdString() + ":" + a->text().toStdString() + (a->isChecked() ? "*" : ""));
    return r;
  }
  static int Coluna(TFMPesqPadraoAvancada& f, const char* nome) { return f.cxTableView->Coluna(nome); }
  // Walks the whole table and leaves it at the end, so a caller that needs the current record must
  // reposition it. A closed table gives an empty list.
  static std::vector<int64_t> Codigos(data::TTB& tb) {
    std::vector<int64_t> r;
    if (!tb.Active()) return r;
    for (tb.First(); !tb.Eof(); tb.Next()) r.push_back(tb.FieldByName("CODIGO").AsInteger());
    return r;
  }
  // Saved by user 7 on TPEDIDO: "Clientes" (O'Brien, emission column
  // hidden) and "Grandes" (code > 5, the default).
  void DuasVisoes() {
    TFMPesqPadraoAvancada& f = Form();
    f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"));
    f.cxTableView->setColumnHidden(Coluna(f, "TPEDIDO__EMISSAO"), true);
    Salva(f, "Clientes");
    f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CODIGO", O::foMaior, "5"));
    // The column layout is saved along with the criteria, so the column has to be shown again
    // before "Grandes" is saved or both views would hide it.
    f.cxTableView->setColumnHidden(Coluna(f, "TPEDIDO__EMISSAO"), false);
    Salva(f, "Grandes");
    f.VYNcxFilterControl1->DefinirPadrao("Grandes");
    // Drops the window so the tests open fresh ones that must read the views back from the
    // database. The table under it stays in tabelas_ until TearDown.
    forms_.clear();
  }

  std::shared_ptr<SpyNomes> nomes_;
  std::unique_ptr<data::TJUVConnection> conexao_;
  data::TJUVConnection* anteriorConexao_ = nullptr;
  util::GlobaisFramework anterior_;
  std::vector<std::unique_ptr<TFMPesqPadraoAvancada>> forms_;
  std::vector<std::unique_ptr<data::TTB>> tabelas_;
};

TEST_F(PesqAvancada, TheWindowAsBuilt) {
  TFMPesqPadraoAvancada& f = Form();
  EXPECT_EQ(f.objectName().toStdString(), "FMPesqPadraoAvancada");
  EXPECT_EQ(f.windowTitle().toStdString(), "Pesquisa Avançada");
  EXPECT_EQ(f.Panel1->text().toStdString(), "Pesquisa Avançada");
  EXPECT_EQ(f.grpCondicao->title().toStdString(), "Condição");
  EXPECT_EQ(f.GroupBox2->title().toStdString(), "Resultado");
  EXPECT_EQ(f.cbSomenteDadosTabelaPrincipal->text().toStdString(),
            "Resultado da pesquisa somente com dados da tabela principal");
  EXPECT_EQ(f.btnPesquisa->text().toStdString(), "&Pesquisar (F3)");
  EXPECT_EQ(f.acPesquisar->shortcut(), QKeySequence(Qt::Key_F3));
  EXPECT_EQ(f.BtnOk->text().toStdString(), "&Ok");
  EXPECT_EQ(f.BitBtn2->text().toStdString(), "&Cancelar");
  EXPECT_EQ(f.bOpcao->text().toStdString(), "Opções");
  EXPECT_EQ(f.bOpcao->menu(), f.popMVisoes);
  std::vector<std::string> menu;
  for (QAction* a : f.popMVisoes->actions()) menu.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(menu, (std::vector<std::string>{"Selecionar visão", "-", "Salvar visão", "Gerenciar visões ", "-",
                                            "Limpar condição"}));
  EXPECT_TRUE(f.windowState() & Qt::WindowMaximized);
  EXPECT_FALSE(f.FMudouVisao);
  // The window works on the caller's own table object, not on a copy; OK later moves that same
  // object.
  EXPECT_EQ(f.FTabela, tabelas_.back().get());
  // The search table: the caller's connection and table, bound to the filter.
  EXPECT_EQ(f.TBPesquisa->Connection(), conexao_.get());
  EXPECT_EQ(f.VYNcxFilterControl1->Tabela(), "TPEDIDO");
  EXPECT_EQ(f.VYNcxFilterControl1->LinkComponent(), f.cxTableView);
  EXPECT_EQ(f.VYNcxFilterControl1->CodEmpresa(), 1);
  EXPECT_EQ(f.JUVcxGrid1->TabelaPrincipal(), f.FTabela);
  EXPECT_EQ(f.NomeSessaoNomePesquisa(), "NOME_PESQ_PADRAO_AVANCADO_1;7");
  // The section name is worked out from the globals at each call, so one window gives new names as
  // they change. Company 1 and user 7 give "_1;7", user 12 gives "_1;12", and with preferences per
  // user the company drops out, leaving "_12".
  util::Globais().XCodUsuario = 12;
  EXPECT_EQ(f.NomeSessaoNomePesquisa() + f.FTabela->TabelaSemDB(), "NOME_PESQ_PADRAO_AVANCADO_1;12TPEDIDO");
  util::Globais().XPreferenciasPorUsuario = true;
  EXPECT_EQ(f.NomeSessaoNomePesquisa(), "NOME_PESQ_PADRAO_AVANCADO_12");
}

// At its opening size, before any search: no result caption is cut and
// the condition list has room for several condition rows.
TEST_F(PesqAvancada, OpensReadable) {
  TFMPesqPadraoAvancada& f = Form();
  // Its own size, as where no window manager maximizes it.
  f.setWindowState(Qt::WindowNoState);
  f.show();
  // Showing and sizing happen through the event loop, so the measurements below wait for the
  // window and then for the header's columns.
  ASSERT_TRUE(test::Ate([&] { return f.isVisible() && f.height() >= 580; }));
  ASSERT_TRUE(test::Ate([&] { return f.cxTableView->horizontalHeader()->count() > 0; }));
  QHeaderView& cabecalho = *f.cxTableView->horizontalHeader();
  int visiveis = 0;
  for (int c = 0; c < cabecalho.count(); ++c) {
    // Hidden columns have no caption to cut, so they are skipped; the count of the others keeps
    // the loop from passing without having measured anything.
    if (f.cxTableView->isColumnHidden(c)) continue;
    ++visiveis;
    SCOPED_TRACE(f.cxTableView->model()->headerData(c, Qt::Horizontal).toString().toStdString());
    // sectionSizeHint is the width the header needs for its caption; a narrower column would cut
    // it.
    EXPECT_GE(f.cxTableView->columnWidth(c), cabecalho.sectionSizeHint(c));
  }
  EXPECT_GT(visiveis, 0);
  QTreeWidget& arvore = f.VYNcxFilterControl1->Arvore();
  ASSERT_GT(arvore.topLevelItemCount(), 0);
  // A condition's value is edited in a widget inside the tree, so the row height used is the
  // larger of the drawn item and a plain line edit. Measuring the item alone could ask for too
  // little room.
  const int linha = std::max(arvore.visualItemRect(arvore.topLevelItem(0)).height(), QLineEdit().sizeHint().height());
  EXPECT_GE(arvore.viewport()->height(), kLinhasCondicaoVisiveis * linha)
      << arvore.viewport()->height() << " for rows of " << linha;
  // The result keeps the rest of the window, no part of it cut.
  EXPECT_GE(f.GroupBox2->height(), f.GroupBox2->minimumHeight());
  EXPECT_GE(f.grpCondicao->height(), f.grpCondicao->minimumSizeHint().height());
}

TEST_F(PesqAvancada, OpeningLoadsTheNamedOrTheDefaultViewOrNothing) {
  DuasVisoes();
  // One opening: the view asked for, the user and the table, then the menu, criteria and column
  // state that must result. The views come from DuasVisoes, saved by user 7 on TPEDIDO.
  struct Caso {
    const char* nome;
    std::string visao;
    int usuario;
    std::string tabela;
    std::vector<std::string> itens;
    TNoFiltro criterios;
    bool emissaoOculta;
  };
  const std::vector<Caso> casos = {
      {"named",
       "Clientes",
       7,
       "TPEDIDO",
       {"Visao1:Clientes*", "Visao2:Grandes"},
       Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"),
       true},
      {"no name: the default",
       "",
       7,
       "TPEDIDO",
       {"Visao1:Clientes", "Visao2:Grandes*"},
       Um("TPEDIDO__CODIGO", O::foMaior, "5"),
       false},
      {"blank name: the default",
       "  ",
       7,
       "TPEDIDO",
       {"Visao1:Clientes", "Visao2:Grandes*"},
       Um("TPEDIDO__CODIGO", O::foMaior, "5"),
       false},
      {"unknown name: nothing, despite the default",
       "Outra",
       7,
       "TPEDIDO",
       {"Visao1:Clientes", "Visao2:Grandes"},
       TNoFiltro::Grupo(),
       false},
      {"another user: none of 7's", "", 71, "TPEDIDO", {}, TNoFiltro::Grupo(), false},
      {"another table: none of TPEDIDO's", "Clientes", 7, "TCICLO_A", {}, TNoFiltro::Grupo(), false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // User 71 begins with the same digit as 7, so a lookup that matched just the start of the user
    // code would show 7's views and fail that case.
    TFMPesqPadraoAvancada& f = Form(c.tabela, c.visao, c.usuario);
    EXPECT_EQ(Itens(f), c.itens);
    // A QMenu counts as visible just while it is popped up, so the submenu's entry is checked
    // through its menuAction.
    EXPECT_EQ(f.mSelecionar->menuAction()->isVisible(), !c.itens.empty());
    EXPECT_EQ(f.mBarra->isVisible(), !c.itens.empty());
    EXPECT_EQ(f.VYNcxFilterControl1->Criterios(), c.criterios);
    // TCICLO_A has no such column to look up, so the layout is checked for TPEDIDO alone.
    if (c.tabela == "TPEDIDO") EXPECT_EQ(f.cxTableView->isColumnHidden(Coluna(f, "TPEDIDO__EMISSAO")), c.emissaoOculta);
    // Loading a view at opening does not count as a change; FMudouVisao is for views saved or
    // deleted in this window.
    EXPECT_FALSE(f.FMudouVisao);
  }
  // An unknown name or a table without views must also be passed over silently, with no message
  // box in any of the cases.
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(PesqAvancada, ChoosingAViewFromTheMenuAndClearingTheCondition) {
  DuasVisoes();
  // Opening on an unknown name loads nothing, not even the default, so the criteria checked next
  // can come just from the menu.
  TFMPesqPadraoAvancada& f = Form("TPEDIDO", "Outra");
  QAction* clientes = f.mSelecionar->actions().at(0);
  clientes->trigger();
  EXPECT_TRUE(clientes->isChecked());
  EXPECT_EQ(f.VYNcxFilterControl1->Criterios(), Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"));
  EXPECT_TRUE(f.cxTableView->isColumnHidden(Coluna(f, "TPEDIDO__EMISSAO")));
  // A view deleted meanwhile: its item is left unchecked, the criteria stay.
  direct_.Execute("delete from TINI where CHAVE = 'TPEDIDO;Grandes'");
  // The delete went through the other connection, so the menu still offers the view. Choosing it
  // finds no stored filter, and "Clientes" stays in the control.
  QAction* grandes = f.mSelecionar->actions().at(1);
  grandes->trigger();
  EXPECT_FALSE(grandes->isChecked());
  EXPECT_EQ(f.VYNcxFilterControl1->Criterios(), Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"));
  f.Limpar1->trigger();
  EXPECT_TRUE(f.VYNcxFilterControl1->Criterios().Vazio());
  EXPECT_FALSE(f.FMudouVisao);
}

TEST_F(PesqAvancada, SavingAsksUntilANameReplacesAndUnmarksTheDefault) {
  DuasVisoes();
  // DuasVisoes asked for two names through the same spy; they are dropped so that the list holds
  // the questions of this test alone.
  nomes_->perguntas.clear();
  TFMPesqPadraoAvancada& f = Form();
  // Cancelled: nothing saved.
  f.Salvar->trigger();
  // The last part is the text the box opens with: empty, although the default view "Grandes" is
  // loaded at that moment.
  EXPECT_EQ(nomes_->perguntas, std::vector<std::string>{"Salvar visão|Digite o nome da visão:|"});
  EXPECT_EQ(Itens(f).size(), 2u);
  EXPECT_FALSE(f.FMudouVisao);
  // Blanks ask again; the name is kept as typed, with the grid's layout.
  nomes_->perguntas.clear();
  // Three answers, three questions: the blanks and the empty text are refused, and " Novo" ends
  // the loop. With the queue empty the spy would cancel instead of asking forever.
  nomes_->nomes = {"   ", "", " Novo"};
  f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CLIENTE", O::foContem, "%"));
  f.cxTableView->setColumnHidden(Coluna(f, "TPEDIDO__CLIENTE"), true);
  f.Salvar->trigger();
  EXPECT_EQ(nomes_->perguntas.size(), 3u);
  EXPECT_TRUE(f.FMudouVisao);
  // The items are numbered by their place in the sorted menu, not by when they were saved. " Novo"
  // keeps its leading space and so comes first, moving "Clientes" from Visao1 to Visao2.
  EXPECT_EQ(Itens(f), (std::vector<std::string>{"Visao1: Novo", "Visao2:Clientes", "Visao3:Grandes"}));
  // Criteria and column are both undone first, so that choosing the view has to restore the two of
  // them.
  f.Limpar1->trigger();
  f.cxTableView->setColumnHidden(Coluna(f, "TPEDIDO__CLIENTE"), false);
  f.mSelecionar->actions().at(0)->trigger();
  EXPECT_EQ(f.VYNcxFilterControl1->Criterios(), Um("TPEDIDO__CLIENTE", O::foContem, "%"));
  EXPECT_TRUE(f.cxTableView->isColumnHidden(Coluna(f, "TPEDIDO__CLIENTE")));
  // "&" in a name is shown as it is, not as an accelerator.
  f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CODIGO", O::foIgual, "2"));
  Salva(f, "A&B");
  EXPECT_EQ(Itens(f).at(1), "Visao2:A&&B");  // after " Novo"
  f.Limpar1->trigger();
  // The item shows "A&&B" but the view is stored as "A&B"; finding it again proves that the lookup
  // does not use the doubled text.
  f.mSelecionar->actions().at(1)->trigger();
  EXPECT_EQ(f.VYNcxFilterControl1->Criterios(), Um("TPEDIDO__CODIGO", O::foIgual, "2"));
  // Saving the default again replaces it and it is the default no more.
  f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CODIGO", O::foIgual, "1"));
  Salva(f, "Grandes");
  EXPECT_EQ(f.VYNcxFilterControl1->VisaoPadrao(), "");
  // A second window opened by name reads the stored view, which shows that the new criteria
  // replaced the old ones under the same name.
  TFMPesqPadraoAvancada& outra = Form("TPEDIDO", "Grandes");
  EXPECT_EQ(outra.VYNcxFilterControl1->Criterios(), Um("TPEDIDO__CODIGO", O::foIgual, "1"));
}

TEST_F(PesqAvancada, TheManagerSetsTheDefaultAndDeletesViews) {
  // One session in the manager: faz acts on its list, ok picks the button that closes it, and the
  // rest is the state expected in the search window and in TINI afterwards.
  struct Caso {
    const char* nome;
    std::function<void(TFMGerenciarVisoes&)> faz;
    bool ok;
    std::vector<std::string> itens;
    std::string padrao;
    bool mudou;
    int64_t linhasClientes;  // the filter's and the layout's
  };
  const std::vector<Caso> casos = {
      {"cancelled: the menu stays",
       [](TFMGerenciarVisoes& g) { g.memVisoes().MoveTo(0), g.BitBtn3Click(); },
       false,
       {"Visao1:Clientes", "Visao2:Grandes*"},
       "Grandes",
       false,
       2},
      {"a default alone changes no view",
       [](TFMGerenciarVisoes& g) { g.memVisoes().MoveTo(0), g.BitBtn1Click(); },
       true,
       {"Visao1:Clientes", "Visao2:Grandes"},
       "Clientes",
       false,
       2},
      {"deleting",
       [](TFMGerenciarVisoes& g) { g.memVisoes().MoveTo(0), g.BitBtn3Click(); },
       true,
       {"Visao1:Grandes"},
       "Grandes",
       true,
       0},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    // The cases change the stored views, so each one starts from an empty TINI with the two views
    // saved anew.
    direct_.Execute("delete from TINI");
    DuasVisoes();
    TFMPesqPadraoAvancada& f = Form();
    // Registered before the trigger, because the action opens the manager and the lambda must act
    // on it while it is open. Rodou then confirms that it ran, since otherwise the checks inside
    // would be skipped unnoticed.
    test::NaJanela<TFMGerenciarVisoes> janela([&](TFMGerenciarVisoes& g) {
      EXPECT_EQ(g.Nomes(), (std::vector<std::string>{"Clientes", "Grandes"}));
      c.faz(g);
      (c.ok ? g.BtnOk : g.BitBtn2)->click();
    });
    f.Gerenciar->trigger();
    EXPECT_TRUE(janela.Rodou());
    // The asterisk marks the loaded view, not the default. After OK the menu carries no mark, even
    // where "Clientes" has just become the default; after Cancel "Grandes" keeps its own.
    EXPECT_EQ(Itens(f), c.itens);
    EXPECT_EQ(f.VYNcxFilterControl1->VisaoPadrao(), c.padrao);
    EXPECT_EQ(f.FMudouVisao, c.mudou);
    // A view takes two rows whose keys end in its name, one for the filter and one for the layout.
    // Deleting has to remove both, hence 0; a cancelled delete leaves 2.
    EXPECT_EQ(Conta("select count(*) from TINI where CHAVE like '%Clientes'"), c.linhasClientes);
  }
}

TEST_F(PesqAvancada, ResultsOfTheMainTableOrOfAllTablesAndTheChoiceIsRemembered) {
  TFMPesqPadraoAvancada& f = Mostrado();
  EXPECT_TRUE(f.cbSomenteDadosTabelaPrincipal->isChecked());  // default "1"
  f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO_ITEM__DESCRICAO", O::foIgual, "parafuso"));
  // The key goes to the tree, not to the button, so this also checks that F3 works while the
  // condition has the focus.
  QTest::keyClick(&f.VYNcxFilterControl1->Arvore(), Qt::Key_F3);
  EXPECT_EQ(Codigos(*f.TBPesquisa), (std::vector<int64_t>{1, 2}));
  // The condition is on the item table, yet with the box checked the result carries fields of
  // TPEDIDO alone. Unchecking it and searching again brings in the item fields, still with two
  // rows.
  EXPECT_EQ(f.TBPesquisa->FindField("TPEDIDO_ITEM__QTDE"), nullptr);
  EXPECT_NE(f.TBPesquisa->FindField("TPEDIDO__CLIENTE"), nullptr);
  f.cbSomenteDadosTabelaPrincipal->setChecked(false);
  f.btnPesquisa->click();
  EXPECT_NE(f.TBPesquisa->FindField("TPEDIDO_ITEM__QTDE"), nullptr);
  EXPECT_EQ(f.TBPesquisa->RecordCount(), 2u);
  // The choice is stored even when the window is closed with Cancel.
  f.BitBtn2->click();
  const std::string secao = "NOME_PESQ_PADRAO_AVANCADO_1;7TPEDIDO";
  // The "?" is the answer for a missing entry, so "0" shows that the choice was really written.
  EXPECT_EQ(data::LeTINI(secao, "PESQ_TAB_PRINCIPAL", "?", conexao_.get()), "0");
  EXPECT_FALSE(Form().cbSomenteDadosTabelaPrincipal->isChecked());
  // Per company, user and table.
  struct Caso {
    const char* nome;
    int empresa, usuario;
    std::string tabela;
    bool porUsuario;
  };
  for (const Caso& c :
       {Caso{"another company", 2, 7, "TPEDIDO", false}, Caso{"another user", 1, 71, "TPEDIDO", false},
        Caso{"another table", 1, 7, "TCICLO_A", false}, Caso{"per user: no company", 1, 7, "TPEDIDO", true}}) {
    SCOPED_TRACE(c.nome);
    util::Globais().XCodEmpresa = c.empresa;
    util::Globais().XPreferenciasPorUsuario = c.porUsuario;
    // Each case changes one part of the section name, so the stored "0" is not found and the box
    // goes back to its checked default.
    EXPECT_TRUE(Form(c.tabela, {}, c.usuario).cbSomenteDadosTabelaPrincipal->isChecked());
  }
  // The loop ended with preferences per user turned on, so the section has no company now:
  // "_7TPEDIDO" in place of "_1;7TPEDIDO". The form opened next must find the "0" written there.
  data::GravaTINI("NOME_PESQ_PADRAO_AVANCADO_7TPEDIDO", "PESQ_TAB_PRINCIPAL", "0", conexao_.get());
  EXPECT_FALSE(Form().cbSomenteDadosTabelaPrincipal->isChecked());
}

// The values hold characters with a meaning in SQL or in LIKE patterns and must be matched as
// plain text: "%" has to find the row that contains a percent sign, code 4, and "__" the one with
// two underscores, code 5.
TEST_F(PesqAvancada, OkRepositionsTheCallersTableOnRowsFoundAsTyped) {
  struct Caso {
    const char* nome;
    TNoFiltro criterios;
    int64_t codigo;
  };
  const std::vector<Caso> casos = {
      {"a quote", Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"), 3},
      {"a parenthesis", Um("TPEDIDO__CLIENTE", O::foIgual, "x) or (1=1"), 9},
      {"a percent sign", Um("TPEDIDO__CLIENTE", O::foContem, "%"), 4},
      {"two underscores", Um("TPEDIDO__CLIENTE", O::foContem, "__"), 5},
      {"the text NULL", Um("TPEDIDO__CLIENTE", O::foIgual, "NULL"), 8},
      {"accents ignored", Um("TPEDIDO__CLIENTE", O::foComecaCom, "jose ávila"), 1},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    TFMPesqPadraoAvancada& f = Mostrado();
    data::TTB& tabela = *f.FTabela;
    // Puts the caller's table on its last record, so the checks after OK depend on the window
    // moving it.
    tabela.Last();
    f.VYNcxFilterControl1->SetCriterios(c.criterios);
    f.acPesquisar->trigger();
    ASSERT_TRUE(f.TBPesquisa->Active());
    ASSERT_GE(f.TBPesquisa->RecordCount(), 1u);
    f.TBPesquisa->First();
    f.BtnOk->click();
    EXPECT_EQ(f.result(), QDialog::Accepted);
    EXPECT_FALSE(f.isVisible());
    ASSERT_TRUE(tabela.Active());
    // After OK the caller's table holds the chosen row alone, not its former rows with the cursor
    // moved.
    EXPECT_EQ(tabela.RecordCount(), 1u);
    EXPECT_EQ(tabela.FieldByName("CODIGO").AsInteger(), c.codigo);
    EXPECT_EQ(tabela.FieldByName("COD_EMPRESA").AsInteger(), 1);
  }
  EXPECT_TRUE(spy_->Caixas().empty());
}

TEST_F(PesqAvancada, OkWithoutARowOrOnAVanishedRowCancels) {
  // No row found: the caller's table keeps its rows and record.
  TFMPesqPadraoAvancada& f = Mostrado();
  data::TTB& tabela = *f.FTabela;
  // Row count and current code are noted before the search, because a window that ends in Cancel
  // must leave both as they were.
  const size_t antes = tabela.RecordCount();
  tabela.Last();
  const int64_t ultimo = tabela.FieldByName("CODIGO").AsInteger();
  f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CLIENTE", O::foIgual, "ninguém"));
  f.acPesquisar->trigger();
  f.BtnOk->click();
  EXPECT_EQ(f.result(), QDialog::Rejected);
  EXPECT_EQ(tabela.RecordCount(), antes);
  EXPECT_EQ(tabela.FieldByName("CODIGO").AsInteger(), ultimo);
  // The row went after the search: PosicionaTB finds nothing.
  TFMPesqPadraoAvancada& g = Mostrado();
  g.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CODIGO", O::foIgual, "6"));
  g.acPesquisar->trigger();
  ASSERT_EQ(g.TBPesquisa->RecordCount(), 1u);
  // The search result still holds the row, but the caller's table can no longer be placed on it.
  // OK then has to end as Cancel and still close the window.
  direct_.Execute("delete from TPEDIDO where COD_EMPRESA = 1 and CODIGO = 6");
  g.BtnOk->click();
  EXPECT_EQ(g.result(), QDialog::Rejected);
  EXPECT_FALSE(g.isVisible());
}

TEST_F(PesqAvancada, ADoubleClickOnAResultRowIsOk) {
  TFMPesqPadraoAvancada& f = Mostrado();
  f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CODIGO", O::foMenor, "4"));
  f.acPesquisar->trigger();
  ASSERT_EQ(f.TBPesquisa->RecordCount(), 3u);
  TcxGridDBTableView& v = *f.cxTableView;
  const int coluna = Coluna(f, "TPEDIDO__CLIENTE");
  // The row is found by its text in the model, since its position depends on the order of the
  // results; -1 stops the test if it is not there.
  int linha = -1;
  for (int r = 0; r < v.Modelo().rowCount(); ++r)
    if (v.Modelo().data(v.Modelo().index(r, coluna)).toString() == QStringLiteral("O'Brien")) linha = r;
  ASSERT_GE(linha, 0);
  // The model's index is not one of the view's, so it is mapped first. The scroll comes before
  // visualRect so that the point clicked lies inside the viewport.
  const QModelIndex indice = v.DaView(v.Modelo().index(linha, coluna));
  v.scrollTo(indice);
  const QPoint ponto = v.visualRect(indice).center();
  QTest::mouseClick(v.viewport(), Qt::LeftButton, {}, ponto);
  QTest::mouseDClick(v.viewport(), Qt::LeftButton, {}, ponto);
  // The window may close after the double click has been handled, so the test waits for it.
  EXPECT_TRUE(test::Ate([&] { return !f.isVisible(); }));
  EXPECT_EQ(f.result(), QDialog::Accepted);
  EXPECT_EQ(f.FTabela->FieldByName("CODIGO").AsInteger(), 3);
}

TEST_F(PesqAvancada, EscapeClosesWithCancelFromAnyControl) {
  // Each entry gives the widget that gets the key. The first also sets a condition and calls
  // FormActivate, because the value's editor exists just for a condition and is reached through
  // the focus.
  const std::vector<std::pair<const char*, std::function<QWidget*(TFMPesqPadraoAvancada&)>>> controles = {
      {"a condition's value",
       [](TFMPesqPadraoAvancada& f) -> QWidget* {
         f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CLIENTE", O::foIgual, "x"));
         f.FormActivate();
         return QApplication::focusWidget();
       }},
      {"the filter tree", [](TFMPesqPadraoAvancada& f) -> QWidget* { return &f.VYNcxFilterControl1->Arvore(); }},
      {"the check box", [](TFMPesqPadraoAvancada& f) -> QWidget* { return f.cbSomenteDadosTabelaPrincipal; }},
      {"the result grid", [](TFMPesqPadraoAvancada& f) -> QWidget* { return f.cxTableView; }},
      {"the OK button", [](TFMPesqPadraoAvancada& f) -> QWidget* { return f.BtnOk; }},
  };
  for (const auto& [nome, controle] : controles) {
    SCOPED_TRACE(nome);
    // Escape closes the window, so each control needs a new one.
    TFMPesqPadraoAvancada& f = Mostrado();
    QWidget* w = controle(f);
    ASSERT_NE(w, nullptr);
    w->setFocus();
    ASSERT_TRUE(test::Ate([&] { return w->hasFocus(); }));
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.result(), QDialog::Rejected);
  }
}

TEST_F(PesqAvancada, ExpandingHidesTheConditionAndTheSplitter) {
  TFMPesqPadraoAvancada& f = Mostrado();
  EXPECT_EQ(f.ImagemExpandeTela(), 16);
  // QSplitter's handle 0 is always hidden; handle 1 is the one between the condition and the
  // results.
  QWidget* alca = f.Splitter1->handle(1);
  EXPECT_TRUE(alca->isVisible());
  f.SpeedButton1->click();
  EXPECT_TRUE(f.grpCondicao->isHidden());
  // The splitter may hide or show its handle later, when it lays itself out again, so the test
  // waits here and after the second click.
  EXPECT_TRUE(test::Ate([&] { return !alca->isVisible(); }));
  EXPECT_EQ(f.ImagemExpandeTela(), 17);
  EXPECT_TRUE(f.JUVcxGrid1->isVisible());
  f.SpeedButton1->click();
  EXPECT_TRUE(f.grpCondicao->isVisible());
  EXPECT_TRUE(test::Ate([&] { return alca->isVisible(); }));
  EXPECT_EQ(f.ImagemExpandeTela(), 16);
  // The group sits above the results again.
  EXPECT_EQ(f.Splitter1->indexOf(f.grpCondicao), 0);
  EXPECT_LT(f.grpCondicao->geometry().bottom(), f.GroupBox2->geometry().top());
}

TEST_F(PesqAvancada, ActivationFocusesTheFirstConditionsValue) {
  // The default view: a group before a condition, the group's own condition first.
  TNoFiltro raiz = TNoFiltro::Grupo();
  TNoFiltro dentro = TNoFiltro::Grupo(true);
  // The empty group comes first inside the inner group, so the search for a condition has to pass
  // over it and take the next item, not stop there or leave for the outer condition.
  dentro.itens.push_back(TNoFiltro::Grupo());
  dentro.itens.push_back(TNoFiltro::Condicao("TPEDIDO__CODIGO", O::foIgual, "2"));
  raiz.itens.push_back(dentro);
  raiz.itens.push_back(TNoFiltro::Condicao("TPEDIDO__CLIENTE", O::foIgual, "x"));
  {
    TFMPesqPadraoAvancada& f = Form();
    f.VYNcxFilterControl1->SetCriterios(raiz);
    Salva(f, "Aninhada");
    f.VYNcxFilterControl1->DefinirPadrao("Aninhada");
    forms_.clear();
  }
  TFMPesqPadraoAvancada& f = Mostrado();
  QTreeWidget& arvore = f.VYNcxFilterControl1->Arvore();
  // Follows the tree built above: the root, its first child (the inner group), then that group's
  // second child, the TPEDIDO__CODIGO condition. Child 0 there is the empty group.
  QTreeWidgetItem* esperado = arvore.topLevelItem(0)->child(0)->child(1);
  EXPECT_TRUE(test::Ate([&] { return QApplication::focusWidget() == f.VYNcxFilterControl1->EditorValor(esperado); }));
  EXPECT_EQ(arvore.currentItem(), esperado);
  // Without conditions the control itself has the focus.
  f.Limpar1->trigger();
  // The window is already active and no new activation will come, so the handler is called
  // directly.
  f.FormActivate();
  EXPECT_TRUE(arvore.hasFocus());
}

TEST_F(PesqAvancada, TheOptionsButtonAndTheFilterPopTheViewsMenu) {
  TFMPesqPadraoAvancada& f = Mostrado();
  f.bOpcao->click();
  EXPECT_TRUE(test::Ate([&] { return f.popMVisoes->isVisible(); }));
  f.popMVisoes->close();
  // The menu must be gone before the second half, or its last check would pass on the menu the
  // button had opened.
  ASSERT_TRUE(test::Ate([&] { return !f.popMVisoes->isVisible(); }));
  QWidget* area = f.VYNcxFilterControl1->Arvore().viewport();
  // A scroll area gets its mouse events through the viewport, so the event is sent there, with the
  // same point given in local and in screen coordinates.
  QContextMenuEvent clique(QContextMenuEvent::Mouse, QPoint(5, 5), area->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(area, &clique);
  EXPECT_TRUE(test::Ate([&] { return f.popMVisoes->isVisible(); }));
  f.popMVisoes->close();
}

TEST_F(PesqAvancada, QuotationTechniciansSeeNoValueColumns) {
  auto dono = std::make_shared<util::DonoConexao>();
  util::SetDonoConexao(*conexao_, dono);
  bool tecnico = false;
  // The function captures tecnico by reference, so the loop changes the answer without registering
  // it again.
  dono->Registra("VerificaSeOrcamentistaTecnico", [&] { return tecnico; });
  for (const bool t : {false, true}) {
    SCOPED_TRACE(t);
    tecnico = t;
    TFMPesqPadraoAvancada& f = Form("TORCAMENTO");
    f.acPesquisar->trigger();
    EXPECT_EQ(Codigos(*f.TBPesquisa), (std::vector<int64_t>{1, 2}));
    // The column has to exist in both rounds: for a technician it is hidden, not left out. Without
    // this check a missing column would be looked up as a negative index below.
    ASSERT_GE(Coluna(f, "TORCAMENTO__VALOR_TOTAL"), 0);
    EXPECT_EQ(f.cxTableView->isColumnHidden(Coluna(f, "TORCAMENTO__VALOR_TOTAL")), t);
    EXPECT_FALSE(f.cxTableView->isColumnHidden(Coluna(f, "TORCAMENTO__N_ORCAMENTO")));
  }
  // Takes the owner away from the connection, so the question about the technician can no longer
  // be answered. The search must report that error and still show its two rows.
  util::SetDonoConexao(*conexao_, nullptr);
  // Without an owner: the utility's error, the results shown.
  TFMPesqPadraoAvancada& f = Form("TORCAMENTO");
  f.acPesquisar->trigger();
  ASSERT_FALSE(spy_->Caixas().empty());
  EXPECT_EQ(spy_->Caixas().back().texto, "Owner do connection não atribuído!");
  EXPECT_EQ(f.TBPesquisa->RecordCount(), 2u);
}

TEST_F(PesqAvancada, AFailingSearchIsShownAndTheWindowStaysOpen) {
  TFMPesqPadraoAvancada& f = Mostrado();
  // The date fails in either order: February has no day 30, and there is no month 30.
  f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__EMISSAO", O::foIgual, "02/30/2024"));
  f.acPesquisar->trigger();
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].texto, "Verifique as datas informadas no filtro.");
  EXPECT_TRUE(f.isVisible());
  // The search table stays closed and the grid empty, so OK has no row to choose and ends as
  // Cancel.
  EXPECT_FALSE(f.TBPesquisa->Active());
  EXPECT_EQ(f.cxTableView->Modelo().rowCount(), 0);
  // OK then chooses nothing.
  f.BtnOk->click();
  EXPECT_EQ(f.result(), QDialog::Rejected);
}

TEST_F(PesqAvancada, TheTablesRequestAnswersTheChosenRecord) {
  data::TTB& tabela = Tabela();
  {
    // The lambda runs later, while ExecutaPesquisaAvancada has the window open, so the name queued
    // below is in place before Salvar asks for it.
    test::NaJanela<TFMPesqPadraoAvancada> janela([](TFMPesqPadraoAvancada& f) {
      f.VYNcxFilterControl1->SetCriterios(Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"));
      f.acPesquisar->trigger();
      f.Salvar->trigger();  // "Minha"
      f.BtnOk->click();
    });
    nomes_->nomes = {"Minha"};
    const data::TTB::TRespostaPesquisa r = ExecutaPesquisaAvancada(tabela, "");
    EXPECT_TRUE(janela.Rodou());
    EXPECT_TRUE(r.ok);
    EXPECT_TRUE(r.visaoMudou);
    // The answer carries the values of the chosen record's key, company 1 and then code 3. The
    // caller's table has been moved to that record as well.
    ASSERT_EQ(r.valores.size(), 2u);
    EXPECT_EQ(r.valores[0].AsInteger(), 1);
    EXPECT_EQ(r.valores[1].AsInteger(), 3);
    EXPECT_EQ(tabela.FieldByName("CODIGO").AsInteger(), 3);
  }
  {
    test::NaJanela<TFMPesqPadraoAvancada> janela([](TFMPesqPadraoAvancada& f) {
      // Opened on the view named.
      EXPECT_EQ(f.VYNcxFilterControl1->Criterios(), Um("TPEDIDO__CLIENTE", O::foIgual, "O'Brien"));
      QTest::keyClick(f.BtnOk, Qt::Key_Escape);
    });
    // Reads back the view saved in the first block. Leaving with Escape gives no values, and
    // visaoMudou is false because it tells of changes made in this window alone.
    const data::TTB::TRespostaPesquisa r = ExecutaPesquisaAvancada(tabela, "Minha");
    EXPECT_TRUE(janela.Rodou());
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.visaoMudou);
    EXPECT_TRUE(r.valores.empty());
  }
  // A table the dictionary does not know: the error shown, nothing chosen.
  data::TTB sem;
  sem.SetConnection(conexao_.get());
  // Clears the boxes collected so far, so that one found below must come from this last request.
  spy_->Limpar();
  const data::TTB::TRespostaPesquisa r = ExecutaPesquisaAvancada(sem, "");
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(spy_->Caixas().empty());
}

}  // namespace
}  // namespace vyn::ui
