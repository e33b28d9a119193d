#pragma once
// The group-by box of a grid view: a strip above the view that a column
// header is dragged onto to group by that column, showing the grouped
// columns outermost first; clicking one ungroups it. Qt's views have none.
// GUI thread only.
#include <QWidget>

#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QToolButton;

namespace vyn::ui {

class TcxGridDBTableView;

// The drag's payload: the column's field name.
inline constexpr const char* kMimeColunaGrid = "application/x-vyn-grid-coluna";

class TCaixaGrupos final : public QWidget {
 public:
  TCaixaGrupos(TcxGridDBTableView& view, QWidget* parent);
  // Appends the field to the grouping (nothing for an unknown or grouped one).
  void Agrupa(const std::string& campo);
  void Desagrupa(const std::string& campo);
  // Shows the grouping now (also done whenever the groups are formed again).
  void Atualiza();

 protected:
  void dragEnterEvent(QDragEnterEvent* evento) override;
  void dragMoveEvent(QDragMoveEvent* evento) override;
  void dropEvent(QDropEvent* evento) override;

 private:
  TcxGridDBTableView& view_;
  QHBoxLayout* linha_;
  QLabel* dica_;
  // One per grouped column, kept for reuse: a clicked one may not go while
  // its click runs.
  std::vector<QToolButton*> botoes_;
};

// The view's header starts a drag of a column when it is pulled out of
// the header, up onto the box or down (a sideways pull still moves or
// sizes the column).
void InstalaArrasteCabecalho(TcxGridDBTableView& view);
// Whether a pull from `inicio` to `agora` (in the header's coordinates, the
// left button held) takes the column out of a header `altura` high.
bool PuxaColunaDoCabecalho(const QPoint& inicio, const QPoint& agora, int altura);

}  // namespace vyn::ui
