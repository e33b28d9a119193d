/*
 * Builds the context menu for one header section and hooks it to the right click on the header.
 * InstalaMenuCabecalho turns the click position into a column and pops up a new menu, whose
 * constructor reads the view's sort, grouping and find-panel state to set check marks and enabled
 * items. Since a menu is built per click, that state is read once, while the actions work on the
 * live view when triggered.
 */
#include "framework/ui/grid/grid_menu_cabecalho.h"

#include <QDialog>
#include <QHeaderView>
#include <QListWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "framework/ui/grid/juv_cxgrid.h"

namespace vyn::ui {

namespace {

// Each column with a check box; a change shows or hides it at once.
void MostraSeletorDeCampos(TcxGridDBTableView& view) {
  QDialog dialogo(&view);
  dialogo.setWindowTitle(QStringLiteral("Seletor de campos"));
  auto* lista = new QListWidget(&dialogo);
  auto* modelo = view.model();
  for (const int c : ColunasDoSeletorDeCampos(view)) {
    auto* item = new QListWidgetItem(modelo->headerData(c, Qt::Horizontal).toString(), lista);
    // The list row is not the column number, because left-out columns make no row: with columns 0,
    // 2 and 3 listed, row 1 is column 2.
    item->setData(Qt::UserRole, c);
    item->setCheckState(view.isColumnHidden(c) ? Qt::Unchecked : Qt::Checked);
  }
  // Connected after the list is filled, since setCheckState above also emits itemChanged.
  QObject::connect(lista, &QListWidget::itemChanged, &dialogo, [&view](QListWidgetItem* item) {
    view.setColumnHidden(item->data(Qt::UserRole).toInt(), item->checkState() != Qt::Checked);
  });
  (new QVBoxLayout(&dialogo))->addWidget(lista);
  dialogo.exec();
}

}  // namespace

// Hidden columns stay in the result; otherwise the chooser could not bring them back.
std::vector<int> ColunasDoSeletorDeCampos(TcxGridDBTableView& view) {
  std::vector<int> colunas;
  for (int c = 0; c < view.model()->columnCount(); ++c)
    if (view.NaCustomizacao(c)) colunas.push_back(c);
  return colunas;
}

TcxGridFindPanelHeaderMenu::TcxGridFindPanelHeaderMenu(TcxGridDBTableView& view, int coluna, QWidget* parent)
    : QMenu(parent), view_(view), coluna_(coluna) {
  QHeaderView* cabecalho = view.horizontalHeader();
  // Both tests are needed: the header can keep a sort section while its indicator is not shown.
  const bool ordenada = cabecalho->sortIndicatorSection() == coluna && cabecalho->isSortIndicatorShown();
  SortAscending = addAction(QStringLiteral("Classificar em ordem crescente"), this,
                            [this] { view_.sortByColumn(coluna_, Qt::AscendingOrder); });
  SortDescending = addAction(QStringLiteral("Classificar em ordem decrescente"), this,
                             [this] { view_.sortByColumn(coluna_, Qt::DescendingOrder); });
  // Section -1 means no column. The header's indicator and the sort in the view's filter are reset
  // by separate calls.
  ClearSorting = addAction(QString::fromUtf8("Limpar classificação"), this, [this] {
    view_.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view_.Filtro().sort(-1);
  });
  for (QAction* a : {SortAscending, SortDescending}) a->setCheckable(true);
  SortAscending->setChecked(ordenada && cabecalho->sortIndicatorOrder() == Qt::AscendingOrder);
  SortDescending->setChecked(ordenada && cabecalho->sortIndicatorOrder() == Qt::DescendingOrder);
  // Enabled when another column is the sorted one too, as clearing applies to the whole view.
  ClearSorting->setEnabled(cabecalho->sortIndicatorSection() >= 0);
  addSeparator();
  // The name, not the field: new data may replace the field while the menu is open.
  const std::string nome = view.Modelo().NomeDaColuna(coluna);
  const bool temCampo = view.Modelo().CampoDaColuna(coluna) != nullptr;
  GroupByThisField = addAction(QStringLiteral("Agrupar por este campo"), this, [this, nome] {
    if (nome.empty()) return;
    // Read at click time. A new name goes last, so A, B plus C gives A, B, C; a name already there
    // is not added twice.
    auto grupos = view_.Agrupamento();
    if (std::find(grupos.begin(), grupos.end(), nome) == grupos.end()) grupos.push_back(nome);
    view_.SetAgrupamento(grupos);
  });
  GroupByThisField->setEnabled(temCampo);
  GroupByBox =
      addAction(QStringLiteral("Caixa de agrupamento"), this, [this] { view_.SetGroupByBox(!view_.GroupByBox()); });
  GroupByBox->setCheckable(true);
  GroupByBox->setChecked(view.GroupByBox());
  RemoveThisColumn =
      addAction(QStringLiteral("Remover esta coluna"), this, [this] { view_.setColumnHidden(coluna_, true); });
  FieldChooser = addAction(QStringLiteral("Seletor de campos"), this, [this] { MostraSeletorDeCampos(view_); });
  addSeparator();
  BestFit = addAction(QStringLiteral("Melhor ajuste"), this, [this] { view_.resizeColumnToContents(coluna_); });
  BestFitAll =
      addAction(QStringLiteral("Melhor ajuste (todas as colunas)"), this, [this] { view_.resizeColumnsToContents(); });
  addSeparator();
  FindPanel = addAction(QStringLiteral("Mostrar painel de pesquisa"), this, [this] {
    // Any mode other than fpdmAlways, not just fpdmNever, switches to fpdmAlways.
    view_.SetFindPanelModo(view_.FindPanelModo() == TFindPanelModo::fpdmAlways ? TFindPanelModo::fpdmNever
                                                                               : TFindPanelModo::fpdmAlways);
  });
  FindPanel->setCheckable(true);
  FindPanel->setChecked(view.FindPanelModo() == TFindPanelModo::fpdmAlways);
}

void InstalaMenuCabecalho(TcxGridDBTableView& view) {
  QHeaderView* cabecalho = view.horizontalHeader();
  cabecalho->setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(cabecalho, &QWidget::customContextMenuRequested, &view, [&view, cabecalho](const QPoint& p) {
    const int coluna = cabecalho->logicalIndexAt(p);
    // A click past the last section gives -1, which has no column to act on.
    if (coluna < 0) return;
    auto* menu = new TcxGridFindPanelHeaderMenu(view, coluna, &view);
    // popup returns at once, so the menu lives on the heap and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(cabecalho->mapToGlobal(p));
  });
}

}  // namespace vyn::ui
