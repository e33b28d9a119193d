// The column-header menu of the grid's views, driven through its actions.
#include "framework/ui/grid/grid_menu_cabecalho.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>

#include "framework/ui/grid/grid_caixa_grupos.h"
#include "framework/ui/grid_test_dados.h"
#include "framework/ui/na_janela.h"

namespace vyn::ui {
namespace {

class GridMenuCabecalho : public GridSemCaixas {};

// Reads the cells through the model from top to bottom, so the result is the order the grid
// displays, whatever order the dataset holds underneath.
std::vector<std::string> Coluna(TcxGridDBTableView& v, int coluna) {
  std::vector<std::string> r;
  for (int l = 0; l < v.model()->rowCount(); ++l) r.push_back(Celula(v, l, coluna));
  return r;
}

// The menu and the group-by box in Portuguese.
TEST_F(GridMenuCabecalho, CaptionsArePortuguese) {
  Tela t;
  TcxGridFindPanelHeaderMenu m(*t.view, 0);
  std::vector<std::string> itens;
  // Separators are written as "-" so that their places are compared too: an item moved into
  // another group fails even if the captions still follow the same order.
  for (const QAction* a : m.actions()) itens.push_back(a->isSeparator() ? "-" : a->text().toStdString());
  EXPECT_EQ(itens, (std::vector<std::string>{"Classificar em ordem crescente", "Classificar em ordem decrescente",
                                             "Limpar classificação", "-", "Agrupar por este campo",
                                             "Caixa de agrupamento", "Remover esta coluna", "Seletor de campos", "-",
                                             "Melhor ajuste", "Melhor ajuste (todas as colunas)", "-",
                                             "Mostrar painel de pesquisa"}));
  const auto* dica = t.view->CaixaGrupos().findChild<QLabel*>();
  ASSERT_NE(dica, nullptr);
  EXPECT_EQ(dica->text().toStdString(), "Arraste o cabeçalho de uma coluna para cá para agrupar por ela");
}

TEST_F(GridMenuCabecalho, SortsClearsAndGroupsByTheColumn) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  {
    // Enabled and checked states are read from a newly built menu, so each step gets a scope of
    // its own. The first menu meets an unsorted view and has nothing to clear; the second must
    // find the descending sort the first one left.
    TcxGridFindPanelHeaderMenu m(v, 0);
    EXPECT_FALSE(m.ClearSorting->isEnabled());
    m.SortDescending->trigger();
  }
  EXPECT_EQ(Coluna(v, 0), (std::vector<std::string>{"4", "3", "2", "1"}));
  {
    TcxGridFindPanelHeaderMenu m(v, 0);
    EXPECT_TRUE(m.SortDescending->isChecked());
    EXPECT_FALSE(m.SortAscending->isChecked());
    m.SortAscending->trigger();
  }
  EXPECT_EQ(Coluna(v, 0), (std::vector<std::string>{"1", "2", "3", "4"}));
  // The temporary menu lives until the end of the full expression, so it still exists while
  // trigger() runs and is gone before the order is read.
  TcxGridFindPanelHeaderMenu(v, 0).ClearSorting->trigger();
  EXPECT_EQ(Coluna(v, 0), (std::vector<std::string>{"3", "1", "2", "4"}));  // the dataset's order
  // A negative section is Qt's way of saying that no column carries the sort indicator.
  EXPECT_LT(v.horizontalHeader()->sortIndicatorSection(), 0);

  TcxGridFindPanelHeaderMenu(v, 1).GroupByThisField->trigger();
  TcxGridFindPanelHeaderMenu(v, 1).GroupByThisField->trigger();  // not twice
  EXPECT_EQ(v.Agrupamento(), std::vector<std::string>{"CLIENTE"});
}

TEST_F(GridMenuCabecalho, HidesFitsAndChoosesColumns) {
  Tela t;
  TcxGridDBTableView& v = *t.view;
  t.form.show();
  TcxGridFindPanelHeaderMenu(v, 2).RemoveThisColumn->trigger();
  EXPECT_TRUE(v.isColumnHidden(2));
  // 5 pixels is too narrow for the column's text, so a fit has to widen it. The exact result
  // depends on the font, hence a comparison with "greater than" alone.
  v.setColumnWidth(1, 5);
  TcxGridFindPanelHeaderMenu(v, 1).BestFit->trigger();
  EXPECT_GT(v.columnWidth(1), 5);
  v.setColumnWidth(0, 3);
  v.setColumnWidth(1, 3);
  TcxGridFindPanelHeaderMenu(v, 0).BestFitAll->trigger();
  EXPECT_GT(v.columnWidth(0), 3);
  EXPECT_GT(v.columnWidth(1), 3);

  // The chooser shows each column's visibility; a check shows it again.
  bool visto = false;
  // Set up before the chooser is triggered, because the callback has to act on the dialog while it
  // is open. A failed ASSERT leaves just the lambda, and then visto stays false.
  test::NaJanela<QDialog> na([&](QDialog& dialogo) {
    auto* lista = dialogo.findChild<QListWidget*>();
    ASSERT_NE(lista, nullptr);
    ASSERT_EQ(lista->count(), 3);
    EXPECT_EQ(lista->item(1)->text().toStdString(), "CLIENTE");
    EXPECT_EQ(lista->item(2)->checkState(), Qt::Unchecked);
    lista->item(2)->setCheckState(Qt::Checked);
    lista->item(0)->setCheckState(Qt::Unchecked);
    visto = true;
    // The dialog is rejected, yet the two visibility checks at the end expect both marks applied:
    // they take effect as they change, with no OK needed.
    dialogo.reject();
  });
  TcxGridFindPanelHeaderMenu(v, 0).FieldChooser->trigger();
  ASSERT_TRUE(na.Rodou());
  EXPECT_TRUE(visto);
  EXPECT_FALSE(v.isColumnHidden(2));
  EXPECT_TRUE(v.isColumnHidden(0));
}

TEST_F(GridMenuCabecalho, FindPanelSwitchIsLastInAGroupOfItsOwn) {
  struct Caso {
    TFindPanelModo antes, depois;
    bool marcado;
  };
  // A manual panel counts as switched off: its item is unchecked and the trigger leads to always,
  // the same as from never. Switching off leads to never, so manual is not reached from this item.
  for (const Caso c : {Caso{TFindPanelModo::fpdmAlways, TFindPanelModo::fpdmNever, true},
                       Caso{TFindPanelModo::fpdmNever, TFindPanelModo::fpdmAlways, false},
                       Caso{TFindPanelModo::fpdmManual, TFindPanelModo::fpdmAlways, false}}) {
    Tela t;
    t.view->SetFindPanelModo(c.antes);
    TcxGridFindPanelHeaderMenu m(*t.view, 0);
    const auto acoes = m.actions();
    // Fatal, since the index size() - 2 below needs at least two actions.
    ASSERT_GE(acoes.size(), 2);
    EXPECT_EQ(acoes.last(), m.FindPanel);
    EXPECT_TRUE(acoes[acoes.size() - 2]->isSeparator());
    EXPECT_EQ(m.FindPanel->isChecked(), c.marcado);
    m.FindPanel->trigger();
    EXPECT_EQ(t.view->FindPanelModo(), c.depois);
  }
}

TEST_F(GridMenuCabecalho, RightClickOnTheHeaderOpensTheMenuOfThatColumn) {
  Tela t;
  t.form.resize(400, 300);
  t.form.show();
  QHeaderView* h = t.view->horizontalHeader();
  // The point lies 3 pixels inside column 1, in the header's viewport coordinates. Emitting the
  // signal with it takes the place of a real right click, and the column must be worked out from
  // the position.
  const QPoint p(h->sectionViewportPosition(1) + 3, 3);
  emit h->customContextMenuRequested(p);
  auto* menu = t.view->findChild<TcxGridFindPanelHeaderMenu*>();  // made in the slot, at once
  ASSERT_NE(menu, nullptr);
  menu->GroupByThisField->trigger();
  EXPECT_EQ(t.view->Agrupamento(), std::vector<std::string>{"CLIENTE"});
  menu->close();
}

}  // namespace
}  // namespace vyn::ui
