/*
 * Connects the data layer's search requests to modal windows on the desktop. TJanelaPesquisaQt
 * forwards the generic and advanced searches to their own functions and runs Pesquisa3 itself with
 * a small grid window over the caller's table. That window returns no value of its own: the
 * table's current row is the choice, read after the dialog is accepted. InstalaJanelasPesquisa has
 * to run before the data layer can reach these windows.
 */
#include "framework/ui/search/janela_pesquisa.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <memory>

#include "framework/ui/grid/juv_cxgrid.h"
#include "framework/ui/search/fm_pesq_padrao_avancada.h"
#include "framework/ui/search/fm_pesquisa.h"
#include "framework/ui/search/pesquisa_juv.h"

namespace vyn::ui {

TFMPesquisa3::TFMPesquisa3(data::TTB& busca, const std::string& caption, QWidget* parent) : QDialog(parent) {
  setObjectName("FMPesquisa3");
  setWindowTitle(QString::fromStdString(caption));
  DSBusca.DataSet = &busca;
  // With AutoEdit off, typing in the grid does not put the caller's table into edit.
  DSBusca.AutoEdit = false;
  Grid = new TJUVcxGrid(this);
  Grid->setObjectName("Grid");
  Grid->_NavegadorBotoes = TNavegadorBotoes::nbNavegacao;  // choosing, not editing
  View = Grid->AdicionaView("View");
  View->SetDataSource(&DSBusca);
  View->installEventFilter(this);
  BtnOk = new QPushButton("&Ok", this);
  BtnCancelar = new QPushButton("&Cancelar", this);
  // Without auto default neither button takes Enter for itself, which leaves the key in the grid
  // to eventFilter.
  BtnOk->setAutoDefault(false);
  BtnCancelar->setAutoDefault(false);
  auto* botoes = new QHBoxLayout;
  botoes->addStretch();
  botoes->addWidget(BtnOk);
  botoes->addWidget(BtnCancelar);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Grid, 1);
  layout->addLayout(botoes);
  resize(640, 420);
  connect(BtnOk, &QPushButton::clicked, this, [this] { accept(); });
  connect(BtnCancelar, &QPushButton::clicked, this, [this] { reject(); });
  connect(View, &QAbstractItemView::doubleClicked, this, [this] { accept(); });
}

// The grid is a child that Qt deletes only in the base destructor, after the member DSBusca is
// gone, so the view lets go of it here.
TFMPesquisa3::~TFMPesquisa3() {
  View->SetDataSource(nullptr);
  DSBusca.DataSet = nullptr;
}

bool TFMPesquisa3::eventFilter(QObject* objeto, QEvent* evento) {
  if (objeto == View && evento->type() == QEvent::KeyPress) {
    const int tecla = static_cast<QKeyEvent*>(evento)->key();
    if (tecla == Qt::Key_Return || tecla == Qt::Key_Enter) {
      accept();
      // Returning true consumes the key, so the grid does not handle Enter as well.
      return true;
    }
  }
  return QDialog::eventFilter(objeto, evento);
}

data::TTB::TRespostaPesquisa TJanelaPesquisaQt::Pesquisa(data::TTB& tb, const data::TTB::TPedidoPesquisa& pedido) {
  return ExecutaPesquisaGenerica(tb, pedido, QApplication::activeWindow());
}

data::TTB::TRespostaPesquisa TJanelaPesquisaQt::PesquisaAvancada(data::TTB& tb, const std::string& visao) {
  return ExecutaPesquisaAvancada(tb, visao, QApplication::activeWindow());
}

data::TTB::TRespostaPesquisa TJanelaPesquisaQt::Pesquisa3(data::TTB& busca, const std::string& caption,
                                                          const std::string& chave1, const std::string& chave2) {
  TFMPesquisa3 f(busca, caption, QApplication::activeWindow());
  data::TTB::TRespostaPesquisa r;
  // Accepting is not enough: a closed or empty table has no current row to take, and the answer is
  // then not ok and carries no values.
  r.ok = f.exec() == QDialog::Accepted && busca.Active() && !busca.IsEmpty();
  if (!r.ok) return r;
  for (const std::string& campo : {chave1, chave2}) {
    const Field* f = busca.FindField(campo);
    // A key whose field is not found adds a NULL, so an ok answer has two values, in the order
    // chave1, chave2.
    r.valores.push_back(f ? f->AsValue() : Value());
  }
  return r;
}

void InstalaJanelasPesquisa() {
  data::TTB::SetJanelaPesquisa(std::make_shared<TJanelaPesquisaQt>());
  InstalaPesquisaJUV();
}

}  // namespace vyn::ui
