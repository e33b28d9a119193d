/*
 * Lets the user group a grid view by dragging column headers onto a strip. An event filter on the
 * header's viewport turns a pull into a drag that carries the field name, and the strip takes that
 * name and hands the view a longer grouping. The strip keeps no list of groups of its own: it
 * reads the grouping back from the view after each reset of the grouping model.
 */
#include "framework/ui/grid/grid_caixa_grupos.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "framework/ui/grid/juv_cxgrid.h"

namespace vyn::ui {

namespace {

bool EhColuna(const QMimeData* dados) { return dados && dados->hasFormat(kMimeColunaGrid); }

}  // namespace

TCaixaGrupos::TCaixaGrupos(TcxGridDBTableView& view, QWidget* parent)
    : QWidget(parent),
      view_(view),
      linha_(new QHBoxLayout(this)),
      dica_(new QLabel(QString::fromUtf8("Arraste o cabeçalho de uma coluna para cá para agrupar por ela"), this)) {
  setObjectName(view.objectName() + QStringLiteral("GroupByBox"));
  setAcceptDrops(true);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Mid);
  linha_->setContentsMargins(6, 4, 6, 4);
  dica_->setForegroundRole(QPalette::BrightText);
  linha_->addWidget(dica_);
  linha_->addStretch(1);
  // Starts hidden, so the creator has to show the box.
  setVisible(false);
  // The groups are formed again on every change of grouping or data.
  connect(&view.Agrupador(), &QAbstractItemModel::modelReset, this, [this] { Atualiza(); });
}

void TCaixaGrupos::Agrupa(const std::string& campo) {
  if (view_.Coluna(campo) < 0) return;
  std::vector<std::string> grupos = view_.Agrupamento();
  if (std::find(grupos.begin(), grupos.end(), campo) != grupos.end()) return;
  // The new field goes last and so becomes the innermost group: A, B and a drop of C give A, B, C.
  grupos.push_back(campo);
  view_.SetAgrupamento(grupos);
}

void TCaixaGrupos::Desagrupa(const std::string& campo) {
  std::vector<std::string> grupos = view_.Agrupamento();
  if (std::erase(grupos, campo) > 0) view_.SetAgrupamento(grupos);
}

void TCaixaGrupos::Atualiza() {
  const std::vector<std::string> grupos = view_.Agrupamento();
  // Buttons are only ever added. Going from three groups to one hides the last two, and they serve
  // again when the grouping grows.
  while (botoes_.size() < grupos.size()) {
    auto* botao = new QToolButton(this);
    botao->setToolTip(QStringLiteral("Clique para desagrupar"));
    // The field is read from the object name at the click, because a reused button may stand for
    // another field by then.
    connect(botao, &QToolButton::clicked, this, [this, botao] { Desagrupa(botao->objectName().toStdString()); });
    // The count of buttons is the first place after them, which keeps the hint and the stretch at
    // the end of the row.
    linha_->insertWidget(static_cast<int>(botoes_.size()), botao);
    botoes_.push_back(botao);
  }
  for (size_t i = 0; i < botoes_.size(); ++i) {
    QToolButton* botao = botoes_[i];
    botao->setVisible(i < grupos.size());
    if (i >= grupos.size()) continue;
    botao->setObjectName(QString::fromStdString(grupos[i]));
    botao->setText(view_.Modelo().headerData(view_.Coluna(grupos[i]), Qt::Horizontal).toString());
  }
  dica_->setVisible(grupos.empty());
}

void TCaixaGrupos::dragEnterEvent(QDragEnterEvent* evento) {
  if (EhColuna(evento->mimeData())) evento->acceptProposedAction();
}

void TCaixaGrupos::dragMoveEvent(QDragMoveEvent* evento) {
  if (EhColuna(evento->mimeData())) evento->acceptProposedAction();
}

void TCaixaGrupos::dropEvent(QDropEvent* evento) {
  if (!EhColuna(evento->mimeData())) return;
  Agrupa(QString::fromUtf8(evento->mimeData()->data(kMimeColunaGrid)).toStdString());
  evento->acceptProposedAction();
}

namespace {

// Owned by the header's viewport. It looks at mouse events only: others
// reach it while the view is being destroyed.
class ArrasteCabecalho final : public QObject {
 public:
  ArrasteCabecalho(TcxGridDBTableView& view, QHeaderView& cabecalho)
      : QObject(cabecalho.viewport()), view_(view), cabecalho_(cabecalho) {}

  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::MouseButtonPress) {
      const auto* m = static_cast<QMouseEvent*>(e);
      // Any other button, or a press outside the sections, gives -1, and the moves that follow are
      // then ignored.
      coluna_ = m->button() == Qt::LeftButton ? cabecalho_.logicalIndexAt(m->position().toPoint()) : -1;
      inicio_ = m->position().toPoint();
    } else if (e->type() == QEvent::MouseButtonRelease) {
      coluna_ = -1;
    } else if (e->type() == QEvent::MouseMove && coluna_ >= 0) {
      const auto* m = static_cast<QMouseEvent*>(e);
      if ((m->buttons() & Qt::LeftButton) &&
          PuxaColunaDoCabecalho(inicio_, m->position().toPoint(), cabecalho_.height())) {
        const std::string campo = view_.Modelo().NomeDaColuna(coluna_);
        // Forgotten before exec(), which blocks until the drop: the release that ends the drag may
        // not reach this filter, and a column still remembered would start a second drag.
        coluna_ = -1;
        if (campo.empty()) return false;
        auto* dados = new QMimeData;
        dados->setData(kMimeColunaGrid, QByteArray::fromStdString(campo));
        dados->setText(QString::fromStdString(campo));
        auto* arraste = new QDrag(&cabecalho_);
        arraste->setMimeData(dados);
        arraste->exec(Qt::MoveAction);
        return true;
      }
    }
    return false;
  }

 private:
  TcxGridDBTableView& view_;
  QHeaderView& cabecalho_;
  int coluna_ = -1;
  QPoint inicio_;
};

}  // namespace

bool PuxaColunaDoCabecalho(const QPoint& inicio, const QPoint& agora, int altura) {
  const QPoint d = agora - inicio;
  const bool fora = agora.y() < 0 || agora.y() > altura;
  // With a height of 20 and a drag distance of 10, a pull from (50, 10) to (55, -8) moves by (5,
  // -18): outside, 23 long and mostly vertical, so it counts. Ending at (90, -8) moves by (40,
  // -18) and does not.
  return fora && d.manhattanLength() >= QApplication::startDragDistance() && std::abs(d.y()) > std::abs(d.x());
}

void InstalaArrasteCabecalho(TcxGridDBTableView& view) {
  QHeaderView* cabecalho = view.horizontalHeader();
  cabecalho->viewport()->installEventFilter(new ArrasteCabecalho(view, *cabecalho));
}

}  // namespace vyn::ui
