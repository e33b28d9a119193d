// The views menu of a grid's view, driven through its actions, with the
// saved views in TINI on PostgreSQL.
#include "framework/ui/grid/grid_menu_visoes.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QHeaderView>

#include <deque>
#include <filesystem>

#include "framework/data/tb/tb.h"
#include "framework/data/facade/tini_visoes.h"
#include "framework/ui/grid/gerenciar_visoes.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid_test_dados.h"
#include "support/log_lines.h"

namespace vyn::ui {
namespace {

// Answers the text boxes from a script; without one left, Cancel.
class SpyComTexto : public test::NotifierSpy {
 public:
  // The question is recorded before the script is looked at, so a cancelled box counts as asked.
  // Answers are used up from the front, and on Cancel texto is left as the caller passed it.
  bool PedeTexto(const std::string& titulo, const std::string& prompt, std::string& texto) override {
    perguntas.push_back(titulo + "|" + prompt);
    if (respostas.empty()) return false;
    texto = respostas.front();
    respostas.pop_front();
    return true;
  }
  std::deque<std::string> respostas;
  std::vector<std::string> perguntas;
};

// Captions in menu order, with "-" for a separator, so that one comparison covers items, order and
// grouping. The text is the raw one, in which a literal "&" appears doubled.
std::vector<std::string> Textos(const QMenu& menu) {
  std::vector<std::string> r;
  for (const QAction* a : menu.actions()) r.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  return r;
}

// Looks for the object name and not the caption. Saving or deleting views can rebuild the menu and
// make a new submenu, so the tests call this again for each step instead of keeping the reference.
QMenu& Submenu(TcxGridDBTableView& v) {
  for (QAction* a : MenuPopupDaView(v)->actions())
    if (a->objectName() == kMenuVisoes) return *a->menu();
  // A reference cannot stand for "not found", so a missing submenu ends the test with an
  // exception.
  throw std::runtime_error("sem submenu");
}

// Takes the first action whose raw text is equal, or null. Most callers trigger the result
// straight away and so count on the item being listed; for a view named "P&D" the text to pass is
// "P&&D".
QAction* Acao(QMenu& menu, const std::string& texto) {
  for (QAction* a : menu.actions())
    if (a->text().toStdString() == texto) return a;
  return nullptr;
}

class GridMenuVisoes : public GridNoBanco {
 protected:
  // The base set-up comes first because spy_ is replaced afterwards. textos_ and spy_ then point
  // to one object: the first gives access to the text script, the second to the recorded boxes,
  // and the notifier has to be registered again to reach it.
  void SetUp() override {
    GridNoBanco::SetUp();
    textos_ = std::make_shared<SpyComTexto>();
    spy_ = textos_;
    util::SetNotifier(spy_);
  }
  std::unique_ptr<Tela> Abre7() {
    auto t = Abre(7);
    EXPECT_NE(MenuPopupDaView(*t->view), nullptr);
    return t;
  }
  // The name is queued before the trigger because the question is asked while the action runs.
  // With an empty queue the box would count as cancelled and nothing would be saved.
  void Salva(Tela& t, const std::string& nome) {
    textos_->respostas.push_back(nome);
    Acao(Submenu(*t.view), "Salvar visão")->trigger();
  }
  std::vector<std::string> Caixas() {
    std::vector<std::string> r;
    for (const util::Caixa& c : spy_->Caixas()) r.push_back(c.texto);
    return r;
  }
  std::shared_ptr<SpyComTexto> textos_;
};

TEST_F(GridMenuVisoes, BuildsTheViewsSubmenuAndTheNavigatorItemsOnce) {
  auto t = Abre7();
  TcxGridDBTableView& v = *t->view;
  TMenuVisoes& menu = *MenuPopupDaView(v);
  // The set-up puts the navigator's shown buttons on top.
  EXPECT_EQ(Textos(menu),
            (std::vector<std::string>{"Primeiro registro", "Registro anterior", "Próximo registro", "Último registro",
                                      "Inserir registro", "Apagar registro", "Editar registro", "Gravar edição",
                                      "Cancelar edição", kHintPainelAgrupar, kHintPainelFiltro, kHintTelaCheia,
                                      kHintExportar, kHintImprimir, kHintTreinamento, "-", "Visões",
                                      "Formatação Condicional"}));
  EXPECT_EQ(menu.actions().back()->objectName().toStdString(), kMenuFormatacao);
  EXPECT_EQ(Textos(Submenu(v)), (std::vector<std::string>{"Padrão do Sistema", "-", "Salvar visão", "Gerenciar visões",
                                                          "-", "Exportar visão", "Importar visão"}));

  std::vector<std::string> cliques;
  // Each button has a hint, a number, an enabled flag and a click handler. The one with a blank
  // hint gets no item but still uses up its position, which is why the item names below go from
  // Button0 to Button2.
  menu.BotoesNavegador = {{"Novo", 1, true, [&](bool& d) { cliques.push_back(d ? "novo feito" : "novo"); }},
                          {"  ", 2, true, [&](bool&) { cliques.push_back("sem dica"); }},
                          {"Excluir", 3, false, [&](bool&) { cliques.push_back("excluir"); }}};
  // Built twice on purpose: the second run must replace the items of the first, not add to them.
  // The set-up's own navigator items go the same way.
  for (int i = 0; i < 2; ++i) VisaoCriaMenuPopup(*t->grid, v, false);
  EXPECT_EQ(Textos(menu), (std::vector<std::string>{"Novo", "Excluir", "-", "Visões", "Formatação Condicional"}));
  std::vector<std::string> nomes;
  for (const QAction* a : menu.actions()) {
    nomes.push_back(a->objectName().toStdString());
    EXPECT_EQ(a->data().value<void*>(), static_cast<void*>(&v));  // every item carries the view
  }
  EXPECT_EQ(nomes, (std::vector<std::string>{"tvPedidosButton0", "tvPedidosButton2", "tvPedidosSeparadorVisoes",
                                             "VISOES_", "FORMATACAO_CONDICIONAL"}));
  // Built enabled; a button disabled since then: told, not run.
  menu.actions()[0]->trigger();
  // QAction::trigger() does nothing on a disabled action, so the box expected below also proves
  // that "Excluir" was still enabled at this point, although its button is not.
  menu.actions()[1]->trigger();
  // The handler of "Novo" ran once, with its flag already true; "Excluir" never reached its
  // handler.
  EXPECT_EQ(cliques, std::vector<std::string>{"novo feito"});
  EXPECT_EQ(Caixas(), std::vector<std::string>{"Essa Função está desabilitada"});
  // On popup each item takes its button's state.
  emit menu.aboutToShow();
  EXPECT_TRUE(menu.actions()[0]->isEnabled());
  EXPECT_FALSE(menu.actions()[1]->isEnabled());
}

TEST_F(GridMenuVisoes, SaveAsksUntilANameAndListsItInKeyOrder) {
  auto t = Abre7();
  TcxGridDBTableView& v = *t->view;
  // The two blank answers are turned down and the box comes back, so three questions are asked
  // before "Beta" is taken.
  textos_->respostas = {"  ", "", "Beta"};
  Acao(Submenu(v), "Salvar visão")->trigger();
  EXPECT_EQ(textos_->perguntas.size(), 3u);
  EXPECT_EQ(textos_->perguntas[0], "Salvar visão|Digite o nome da visão (visão salva por usuário):");
  // Saved after "Beta" but expected ahead of it, which tells key order from the order of saving.
  Salva(*t, "Alfa");
  EXPECT_EQ(Textos(Submenu(v)),
            (std::vector<std::string>{"Padrão do Sistema", "Alfa", "Beta", "-", "Salvar visão", "Gerenciar visões", "-",
                                      "Exportar visão", "Importar visão"}));
  // Cancel saves nothing.
  Acao(Submenu(v), "Salvar visão")->trigger();
  // The script ran out with "Alfa", so the trigger above met Cancel; the list must still hold the
  // two earlier names.
  EXPECT_EQ(Lista(*t), (std::vector<std::string>{"Alfa", "Beta"}));
  // A saved view's item loads it.
  v.setColumnHidden(1, true);
  Salva(*t, "Oculta");
  // Shown again by hand after the save, so that loading the view is the one thing that can hide
  // the column.
  v.setColumnHidden(1, false);
  Acao(Submenu(v), "Oculta")->trigger();
  EXPECT_TRUE(v.isColumnHidden(1));
}

TEST_F(GridMenuVisoes, ManagerSetsTheDefaultFirstThenDeletesAndRebuilds) {
  auto t = Abre7();
  TcxGridDBTableView& v = *t->view;
  for (const char* n : {"A", "B", "C"}) Salva(*t, n);
  TMenuVisoes& menu = *MenuPopupDaView(v);
  std::vector<std::string> listadas;
  // Takes the place of running the dialog: it gets the form with its list filled, works the
  // buttons and returns the dialog's result. Here row 1 (B) becomes the default, then row 0 (A)
  // and the last row (C) are deleted, which leaves B.
  menu.mostraGerenciador = [&](TFMGerenciarVisoes& f) {
    listadas = f.Nomes();
    DataSet& d = f.memVisoes();
    d.MoveTo(1);
    f.BitBtn1Click();
    d.MoveTo(0);
    f.BitBtn3Click();
    d.Last();
    f.BitBtn3Click();
    // The result decides whether the marks made in the form are carried out: Accepted applies
    // them, while Rejected further down drops a deletion that was already marked.
    return static_cast<int>(QDialog::Accepted);
  };
  Acao(Submenu(v), "Gerenciar visões")->trigger();
  EXPECT_EQ(listadas, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(Lista(*t), std::vector<std::string>{"B"});
  // B must be the default after its neighbours are gone, so the default was applied to the right
  // row and outlived the deletions.
  EXPECT_TRUE(t->grid->VisaoViewExitePadrao(v));
  // Entry 0 is the system default, so saved views start at 1. A separator at 2 shows that B is the
  // sole view left in the menu.
  EXPECT_EQ(Textos(Submenu(v))[1], "B");
  EXPECT_EQ(Textos(Submenu(v))[2], "-");

  // Cancel applies nothing.
  menu.mostraGerenciador = [](TFMGerenciarVisoes& f) {
    f.BitBtn3Click();
    return static_cast<int>(QDialog::Rejected);
  };
  Acao(Submenu(v), "Gerenciar visões")->trigger();
  EXPECT_EQ(Lista(*t), std::vector<std::string>{"B"});
}

// Counts the submenus a menu gains (its only child widgets; a child is
// told while it is still being made, so by its kind of object only).
class ContaSubmenus : public QObject {
 public:
  // Returns false so that the menu still receives the event; the filter just watches. The cast
  // holds because ChildAdded events are QChildEvent objects, and the type is tested first.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(e)->child()->isWidgetType()) ++novos;
    return false;
  }
  int novos = 0;
};

TEST_F(GridMenuVisoes, ManagerRebuildsTheMenuOnceWhateverItDeleted) {
  auto t = Abre7();
  TcxGridDBTableView& v = *t->view;
  for (const char* n : {"A", "B", "C", "D"}) Salva(*t, n);
  TMenuVisoes& menu = *MenuPopupDaView(v);
  struct Caso {
    int excluir;
    int submenus;
  };
  // Both cases run on the same menu, in this order. The first deletes three of the four views and
  // may rebuild once, not three times; the second deletes none and must leave the menu as it is.
  for (const Caso& c : std::vector<Caso>{{3, 1}, {0, 0}}) {
    menu.mostraGerenciador = [&](TFMGerenciarVisoes& f) {
      for (int i = 0; i < c.excluir; ++i) {
        // Goes back to the first row on each pass, so A, B and C fall in turn and D remains.
        f.memVisoes().First();
        f.BitBtn3Click();
      }
      return static_cast<int>(QDialog::Accepted);
    };
    // The filter is in place just around the manager's trigger, so submenus made by the four saves
    // are not counted. It is removed before conta leaves scope.
    ContaSubmenus conta;
    menu.installEventFilter(&conta);
    Acao(Submenu(v), "Gerenciar visões")->trigger();
    menu.removeEventFilter(&conta);
    EXPECT_EQ(conta.novos, c.submenus) << c.excluir;
  }
  EXPECT_EQ(Lista(*t), std::vector<std::string>{"D"});
  EXPECT_EQ(Textos(Submenu(v))[1], "D");
}

TEST_F(GridMenuVisoes, ManagerListsOnlyThisUsersRowsOfTheView) {
  // The other user's screen stays open while user 7 works, and its view has been saved under the
  // same form and view name. User number 71 begins with 7, so a match by prefix would let its rows
  // through.
  auto t71 = Abre(71);
  Salva(*t71, "DoSetentaEUm");
  auto t = Abre7();
  Salva(*t, "Minha");
  std::vector<std::string> listadas;
  MenuPopupDaView(*t->view)->mostraGerenciador = [&](TFMGerenciarVisoes& f) {
    listadas = f.Nomes();
    return static_cast<int>(QDialog::Rejected);
  };
  t->view->setColumnWidth(0, 77);
  // Stores a last layout for user 7 as well, so the list must leave out a row that does belong to
  // this user but is no named view.
  t->grid->VisaoViewSalvar(*t->view, cstUltimaVisao);
  Acao(Submenu(*t->view), "Gerenciar visões")->trigger();
  EXPECT_EQ(listadas, std::vector<std::string>{"Minha"});
}

TEST_F(GridMenuVisoes, ExportAndImportAnIniFile) {
  auto t = Abre7();
  TcxGridDBTableView& v = *t->view;
  TMenuVisoes& menu = *MenuPopupDaView(v);
  std::vector<std::string> eventos;
  t->grid->OnAntesCarregarVisao = [&](TJUVcxGrid&, const std::string& n) { eventos.push_back("antes " + n); };
  t->grid->OnDepoisCarregarVisao = [&](TJUVcxGrid&, const std::string& n) { eventos.push_back("depois " + n); };
  const std::string arquivo = root_ + "/visao.ini";
  std::string escolhido;
  // Assigns the chosen path and returns whether there is one, so an empty escolhido acts as
  // Cancel. The lambda holds escolhido by reference, so changing that variable steers both dialogs
  // for the rest of the test.
  menu.dialogoExportar = [&](std::string& a) { return !(a = escolhido).empty(); };
  menu.dialogoImportar = menu.dialogoExportar;

  v.setColumnHidden(2, true);
  v.setColumnWidth(1, 123);
  escolhido = arquivo;
  Acao(Submenu(v), "Exportar visão")->trigger();
  ASSERT_TRUE(std::filesystem::exists(arquivo));
  // Both settings are undone after the export, so the hidden column and the width of 123 can come
  // back from the file alone.
  v.setColumnHidden(2, false);
  v.setColumnWidth(1, 40);
  Acao(Submenu(v), "Importar visão")->trigger();
  EXPECT_TRUE(v.isColumnHidden(2));
  EXPECT_EQ(v.columnWidth(1), 123);
  // An imported layout has no saved view behind it, so both events fire with an empty name.
  EXPECT_EQ(eventos, (std::vector<std::string>{"antes ", "depois "}));
  EXPECT_EQ(Caixas(), std::vector<std::string>{"A visão foi importada porém não foi salva. Caso queira manter a visão "
                                               "no sistema salve utilizando \"Salvar visão\""});
  // Importing changes the view on screen without writing a row, which is what the message box
  // tells the user.
  EXPECT_EQ(Lista(*t), std::vector<std::string>{});  // nothing stored

  // Cancelled dialogs do nothing; bad files are told, the view kept.
  struct Caso {
    std::string conteudo;  // "" : no file written
    std::string arquivo;
  };
  {
    QFile f(QString::fromStdString(root_ + "/estranho.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // A well-formed INI file with this view's section, whose Layout value is not in the grid's own
    // format. The next file lacks the section altogether, and the third path in the loop below
    // does not exist.
    f.write("[tvPedidos]\nLayout=\"<xml>nao</xml>\"\n");
  }
  {
    QFile f(QString::fromStdString(root_ + "/vazio.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Outra]\nNada=1\n");
  }
  for (const std::string& ruim : {root_ + "/estranho.ini", root_ + "/vazio.ini", root_ + "/naoexiste.ini"}) {
    // The boxes are cleared on each pass, so the count of one belongs to this file and not to an
    // earlier one.
    spy_->Limpar();
    escolhido = ruim;
    Acao(Submenu(v), "Importar visão")->trigger();
    ASSERT_EQ(Caixas().size(), 1u) << ruim;
    EXPECT_EQ(Caixas()[0].rfind("Erro: ", 0), 0u) << Caixas()[0];
    // Column 2 has been hidden since the good import, so a bad file must neither reset the view
    // nor apply part of a layout.
    EXPECT_TRUE(v.isColumnHidden(2));
  }
  spy_->Limpar();
  // The folder does not exist, so the file cannot be written: a failed export has to be told in
  // one box, as a failed import is.
  escolhido = root_ + "/semPasta/x.ini";
  Acao(Submenu(v), "Exportar visão")->trigger();
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].rfind("Erro: ", 0), 0u);
  spy_->Limpar();
  // Both dialogs now report Cancel, which is no error and shows no box.
  escolhido.clear();
  Acao(Submenu(v), "Importar visão")->trigger();
  Acao(Submenu(v), "Exportar visão")->trigger();
  EXPECT_TRUE(Caixas().empty());
}

TEST_F(GridMenuVisoes, SystemDefaultRestoresTheDesignLayout) {
  auto t = Abre7();
  TcxGridDBTableView& v = *t->view;
  std::vector<std::string> eventos;
  t->grid->OnAntesCarregarVisao = [&](TJUVcxGrid&, const std::string& n) { eventos.push_back("antes " + n); };
  t->grid->OnDepoisCarregarVisao = [&](TJUVcxGrid&, const std::string& n) { eventos.push_back("depois " + n); };
  // The width is read from the opened view instead of being written as a number, so the test does
  // not depend on the design value.
  const int largura = v.columnWidth(1);
  v.setColumnHidden(0, true);
  v.setColumnWidth(1, largura + 50);
  Acao(Submenu(v), "Padrão do Sistema")->trigger();
  EXPECT_FALSE(v.isColumnHidden(0));
  EXPECT_EQ(v.columnWidth(1), largura);
  // Unlike an import, the system default passes a name to both events: PADRAO.
  EXPECT_EQ(eventos, (std::vector<std::string>{"antes PADRAO", "depois PADRAO"}));
  EXPECT_TRUE(Caixas().empty());
}

TEST_F(GridMenuVisoes, SystemDefaultAndImportDropTheFieldsTheDataLack) {
  util::Globais().XCodUsuario = 7;
  Tela t;
  TcxGridDBTableView& v = *t.view;
  // Set before Loaded(), so the bands are in place when the set-up runs. SUMIU and FOI are not
  // columns of the dataset, and "Vazia" has no other field.
  v.SetBandas({{"Pedido", {"CODIGO", "SUMIU"}}, {"Vazia", {"FOI"}}});
  t.grid->Loaded();
  const std::string arquivo = root_ + "/bandas.ini";
  TMenuVisoes& menu = *MenuPopupDaView(v);
  menu.dialogoExportar = [&](std::string& a) { return !(a = arquivo).empty(); };
  menu.dialogoImportar = menu.dialogoExportar;
  Acao(Submenu(v), "Exportar visão")->trigger();
  for (const char* item : {"Padrão do Sistema", "Importar visão"}) {
    SCOPED_TRACE(item);
    // Put back on each pass, since the item tried before has already cleaned the bands. The
    // assertion after it makes sure that the view really holds SUMIU before the trigger; otherwise
    // the check would prove nothing.
    v.SetBandas({{"Pedido", {"CODIGO", "SUMIU"}}, {"Vazia", {"FOI"}}});
    ASSERT_NE(v.ArmazenaLayout().find("SUMIU"), std::string::npos);
    Acao(Submenu(v), item)->trigger();
    // "Vazia" loses its one field and goes as a whole, while "Pedido" stays with CODIGO: two bands
    // become one.
    ASSERT_EQ(v.Bandas().size(), 1u);
    EXPECT_EQ(v.Bandas()[0].campos, std::vector<std::string>{"CODIGO"});
  }
}

TEST_F(GridMenuVisoes, WithoutDefaultConnectionTheManagerTellsAndTheMenuListsNothing) {
  auto t = Abre7();
  Salva(*t, "A");
  data::SetXConexaoPadrao(nullptr);
  // The menu has to be built again to notice that the connection is gone. The separator then
  // follows the system default directly, although the row of "A" was saved.
  VisaoCriaMenuPopup(*t->grid, *t->view, false);
  EXPECT_EQ(Textos(Submenu(*t->view))[1], "-");
  Acao(Submenu(*t->view), "Gerenciar visões")->trigger();
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0].rfind("Erro: ", 0), 0u);
}

}  // namespace
}  // namespace vyn::ui

namespace vyn::ui {
namespace {

// The older view list over the main table: view 0, SESSAO "GRID;" + section.
class GridVisoesTabela : public GridNoBanco {
 protected:
  // Returns the full CHAVE, table and view name joined by ";", in the order of the list. The rows
  // are read by index, so the list's cursor is not moved.
  std::vector<std::string> Chaves(TJUVcxGrid& g) {
    std::vector<std::string> r;
    auto lista = g.ListaVisoes();
    for (size_t i = 0; i < lista->RecordCount(); ++i)
      r.push_back(lista->RecordValue(i, lista->FieldByName("CHAVE")).AsString());
    return r;
  }
};

TEST_F(GridVisoesTabela, SectionIsCompanyAndUserOnlyWithPerUserPreferences) {
  struct Caso {
    int empresa;
    bool porUsuario;
    std::string sessao;
  };
  // The company goes in front when it is not zero and preferences are per user: company 1 gives
  // "1;7". With either condition missing the section is the user alone, "7".
  for (const Caso& c : {Caso{1, true, "1;7"}, Caso{1, false, "7"}, Caso{0, true, "7"}}) {
    util::Globais().XCodEmpresa = c.empresa;
    util::Globais().XPreferenciasPorUsuario = c.porUsuario;
    util::Globais().XCodUsuario = 7;
    Tela t;
    // The section comes from the global settings and needs no main table.
    t.grid->SetTabelaPrincipal(nullptr);
    EXPECT_EQ(t.grid->SessaoGrid(), c.sessao);
  }
}

// User 7's grid over the main table `tabela` on the connection.
void ComTabelaPrincipal(Tela& t, data::TTB& tb, data::TJUVConnection& conexao, const char* tabela) {
  // The user number becomes part of the section, here "GRID;7", so it is set before the grid gets
  // to work with its rows.
  util::Globais().XCodUsuario = 7;
  tb.SetConnection(&conexao);
  tb.SetTableName(tabela);
  t.grid->SetTabelaPrincipal(&tb);
}

TEST_F(GridVisoesTabela, SavesListsLoadsAndDeletesOnlyThisUsersRowsOfTheTable) {
  Tela t;
  data::TTB tb("tbPedido");
  // The name is given with ".DB" while the keys expected below begin with "TPEDIDO;": the
  // extension is dropped before a key is built.
  ComTabelaPrincipal(t, tb, *conexao_, "TPEDIDO.DB");
  // Rows that an "ends with" match caught: another user's, the advanced search's, another table's.
  data::TiniVisaoGravar(*conexao_, "GRID;71", "TPEDIDO;DeOutro", "x");
  data::TiniVisaoGravar(*conexao_, "PESQUISA;7", "TPEDIDO;Pesquisa", "x");
  data::TiniVisaoGravar(*conexao_, "GRID;7", "TCLIENTE;Cliente", "x");

  t.view->setColumnHidden(1, true);
  t.grid->SalvaVisao("B");
  // B is stored with column 1 hidden and A with it shown, so the column's state tells later which
  // of the two was loaded.
  t.view->setColumnHidden(1, false);
  t.grid->SalvaVisao("A");
  t.grid->SalvaVisao("A");  // the same row again
  EXPECT_EQ(Chaves(*t.grid), (std::vector<std::string>{"TPEDIDO;A", "TPEDIDO;B"}));
  // Three saves leave two rows, so the second save of "A" updated its row.
  EXPECT_EQ(Conta("select count(*) from TINI where SESSAO = 'GRID;7' and CHAVE like 'TPEDIDO;%'"), 2);

  std::vector<std::string> eventos;
  t.grid->OnAntesCarregarVisao = [&](TJUVcxGrid&, const std::string& n) { eventos.push_back("antes " + n); };
  t.grid->OnDepoisCarregarVisao = [&](TJUVcxGrid&, const std::string& n) { eventos.push_back("depois " + n); };
  EXPECT_FALSE(t.grid->CarregaVisao("  "));
  EXPECT_FALSE(t.grid->CarregaVisao("Nenhuma"));
  // "DeOutro" exists for the same table, but under user 71, and must count as missing. A load that
  // finds nothing returns false before the first event is fired, hence the empty list below.
  EXPECT_FALSE(t.grid->CarregaVisao("DeOutro"));
  EXPECT_TRUE(eventos.empty());
  EXPECT_TRUE(t.grid->CarregaVisao("B"));
  EXPECT_TRUE(t.view->isColumnHidden(1));
  EXPECT_EQ(eventos, (std::vector<std::string>{"antes B", "depois B"}));

  // Saved without ".DB", deleted the same way.
  t.grid->ExcluirVisao("A");
  EXPECT_EQ(Chaves(*t.grid), std::vector<std::string>{"TPEDIDO;B"});
  // By now B is the one view left. The callback takes the place of the dialog, and Accepted
  // carries out the deletion.
  t.grid->aoMostrarGerenciador = [](TFMGerenciarVisoes& f) {
    EXPECT_EQ(f.memVisoes().FieldByName("visao").AsString(), "B");
    f.BitBtn1Click();  // not applied by this interface
    f.BitBtn3Click();
    return static_cast<int>(QDialog::Accepted);
  };
  t.grid->GerenciarVisoes();
  EXPECT_TRUE(Chaves(*t.grid).empty());
  // The three rows written at the start under another user, section or table.
  EXPECT_EQ(Conta("select count(*) from TINI"), 3);  // the others' rows stay
}

TEST_F(GridVisoesTabela, WithoutMainTableOrConnectionTheOperationsFail) {
  Tela t;
  t.grid->SetTabelaPrincipal(nullptr);
  EXPECT_THROW(t.grid->ListaVisoes(), std::runtime_error);
  EXPECT_THROW(t.grid->SalvaVisao("A"), std::runtime_error);
  // A blank name is refused with false before the main table is needed, so this does not throw as
  // the two calls above do.
  EXPECT_FALSE(t.grid->CarregaVisao(""));
  // Has a table name but no connection, so the failure comes from the connection and not from a
  // missing table.
  data::TTB semConexao("tb");
  semConexao.SetTableName("TPEDIDO");
  t.grid->SetTabelaPrincipal(&semConexao);
  EXPECT_THROW(t.grid->GerenciarVisoes(), std::runtime_error);
}

}  // namespace
}  // namespace vyn::ui

namespace vyn::ui {
namespace {

// What another program may have left in TINI.VALOR: any bytes at all.
struct Estrangeira {
  const char* nome;
  std::string bytes;
};
const std::vector<Estrangeira>& Estrangeiras() {
  // The cases range from readable text to bytes that are not valid text, and an empty value. The
  // NUL entry gives its length, 9 + 1 + 2 = 12, because a plain literal would end at the zero
  // byte. It starts like the grid's own header but has a zero where the line break belongs.
  static const std::vector<Estrangeira> casos = {
      {"texto", "<?xml version=\"1.0\"?><BINARY>cxGridStorage</BINARY>"},
      {"NUL", std::string("VYNGRID/1\0{}", 12)},
      {"0x81", "\x81\x01\x02layout"},
      {"0x9D", "TPF0\x9D\xFF\x00"},
      {"vazio", ""},
  };
  return casos;
}

class GridVisoesEstrangeiras : public GridMenuVisoes {
 protected:
  void SetUp() override {
    GridMenuVisoes::SetUp();
    // Sends the log to log_, so that the tests can count its lines.
    RegisterLog::SetProperties(log_, "", "", 0);
  }
  void TearDown() override {
    // The log is detached before the rest is torn down, in the reverse order of SetUp.
    RegisterLog::SetProperties(nullptr, "", "", 0);
    GridMenuVisoes::TearDown();
  }
  // Inserts the row directly, past the grid's own save, with VALOR as raw bytes; the grid would
  // never write such a value itself.
  void Grava(const std::string& sessao, const std::string& chave, const std::string& bytes) {
    direct_.Execute("insert into TINI (SESSAO, CHAVE, VALOR) values (:S, :C, :V)",
                    {{"S", sessao}, {"C", chave}, {"V", Value::FromBytes(bytes)}});
  }
  // VALOR as stored, byte for byte.
  std::string Bytes(const std::string& sessao, const std::string& chave) {
    return direct_.QueryValue("select VALOR from TINI where SESSAO = :S and CHAVE = :C", {{"S", sessao}, {"C", chave}})
        .AsString();
  }
  // Counts the lines that contain the fragment. The log keeps growing from case to case, so a
  // caller takes a count beforehand and looks at the difference.
  size_t LinhasDoLog(const std::string& trecho) {
    size_t n = 0;
    for (const std::string& l : log_->Linhas()) n += l.find(trecho) != std::string::npos;
    return n;
  }
  std::shared_ptr<test::LinhasDoLog> log_ = std::make_shared<test::LinhasDoLog>();
  // The key of view tvPedidos for company 1 and user 7, written out in full so that rows can be
  // placed before a grid exists.
  const std::string k7_ = "LG_QDialogtvPedidos_1;7";
};

TEST_F(GridVisoesEstrangeiras, AreListedLoggedOnceNeverLoadedAndReplacedOnlyWhenConfirmed) {
  for (const Estrangeira& c : Estrangeiras()) {
    SCOPED_TRACE(c.nome);
    direct_.Execute("delete from TINI");
    spy_->Limpar();
    // Two rows per case, one for each way the grid meets stored layouts: the last layout, read at
    // opening and written at closing, and a named view, picked from the menu. They account for the
    // two log lines expected below.
    Grava(k7_, cstUltimaVisao, c.bytes);
    Grava(k7_, "Antiga", c.bytes);
    const size_t antes = LinhasDoLog("gravada por outro programa");
    {
      auto t = Abre7();
      TcxGridDBTableView& v = *t->view;
      // The screen opens: no error box, the menu built and listing the view.
      EXPECT_TRUE(Caixas().empty());
      EXPECT_NE(Acao(Submenu(v), "Antiga"), nullptr);
      EXPECT_EQ(Lista(*t), std::vector<std::string>{"Antiga"});
      // Loading through the view is refused quietly: false and no box, twice here and once more
      // from the menu. The repeats also check that the row is not logged again.
      EXPECT_FALSE(t->grid->VisaoViewCarregar(v, "Antiga"));
      EXPECT_FALSE(t->grid->VisaoViewCarregar(v, "Antiga"));
      Acao(Submenu(v), "Antiga")->trigger();
      EXPECT_TRUE(Caixas().empty());
      // A named save over it asks; "Não" keeps it.
      v.setColumnHidden(1, true);
      // Picks "Não" in the confirmation that the save below brings up; it has to be set
      // beforehand, since the box is answered while the save runs.
      spy_->Responde(2);
      t->grid->VisaoViewSalvar(v, "Antiga");
      ASSERT_EQ(spy_->Caixas().size(), 1u);
      EXPECT_EQ(spy_->Caixas()[0].tipo, util::TipoCaixa::Confirmacao);
      EXPECT_EQ(Bytes(k7_, "Antiga"), c.bytes);
    }
    // The closing kept the last layout of the other program.
    EXPECT_EQ(Bytes(k7_, cstUltimaVisao), c.bytes);
    // One line per row, however often the grid met it.
    EXPECT_EQ(LinhasDoLog("gravada por outro programa") - antes, 2u);

    auto t = Abre7();
    spy_->Responde(1);  // "Sim"
    t->view->setColumnHidden(2, true);
    t->grid->VisaoViewSalvar(*t->view, "Antiga");
    EXPECT_EQ(Bytes(k7_, "Antiga").rfind("VYNGRID/1\n", 0), 0u);
    // Shown again after the save, so the load has to bring the hidden column back from the
    // replaced row.
    t->view->setColumnHidden(2, false);
    EXPECT_TRUE(t->grid->VisaoViewCarregar(*t->view, "Antiga"));
    EXPECT_TRUE(t->view->isColumnHidden(2));
  }
}

// This path reads the rows kept per main table. The same foreign bytes that the view-level load
// refuses without a word give an error box here, and the closing event must not fire.
TEST_F(GridVisoesEstrangeiras, TheGridLevelLoadShowsTheErrorAndKeepsTheView) {
  Tela t;
  data::TTB tb("tbPedido");
  ComTabelaPrincipal(t, tb, *conexao_, "TPEDIDO");
  std::vector<std::string> eventos;
  t.grid->OnDepoisCarregarVisao = [&](TJUVcxGrid&, const std::string& n) { eventos.push_back(n); };
  for (const Estrangeira& c : Estrangeiras()) {
    SCOPED_TRACE(c.nome);
    direct_.Execute("delete from TINI");
    spy_->Limpar();
    Grava("GRID;7", "TPEDIDO;Antiga", c.bytes);
    EXPECT_FALSE(t.grid->CarregaVisao("Antiga"));
    ASSERT_EQ(Caixas().size(), 1u);
    EXPECT_EQ(Caixas()[0].rfind("Erro: ", 0), 0u);
    EXPECT_FALSE(t.view->isColumnHidden(1));
  }
  EXPECT_TRUE(eventos.empty());
  // Ours loads, and the fields the data lack leave its bands.
  t.view->SetBandas({{"Pedido", {"CODIGO", "VALOR"}}});
  // Saved first so that a row exists; the update then swaps its value for a stream in the grid's
  // own format with SUMIU in a band. The load succeeds, and the band keeps CODIGO alone.
  t.grid->SalvaVisao("Nossa");
  direct_.Execute(
      "update TINI set VALOR = :V where CHAVE = 'TPEDIDO;Nossa'",
      {{"V", Value::FromBytes("VYNGRID/1\n{\"bandas\":[{\"caption\":\"Pedido\",\"campos\":[\"CODIGO\",\"SUMIU\"]}]}")}});
  EXPECT_TRUE(t.grid->CarregaVisao("Nossa"));
  ASSERT_EQ(t.view->Bandas().size(), 1u);
  EXPECT_EQ(t.view->Bandas()[0].campos, std::vector<std::string>{"CODIGO"});
  // One entry for all the loads of this test, so the refused ones left no trace in the events.
  EXPECT_EQ(eventos, std::vector<std::string>{"Nossa"});
}

// A view's own "&" is no accelerator: "P&D" is listed as it is and loads.
TEST_F(GridMenuVisoes, AViewNamedWithAnAmpersandRoundTrips) {
  auto t = Abre7();
  TcxGridDBTableView& v = *t->view;
  v.setColumnHidden(1, true);
  Salva(*t, "P&D");
  v.setColumnHidden(1, false);
  // A second view whose name differs from the first by just the "&". It is saved with column 1
  // shown and "P&D" with it hidden, so the column tells which one was loaded.
  Salva(*t, "PD");
  EXPECT_EQ(Lista(*t), (std::vector<std::string>{"P&D", "PD"}));
  // In the text of a QAction "&&" stands for a literal ampersand; iconText() gives the caption
  // with such marks resolved.
  QAction* item = Acao(Submenu(v), "P&&D");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->iconText().toStdString(), "P&D");
  item->trigger();
  EXPECT_TRUE(v.isColumnHidden(1));
  Acao(Submenu(v), "PD")->trigger();
  EXPECT_FALSE(v.isColumnHidden(1));
  // A caption's accelerator mark, when no view has it, still finds the view.
  EXPECT_TRUE(t->grid->VisaoViewCarregar(v, "&PD"));
  // "&PD" is no view's exact name, so the load falls back to "PD", the layout with the column
  // shown, and not to "P&D", which would hide it.
  EXPECT_FALSE(v.isColumnHidden(1));
  EXPECT_TRUE(Caixas().empty());
}

}  // namespace
}  // namespace vyn::ui
