#pragma once
// The column-header menu of the grid's table and banded views: the usual
// header operations, then the find-panel switch in a group of its own.
#include <QMenu>

#include <vector>

namespace vyn::ui {

class TcxGridDBTableView;

class TcxGridFindPanelHeaderMenu final : public QMenu {
 public:
  // The menu for the header section `coluna` (a model column) of `view`.
  TcxGridFindPanelHeaderMenu(TcxGridDBTableView& view, int coluna, QWidget* parent = nullptr);

  QAction *SortAscending, *SortDescending, *ClearSorting, *GroupByThisField, *GroupByBox, *RemoveThisColumn,
      *FieldChooser, *BestFit, *BestFitAll, *FindPanel;

 private:
  TcxGridDBTableView& view_;
  int coluna_;
};

// The columns the field chooser lists (those RemoverCampo took out left out).
std::vector<int> ColunasDoSeletorDeCampos(TcxGridDBTableView& view);

// The view's header shows the menu on a right click.
void InstalaMenuCabecalho(TcxGridDBTableView& view);

}  // namespace vyn::ui
