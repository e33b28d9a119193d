// The grid's record actions: the navigator's button sets, the buttons the
// grid adds once, the dispatch of clicks by hint, deleting several rows,
// the keys inside the grid, duplication, full screen, the column import
// from the older grid.
#include <gtest/gtest.h>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <string>
#include <vector>

#include <QTimer>

#include "framework/ui/globais_ui.h"
#include "framework/ui/grid/grid_acoes.h"
#include "framework/ui/grid/grid_caixa_grupos.h"
#include "framework/ui/grid/grid_menu_visoes.h"
#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/grid/tb_grid.h"
#include "support/janela.h"

#include "framework/ui/grid_test_dados.h"

namespace vyn::ui {
namespace {

// Drives the grid's record actions on a small form, Tela, that holds a grid, its view, a data
// source and four records. A test usually sets the grid's options, calls Loaded, which adds the
// buttons, and then clicks the navigator by index or sends keys to the view. Results are read from
// the data set's state and record count, from hooks that stand in for printing, exporting, opening
// addresses and showing the full screen dialog, and from the message boxes kept by spy_. Options
// for added buttons must be set before Loaded, while Set_NavegadorBotoes may switch the standard
// set afterwards.
class GridAcoes : public GridSemCaixas {};

// Lists hints in button order. isHidden looks at the button's own state, so the answer holds even
// when the form was never shown, where isVisible would be false throughout.
std::vector<std::string> Visiveis(const TNavegadorGrid& n) {
  std::vector<std::string> hints;
  for (int i = 0; i < n.ButtonCount(); ++i)
    if (!n.Botao(i)->isHidden()) hints.push_back(n.Hint(i));
  return hints;
}

TEST_F(GridAcoes, ButtonSetsShowTheirButtonsAndAllowTheirChanges) {
  const std::vector<std::string> navegacao = {"Primeiro registro", "Registro anterior", "Próximo registro",
                                              "Último registro"};
  std::vector<std::string> crud = navegacao;
  crud.insert(crud.end(),
              {"Inserir registro", "Apagar registro", "Editar registro", "Gravar edição", "Cancelar edição"});
  std::vector<std::string> edicao = navegacao;
  edicao.insert(edicao.end(), {"Editar registro", "Gravar edição", "Cancelar edição"});
  // One row per button set: the hints expected, whether the navigator itself shows, whether the
  // insertion row shows, and whether inserting, editing and automatic editing are allowed. Just
  // one set turns the insertion row on.
  struct Caso {
    TNavegadorBotoes set;
    std::vector<std::string> botoes;
    bool navegador, linhaNova, inclui, edita, autoEdit;
  } casos[] = {
      {TNavegadorBotoes::nbNavegacao, navegacao, true, false, false, false, false},
      {TNavegadorBotoes::nbCRUD, crud, true, false, true, true, true},
      {TNavegadorBotoes::nbCRUDComLinhaInsercao, crud, true, true, true, true, true},
      {TNavegadorBotoes::nbSomenteEdicao, edicao, true, false, false, true, true},
      {TNavegadorBotoes::nbNenhum, {}, false, false, false, false, false},
  };
  Tela t;
  t.form.show();
  t.grid->Loaded();
  TNavegadorGrid* n = NavegadorDaView(*t.view);
  ASSERT_NE(n, nullptr);
  // Each standard button shows an image and says what it does.
  for (int i = 0; i < kBotoesPadrao; ++i) {
    EXPECT_FALSE(n->Botao(i)->icon().isNull()) << i;
    EXPECT_GT(n->Botao(i)->toolTip().size(), 3) << i;
  }
  // The cases share one grid, so each set must also undo what the one before it allowed. The
  // insertion row of nbCRUDComLinhaInsercao, for example, has to vanish again under
  // nbSomenteEdicao.
  for (const Caso& c : casos) {
    SCOPED_TRACE(static_cast<int>(c.set));
    t.grid->Set_NavegadorBotoes(c.set);
    EXPECT_EQ(Visiveis(*n), c.botoes);
    EXPECT_EQ(n->isVisibleTo(t.grid), c.navegador);
    EXPECT_EQ(n->NewItemRowVisible, c.linhaNova);
    EXPECT_EQ(n->Inserting && n->Appending && n->Deleting, c.inclui);
    EXPECT_EQ(n->Editing, c.edita);
    EXPECT_EQ(t.fonte.AutoEdit, c.autoEdit);
    EXPECT_EQ(n->Botao(nbiInsert)->isEnabled(), c.inclui);
    EXPECT_EQ(bool(t.view->model()->index(0, 1).flags() & Qt::ItemIsEditable), c.edita);
    // The standard buttons do only what the set allows.
    const size_t antes = t.dados.RecordCount();
    // Clica goes by index and reaches a hidden button too, so this shows that the action itself is
    // blocked, not merely out of sight.
    n->Clica(nbiInsert);
    EXPECT_EQ(t.dados.State() == DataSetState::dsInsert, c.inclui);
    // Dropping the started record brings the count back to antes and lets the next case begin
    // outside insertion.
    if (t.dados.State() == DataSetState::dsInsert) t.dados.Cancel();
    EXPECT_EQ(t.dados.RecordCount(), antes);
  }
  // A view that defines its own: nothing changed.
  t.grid->Set_NavegadorBotoes(TNavegadorBotoes::nbDefinidoView);
  // The last case was nbNenhum, so "unchanged" here means still without visible buttons.
  EXPECT_TRUE(Visiveis(*n).empty());
}

// A grid left at its defaults, as most forms leave it: every added button
// but select-all and duplicate, and the views menu repeats them.
TEST_F(GridAcoes, AGridAtItsDefaultsHasTheAddedButtonsAndTheMenuListsThem) {
  Tela t;
  t.grid->Loaded();
  TNavegadorGrid* n = NavegadorDaView(*t.view);
  ASSERT_NE(n, nullptr);
  const std::vector<std::string> hints = {kHintPainelAgrupar, kHintPainelFiltro, kHintTelaCheia,
                                          kHintExportar,      kHintImprimir,     kHintTreinamento};
  // Stops the test on a mismatch, as the loop below indexes buttons up to this count.
  ASSERT_EQ(n->ButtonCount(), kBotoesPadrao + static_cast<int>(hints.size()));
  for (size_t i = 0; i < hints.size(); ++i) {
    EXPECT_EQ(n->Hint(kBotoesPadrao + static_cast<int>(i)), hints[i]);
    EXPECT_FALSE(n->Botao(kBotoesPadrao + static_cast<int>(i))->isHidden()) << hints[i];
  }
  // The menu is checked in two places: its list of navigator buttons and the actions the user
  // sees. Both are searched by hint, since they may hold other entries as well.
  std::vector<std::string> noMenu;
  for (const TBotaoNavegador& b : MenuPopupDaView(*t.view)->BotoesNavegador) noMenu.push_back(b.hint);
  for (const std::string& h : hints)
    EXPECT_NE(std::find(noMenu.begin(), noMenu.end(), h), noMenu.end()) << h;
  std::vector<std::string> itens;
  for (const QAction* a : MenuPopupDaView(*t.view)->actions()) itens.push_back(a->text().toStdString());
  for (const std::string& h : hints) EXPECT_NE(std::find(itens.begin(), itens.end(), h), itens.end()) << h;
}

// The added buttons show an image, the host's when its list has one for
// them, else one of Qt's own, each its own; the hint stays the button's.
TEST_F(GridAcoes, TheAddedButtonsShowImagesAndKeepTheirHints) {
  // Turns on the two buttons that are off by default before Loaded adds them, giving eight added
  // buttons instead of six.
  const auto botoes = [](Tela& t) {
    t.grid->_BotaoSelecionarTodos = t.grid->_FuncaoDuplicarRegistro = true;
    t.grid->Loaded();
    return NavegadorDaView(*t.view);
  };
  {
    // The first half is about Qt's own images, so it requires that no earlier test left a host
    // list behind.
    ASSERT_EQ(GlobaisUi().XListaImagens, nullptr);
    Tela t;
    TNavegadorGrid* n = botoes(t);
    ASSERT_NE(n, nullptr);
    ASSERT_EQ(n->ButtonCount(), kBotoesPadrao + 8);
    std::vector<QImage> imagens;
    for (int i = kBotoesPadrao; i < n->ButtonCount(); ++i) {
      const QToolButton* b = n->Botao(i);
      SCOPED_TRACE(n->Hint(i));
      EXPECT_FALSE(b->icon().isNull());
      EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly);
      EXPECT_EQ(b->toolTip().toStdString(), n->Hint(i));
      EXPECT_GT(b->toolTip().size(), 3);
      // Compares drawn pixels, because two separate icons can hold the same picture. Of the eight,
      // two may repeat another's image and the check still passes.
      const QImage imagem = b->icon().pixmap(16, 16).toImage();
      if (std::find(imagens.begin(), imagens.end(), imagem) == imagens.end()) imagens.push_back(imagem);
    }
    EXPECT_GE(imagens.size(), 6u);  // not one picture for all
  }
  // The host's image for the export button wins; the rest keep Qt's.
  ListaImagens lista;
  // An empty icon takes the first place, so the red one is not the first entry of the list.
  lista.Adiciona(QIcon());
  QPixmap vermelho(16, 16);
  vermelho.fill(Qt::red);
  const QIcon propria(vermelho);
  // The index is a global that outlives the test, so the old value is kept to be put back.
  const int antes = util::Globais().XImgExportar;
  util::Globais().XImgExportar = lista.Adiciona(propria);
  GlobaisUi().XListaImagens = &lista;
  Tela t;
  TNavegadorGrid* n = botoes(t);
  // Both globals are reset before the next ASSERT, which could leave the test early with the
  // global still pointing at the local lista. The buttons already have their icons by then.
  GlobaisUi().XListaImagens = nullptr;
  util::Globais().XImgExportar = antes;
  ASSERT_NE(n, nullptr);
  for (int i = kBotoesPadrao; i < n->ButtonCount(); ++i) {
    SCOPED_TRACE(n->Hint(i));
    EXPECT_FALSE(n->Botao(i)->icon().isNull());
    // Copies of a QIcon share their cache key, so equal keys mean the very icon the host gave. The
    // comparison works both ways: the export button must have it and the others must not.
    EXPECT_EQ(n->Botao(i)->icon().cacheKey() == propria.cacheKey(), n->Hint(i) == kHintExportar);
  }
}

// Without a browser the training page's address is given in a box.
TEST_F(GridAcoes, AnAddressThatCannotBeOpenedIsShown) {
  // The opener is passed in and its return value decides: true ends the matter silently, false
  // brings up the information box with the address.
  const QUrl endereco("https://www.vyn.com.br/treinamento/grade-de-dados");
  std::vector<QUrl> pedidos;
  AbreOuMostraEndereco(endereco, [&](const QUrl& u) {
    pedidos.push_back(u);
    return true;
  });
  EXPECT_TRUE(Caixas().empty());
  AbreOuMostraEndereco(endereco, [&](const QUrl& u) {
    pedidos.push_back(u);
    return false;
  });
  // The opener is asked in both cases; the box is a fallback and does not replace the attempt.
  EXPECT_EQ(pedidos, (std::vector<QUrl>{endereco, endereco}));
  ASSERT_EQ(spy_->Caixas().size(), 1u);
  EXPECT_EQ(spy_->Caixas()[0].tipo, util::TipoCaixa::Informacao);
  EXPECT_NE(spy_->Caixas()[0].texto.find(endereco.toString().toStdString()), std::string::npos);
  // A file is named by its path.
  AbreOuMostraEndereco(QUrl::fromLocalFile("/tmp/x y.txt"), [](const QUrl&) { return false; });
  ASSERT_EQ(spy_->Caixas().size(), 2u);
  // The space has to appear as it is, not percent-encoded.
  EXPECT_NE(spy_->Caixas()[1].texto.find("/tmp/x y.txt"), std::string::npos);
}

TEST_F(GridAcoes, AddedButtonsGoOnceToTheFirstViewAndDispatchByHint) {
  ListaImagens imagens;
  // Twelve places make index 5, given to the full screen button below, a valid one.
  for (int i = 0; i < 12; ++i) imagens.Adiciona(QIcon());
  GlobaisUi().XListaImagens = &imagens;
  util::Globais().XImgTelaCheia = 5;
  Tela t;
  // The second view has its own data set, so actions on the first view leave its records alone.
  DataSet outros(Pedidos());
  outros.Open();
  data::TDS fonte2{&outros, false};
  TcxGridDBTableView* v2 = t.grid->AdicionaView("tvOutros");
  v2->SetDataSource(&fonte2);
  t.grid->_BotaoVisualizarGrupo = t.grid->_BotaoVisualizarPainelPesquisa = t.grid->_BotaoExpandirTelaCheia = true;
  t.grid->_BotaoExportar = t.grid->_BotaoImprimir = t.grid->_BotaoSelecionarTodos = true;
  t.grid->_FuncaoDuplicarRegistro = t.grid->_BotaoRecursosUteis = true;
  std::vector<std::string> feitos;
  t.grid->aoExportGridData = [&] { feitos.push_back("exportar"); };
  t.grid->aoImprimirGrid = [&] { feitos.push_back("imprimir"); };
  t.grid->AbreUrl = [&](const QUrl& u) { feitos.push_back("abre " + u.toString().toStdString()); };
  // Returns at once in place of a modal dialog, which would block the test.
  t.grid->aoMostrarTelaCheia = [&](QDialog&) {
    feitos.push_back("tela cheia");
    return 0;
  };
  // Adds " feito" when aDone arrives true. None of the expected entries below has it, so the event
  // must get false for all eight added buttons.
  t.grid->DepoisCliqueNavegador = [&](TNavegadorGrid& n, int i, bool& aDone) {
    feitos.push_back("depois " + n.Hint(i) + (aDone ? " feito" : ""));
  };
  t.grid->Loaded();
  TNavegadorGrid* n1 = NavegadorDaView(*t.view);
  TNavegadorGrid* n2 = NavegadorDaView(*v2);
  ASSERT_TRUE(n1 && n2);
  ASSERT_EQ(n1->ButtonCount(), kBotoesPadrao + 8);
  // The second view keeps the bare standard set; the added buttons belong to the first view.
  EXPECT_EQ(n2->ButtonCount(), kBotoesPadrao);
  const std::vector<std::string> hints = {kHintPainelAgrupar, kHintPainelFiltro,    kHintTelaCheia, kHintExportar,
                                          kHintImprimir,      kHintSelecionarTodos, kHintDuplicar,  kHintTreinamento};
  for (size_t i = 0; i < hints.size(); ++i) EXPECT_EQ(n1->Hint(kBotoesPadrao + static_cast<int>(i)), hints[i]);
  EXPECT_EQ(n1->Imagens(), &imagens);
  // Setting the buttons again adds none.
  t.grid->Set_NavegadorBotoes(TNavegadorBotoes::nbCRUD);
  EXPECT_EQ(n1->ButtonCount() + n2->ButtonCount(), 2 * kBotoesPadrao + 8);
  // The views menu repeats the shown buttons with their images.
  const auto& noMenu = MenuPopupDaView(*t.view)->BotoesNavegador;
  // nbCRUD shows nine standard buttons and the eight added ones follow, so full screen, third
  // among them, sits at 9 + 2 = 11.
  ASSERT_EQ(noMenu.size(), 9u + 8u);
  EXPECT_EQ(noMenu[9 + 2].hint, kHintTelaCheia);
  EXPECT_EQ(noMenu[9 + 2].imagem, 5);
  t.grid->Set_NavegadorBotoes(TNavegadorBotoes::nbNavegacao);
  // Switching the set rebuilds the menu's list: four navigation buttons remain, with the eight
  // added ones untouched.
  EXPECT_EQ(MenuPopupDaView(*t.view)->BotoesNavegador.size(), 4u + 8u);
  t.grid->Set_NavegadorBotoes(TNavegadorBotoes::nbCRUD);

  // The set-up stored the layout, which made the manual find panel "always".
  ASSERT_EQ(t.view->FindPanelModo(), TFindPanelModo::fpdmAlways);
  // Clicks all eight in the order of hints. The filter panel goes from always to never, and
  // duplication, next to last, leaves the data set inserting, which the training button after it
  // does not disturb.
  for (size_t i = 0; i < hints.size(); ++i) n1->Clica(kBotoesPadrao + static_cast<int>(i));
  EXPECT_EQ(t.view->FindPanelModo(), TFindPanelModo::fpdmNever);
  EXPECT_TRUE(t.view->GroupByBox());
  EXPECT_TRUE(t.view->CaixaGrupos().isVisibleTo(t.grid));
  EXPECT_EQ(t.dados.State(), DataSetState::dsInsert);  // the duplicate
  EXPECT_EQ(t.dados.FieldByName("CLIENTE").AsString(), "ANA SILVA");
  // Where a hook exists its entry comes first and "depois" follows, so the event fires after the
  // action is done. Grouping, filter, select-all and duplicate have no hook here and leave the
  // "depois" entry alone.
  const std::vector<std::string> esperados = {"depois Painel de agrupar",
                                              "depois Painel de filtro",
                                              "tela cheia",
                                              "depois Tela cheia",
                                              "exportar",
                                              "depois Exportar (Ctrl+Shift+E)",
                                              "imprimir",
                                              "depois Imprimir (Ctrl+Shift+P)",
                                              "depois Selecionar todos",
                                              "depois Duplicar registro (Ctrl+D)",
                                              "abre " + t.grid->EnderecoTreinamento.toStdString(),
                                              "depois Treinamento: Grade de Dados – Recursos Úteis"};
  EXPECT_EQ(feitos, esperados);
  // A second click of the filter panel shows it again.
  n1->Clica(kBotoesPadrao + 1);
  EXPECT_EQ(t.view->FindPanelModo(), TFindPanelModo::fpdmAlways);
  // imagens is local to this test, so the global must not go on pointing at it.
  GlobaisUi().XListaImagens = nullptr;
  util::Globais().XImgTelaCheia = 0;
}

TEST_F(GridAcoes, DeletingSeveralSelectedRowsNeedsThePermission) {
  // Answers the confirmation beforehand; without it the permitted deletions could not go through.
  spy_->Responde(1);  // "Sim"
  struct Caso {
    // ficam counts the records left of four. The refused click leaves 4 and shows the message; the
    // other two cases end with 3 and no such message.
    int selecionadas;
    bool permite;
    size_t ficam;
    bool mensagem;
  } casos[] = {{2, false, 4, true}, {2, true, 3, false}, {1, false, 3, false}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(std::to_string(c.selecionadas) + (c.permite ? " permite" : ""));
    spy_->Limpar();
    Tela t;
    t.grid->_PermitirExclusaoMultiplasLinhas = c.permite;
    t.grid->Loaded();
    // Starts from no selection, so a row selected while loading cannot add to the number the case
    // asks for.
    t.view->clearSelection();
    for (int r = 0; r < c.selecionadas; ++r)
      t.view->selectionModel()->select(t.view->model()->index(r, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    NavegadorDaView(*t.view)->Clica(nbiDelete);
    EXPECT_EQ(t.dados.RecordCount(), c.ficam);
    const std::vector<std::string> caixas = Caixas();
    // The warning must be the first box. Other boxes may appear in the remaining cases, so the
    // text is compared and not just whether there was one.
    const bool avisou =
        !caixas.empty() && caixas.front() == "Não é possível excluir mais de uma linha simultâneamente.";
    EXPECT_EQ(avisou, c.mensagem);
  }
}

TEST_F(GridAcoes, KeysPostStartRecordsDuplicateAndExport) {
  // Pressing a key in the second row, on CLIENTE, is the common start. Ctrl+S ends in insertion
  // whether or not an edit was open, Ctrl+D works only with duplication on, and Enter in mid-row
  // leaves the edit open. The keypad case carries an extra modifier and must export too, so the
  // handler cannot compare modifiers with Ctrl+Shift alone.
  struct Caso {
    const char* nome;
    Qt::Key tecla;
    Qt::KeyboardModifiers mod;
    bool duplicar;
    bool editando;        // the current record is being edited first
    size_t registros;     // afterwards (a record being inserted not counted)
    DataSetState estado;  // afterwards
    bool exportou;
  } casos[] = {
      {"Ctrl+S editando", Qt::Key_S, Qt::ControlModifier, false, true, 4, DataSetState::dsInsert, false},
      {"Ctrl+S sem edição", Qt::Key_S, Qt::ControlModifier, false, false, 4, DataSetState::dsInsert, false},
      {"Ctrl+D", Qt::Key_D, Qt::ControlModifier, true, false, 4, DataSetState::dsInsert, false},
      {"Ctrl+D desligado", Qt::Key_D, Qt::ControlModifier, false, false, 4, DataSetState::dsBrowse, false},
      {"Ctrl+Shift+E", Qt::Key_E, Qt::ControlModifier | Qt::ShiftModifier, false, false, 4, DataSetState::dsBrowse,
       true},
      {"Ctrl+Shift+5 do teclado numérico", Qt::Key_5, Qt::ControlModifier | Qt::ShiftModifier | Qt::KeypadModifier,
       false, false, 4, DataSetState::dsBrowse, true},
      {"Enter no meio da linha", Qt::Key_Return, Qt::NoModifier, false, true, 4, DataSetState::dsEdit, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Tela t;
    t.grid->_FuncaoDuplicarRegistro = c.duplicar;
    bool exportou = false;
    // Set before Loaded and counts as the export itself; nothing is written anywhere.
    t.grid->aoExportGridData = [&] { exportou = true; };
    t.grid->Loaded();
    t.view->setCurrentIndex(t.view->model()->index(1, 1));
    if (c.editando) {
      t.dados.Edit();
      t.dados.FieldByName("CLIENTE").SetValue(Value("NOVO"));
    }
    QTest::keyClick(t.view, c.tecla, c.mod);
    // Lets queued events run, so that work the key put off is finished before the checks.
    test::RodaFila();
    EXPECT_EQ(t.dados.RecordCount(), c.registros);
    EXPECT_EQ(t.dados.State(), c.estado);
    EXPECT_EQ(exportou, c.exportou);
    // An insertion after an edit means the edit was posted first, so the typed name must be stored
    // in row 1. The Enter case is left out, as its record is still being edited.
    if (c.editando && c.estado == DataSetState::dsInsert)
      EXPECT_EQ(t.dados.RecordValue(1, t.dados.FieldByName("CLIENTE")).AsString(), "NOVO");
  }
}

TEST_F(GridAcoes, CtrlShiftPPrintsFromTheFirstViewAsThePrintHintSays) {
  Tela t;
  TcxGridDBTableView* outra = t.grid->AdicionaView("tvOutra");
  outra->SetDataSource(&t.fonte);
  // A running total over all the cases, not a count per case: 1 after the first, still 1 after
  // Ctrl+P without Shift and after the same keys in the second view, then 2.
  int impressoes = 0;
  t.grid->aoImprimirGrid = [&] { ++impressoes; };
  t.grid->Loaded();
  struct Caso {
    QWidget* alvo;
    Qt::KeyboardModifiers mod;
    int impressoes;
  } casos[] = {{t.view, Qt::ControlModifier | Qt::ShiftModifier, 1},
               {t.view, Qt::ControlModifier, 1},
               {outra, Qt::ControlModifier | Qt::ShiftModifier, 1},
               {t.view, Qt::ControlModifier | Qt::ShiftModifier, 2}};
  for (const Caso& c : casos) {
    QTest::keyClick(c.alvo, Qt::Key_P, c.mod);
    test::RodaFila();
    EXPECT_EQ(impressoes, c.impressoes);
  }
  // Nor may any of these keys have started an edit or a new record.
  EXPECT_EQ(t.dados.State(), DataSetState::dsBrowse);
}

TEST_F(GridAcoes, CtrlSInAnOpenCellEditorPostsWhatWasTyped) {
  Tela t;
  t.form.show();
  t.grid->Loaded();
  const QModelIndex celula = t.view->model()->index(1, 1);
  t.view->setCurrentIndex(celula);
  t.view->edit(celula);
  // The editor is asked for by its cell first; if that gives no line edit, the viewport's children
  // are searched.
  auto* editor = qobject_cast<QLineEdit*>(t.view->indexWidget(celula));
  if (!editor) editor = t.view->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  // The text is in the editor alone at this point. Ctrl+S has to hand it to the record before
  // posting, or the old name would be stored.
  editor->setText("DIGITADO");
  QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
  test::RodaFila();
  EXPECT_EQ(t.dados.RecordValue(1, t.dados.FieldByName("CLIENTE")).AsString(), "DIGITADO");
  EXPECT_EQ(t.dados.State(), DataSetState::dsInsert);  // a new record started
}

TEST_F(GridAcoes, EnterOnTheNewRecordsLastColumnPostsAndStartsAnother) {
  Tela t;
  t.grid->Loaded();
  // The last column: nothing editable after it. The record being
  // inserted is no row of the view.
  t.view->setCurrentIndex(t.view->model()->index(t.view->model()->rowCount() - 1, 2));
  // The data set goes into insertion while the view's current cell stays in the last column, the
  // place where Enter posts. On a record that is merely being browsed, the same key in that column
  // stays put.
  t.dados.Append();
  t.dados.FieldByName("CODIGO").SetValue(Value(8));
  QTest::keyClick(t.view, Qt::Key_Return);
  test::RodaFila();
  EXPECT_EQ(t.dados.RecordCount(), 5u);  // the posted one; the new one is being inserted
  EXPECT_EQ(t.dados.State(), DataSetState::dsInsert);
}

TEST_F(GridAcoes, EnterGoesToTheRowsNextShownCell) {
  // de and para are column numbers in row 1. From 0 the key goes to 1, or to 2 when CLIENTE is
  // hidden; from 2 it has nowhere to go and stays.
  struct Caso {
    const char* nome;
    int de;
    bool ocultaCliente;
    bool editor;  // typed in an open editor first
    int para;
  } casos[] = {{"primeira", 0, false, false, 1},
               {"oculta pulada", 0, true, false, 2},
               {"última fica", 2, false, false, 2},
               {"do editor", 1, false, true, 2}};
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    Tela t;
    t.form.show();
    t.grid->Loaded();
    t.view->setColumnHidden(1, c.ocultaCliente);
    const QModelIndex celula = t.view->model()->index(1, c.de);
    t.view->setCurrentIndex(celula);
    QWidget* alvo = t.view;
    if (c.editor) {
      t.view->edit(celula);
      auto* editor = t.view->viewport()->findChild<QLineEdit*>();
      ASSERT_NE(editor, nullptr);
      editor->setText("DIGITADO");
      // With an editor open the key goes to the editor, as it would when typing, and not to the
      // view.
      alvo = editor;
    }
    QTest::keyClick(alvo, Qt::Key_Return);
    test::RodaFila();
    EXPECT_EQ(t.view->currentIndex().row(), 1);
    EXPECT_EQ(t.view->currentIndex().column(), c.para);
    // Moving on from the editor must keep the typed text in the record.
    if (c.editor) EXPECT_EQ(t.dados.RecordValue(1, t.dados.FieldByName("CLIENTE")).AsString(), "DIGITADO");
    // Enter on an existing row never adds a record, not even in the last column.
    EXPECT_EQ(t.dados.RecordCount(), 4u);
  }
}

TEST_F(GridAcoes, DuplicationLeavesOutTheIgnoredFieldsAndCallsTheEvents) {
  // entradas is the parsed list. It begins with an empty entry in all cases, names are trimmed ("
  // CLIENTE " gives "CLIENTE"), and both semicolon and comma separate them.
  struct Caso {
    const char* lista;
    std::vector<std::string> entradas;
    bool clienteCopiado, valorCopiado;
  } casos[] = {
      {"", {""}, true, true},
      {" CLIENTE ", {"", "CLIENTE"}, false, true},
      {"CLIENTE;VALOR", {"", "CLIENTE", "VALOR"}, false, false},
      {"CLIENTE,VALOR", {"", "CLIENTE", "VALOR"}, false, false},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.lista);
    Tela t;
    t.grid->_FuncaoDuplicarRegistro = true;
    t.grid->Set_CamposIgnoradosAoDuplicar(c.lista);
    EXPECT_EQ(t.grid->CamposIgnorados(), c.entradas);
    std::vector<std::string> eventos;
    t.grid->OnAntesDuplicacao = [&](TJUVcxGrid&) { eventos.push_back("antes"); };
    // Notes the data set's state at the moment of the event, to show that it fires while the copy
    // is still being inserted and can still be changed.
    t.grid->OnDepoisDuplicacao = [&](TJUVcxGrid&) {
      eventos.push_back("depois " + std::to_string(static_cast<int>(t.dados.State())));
    };
    t.grid->Loaded();
    // Fixes the source record: the first one, whose client is ANA SILVA, the name looked for in
    // the copy.
    t.dados.MoveTo(0);
    t.grid->DuplicarRegistro();
    EXPECT_EQ(eventos, (std::vector<std::string>{
                           "antes", "depois " + std::to_string(static_cast<int>(DataSetState::dsInsert))}));
    EXPECT_EQ(t.dados.FieldByName("CLIENTE").AsString() == "ANA SILVA", c.clienteCopiado);
    // A field left out of the copy stays null in the new record.
    EXPECT_EQ(!t.dados.FieldByName("VALOR").IsNull(), c.valorCopiado);
  }
  // A view that may not change records duplicates nothing.
  Tela t;
  t.grid->Loaded();
  t.grid->Set_NavegadorBotoes(TNavegadorBotoes::nbNavegacao);
  t.grid->DuplicarRegistro();
  EXPECT_EQ(t.dados.State(), DataSetState::dsBrowse);
  EXPECT_EQ(t.dados.RecordCount(), 4u);
}

TEST_F(GridAcoes, FullScreenLendsTheGridAndGivesItBack) {
  Tela t;
  // Puts the grid between two labels with a stretch of 3. Its index 1 and that stretch are what
  // must be found again after full screen; adding it back at the end would give index 2.
  auto* layout = new QVBoxLayout(&t.form);
  auto* acima = new QLabel("acima", &t.form);
  layout->addWidget(acima);
  layout->addWidget(t.grid, 3);
  layout->addWidget(new QLabel("abaixo", &t.form));
  t.form.show();
  t.grid->_BotaoExpandirTelaCheia = true;
  t.grid->Loaded();
  TNavegadorGrid* n = NavegadorDaView(*t.view);
  // Finds the button by its hint, as its position depends on which other buttons were added before
  // it.
  int telaCheia = kBotoesPadrao;
  while (telaCheia < n->ButtonCount() && n->Hint(telaCheia) != kHintTelaCheia) ++telaCheia;
  QToolButton* botao = n->Botao(telaCheia);
  // Keeps what the hook saw. By the time Clica returns, the grid is back on its form and the
  // button enabled, so these facts cannot be checked from outside.
  struct Visto {
    bool noForm = false, maximizado = false, botaoDesligado = false;
    QString titulo;
  } visto;
  QApplication::setApplicationName("Vyn teste");
  // The second round throws while the grid is lent to the dialog. Giving it back must happen on
  // that path too, so the same checks follow both rounds.
  for (const bool falha : {false, true}) {
    SCOPED_TRACE(falha ? "com erro" : "fechado");
    t.grid->aoMostrarTelaCheia = [&](QDialog& form) -> int {
      visto = {t.grid->parentWidget() == &form, bool(form.windowState() & Qt::WindowMaximized), !botao->isEnabled(),
               form.windowTitle()};
      if (falha) throw std::runtime_error("falhou");
      return 0;
    };
    n->Clica(telaCheia);
    EXPECT_TRUE(visto.noForm);
    EXPECT_TRUE(visto.maximizado);
    EXPECT_TRUE(visto.botaoDesligado);
    EXPECT_EQ(visto.titulo, QStringLiteral("Vyn teste"));
    // Back in its place, its stretch kept, the button enabled again.
    EXPECT_EQ(t.grid->parentWidget(), &t.form);
    EXPECT_EQ(layout->indexOf(t.grid), 1);
    EXPECT_EQ(layout->stretch(1), 3);
    EXPECT_TRUE(t.grid->isVisible());
    EXPECT_TRUE(botao->isEnabled());
  }
  // Two rounds, one box: the normal close says nothing and the exception's text is shown without
  // reaching the caller.
  ASSERT_EQ(Caixas().size(), 1u);
  EXPECT_EQ(Caixas()[0], "falhou");
}

TEST_F(GridAcoes, ImportingAnOlderGridWritesTheScriptIntoTheDocumentsFolder) {
  QTemporaryDir pasta;
  ASSERT_TRUE(pasta.isValid());
  Tela t;
  t.grid->Loaded();
  // Hidden first, so that the import has to show the column again.
  t.view->setColumnHidden(1, true);
  TTBGrid antigo(&t.form);
  // The object's name becomes part of the file name: "update" + "wwDBGrid1" + ".txt".
  antigo.setObjectName("wwDBGrid1");
  antigo.SetDataSource(&t.fonte);
  // Each entry is field, width and title, parted by tabs. SUMIU is there as a column that must not
  // reach the script.
  antigo.SetSelected({"CLIENTE\t20\tNome do~cliente", "VALOR\t10\tValor", "SUMIU\t5\tSumiu"});
  antigo.Loaded();
  // Set after Loaded, so the width to carry over is the one on screen, 133 pixels, and not the one
  // worked out from the 20 in the entry.
  antigo.setColumnWidth(antigo.Modelo().ColunaDoCampo("CLIENTE"), 133);
  // An older script is replaced.
  const QString caminho = pasta.filePath("updatewwDBGrid1.txt");
  {
    QFile velho(caminho);
    ASSERT_TRUE(velho.open(QIODevice::WriteOnly));
    velho.write("velho velho velho velho velho velho velho velho velho velho velho velho velho velho velho velho");
  }
  std::vector<QUrl> abertos;
  t.grid->AbreUrl = [&](const QUrl& u) { abertos.push_back(u); };
  EXPECT_EQ(t.grid->_ImportarGrid(antigo, pasta.path()), caminho.toStdString());
  QFile f(caminho);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // The whole file is compared, so no old text may remain. The tilde is dropped with nothing in
  // its place ("Nome do~cliente" gives "Nome docliente"), the table name comes from the data set,
  // and there is no line for SUMIU.
  EXPECT_EQ(f.readAll().toStdString(),
            "--rodar update no alias do JUV 5 para mudar display conforme grid importado\n"
            "update SATRIB set DISCRIMINACAO = 'Nome docliente' where ARQUIVO = 'TPEDIDO' and NOME = 'CLIENTE';\n"
            "update SATRIB set DISCRIMINACAO = 'Valor' where ARQUIVO = 'TPEDIDO' and NOME = 'VALOR';\n");
  EXPECT_FALSE(t.view->isColumnHidden(1));
  EXPECT_EQ(t.view->columnWidth(1), 133);
  // The script is opened once, through the hook, as a local file address.
  ASSERT_EQ(abertos.size(), 1u);
  EXPECT_EQ(abertos[0], QUrl::fromLocalFile(caminho));
  // An unwritable folder: the message, nothing opened.
  EXPECT_EQ(t.grid->_ImportarGrid(antigo, pasta.filePath("nao/existe")), "");
  EXPECT_EQ(abertos.size(), 1u);
  ASSERT_FALSE(Caixas().empty());
  // Looks at the newest box, since earlier steps may have left others.
  EXPECT_NE(Caixas().back().find("Não foi possível gravar"), std::string::npos);
}

}  // namespace
}  // namespace vyn::ui
