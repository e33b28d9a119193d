/*
 * Builds a small status window and refreshes it while a long operation holds the GUI thread.
 * Mostra updates the labels and gauge, adjusts the top-most flag, shows the window and paints it
 * without waiting for the event loop.
 */
#include "framework/ui/screens/msg_status.h"

#include <QGuiApplication>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

namespace vyn::ui {

TFMsg::TFMsg(QWidget* owner) : QWidget(owner, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName("FMsg");
  setWindowTitle("FMsg");
  Panel2 = new QFrame(this);
  Panel2->setObjectName("Panel2");
  Panel2->setFrameShape(QFrame::StyledPanel);
  LMensagem = new QLabel("Mensagem", Panel2);
  LMensagem->setObjectName("LMensagem");
  LMensagem->setAlignment(Qt::AlignCenter);
  Panel1 = new QFrame(Panel2);
  Panel1->setObjectName("Panel1");
  msg = new QLabel(Panel1);
  msg->setObjectName("msg");
  msg->setAlignment(Qt::AlignCenter);
  msg->setWordWrap(true);
  Gauge1 = new QProgressBar(Panel1);
  Gauge1->setObjectName("Gauge1");
  Gauge1->setRange(0, 0);
  Gauge1->hide();

  auto* interno = new QVBoxLayout(Panel1);
  interno->addWidget(msg);
  interno->addWidget(Gauge1);
  auto* painel = new QVBoxLayout(Panel2);
  painel->addWidget(LMensagem);
  painel->addWidget(Panel1, 1);
  auto* raiz = new QVBoxLayout(this);
  raiz->setContentsMargins(0, 0, 0, 0);
  raiz->addWidget(Panel2);
  resize(420, 110);
}

void TFMsg::Mostra(const std::string& texto, int64_t posicao, int64_t maximo, bool noTopo) {
  msg->setText(QString::fromStdString(texto));
  // QProgressBar counts in int; a transfer past 2 GiB is scaled down.
  const int64_t escala = maximo > INT_MAX ? maximo / INT_MAX + 1 : 1;
  // For maximo 4294967296 escala is 3 and the range ends at 1431655765. A negative maximo is
  // clamped to 0, which Qt draws as a busy bar, still visible because the test below is for
  // non-zero.
  Gauge1->setRange(0, static_cast<int>(std::max<int64_t>(maximo, 0) / escala));
  Gauge1->setValue(static_cast<int>(posicao / escala));
  Gauge1->setVisible(maximo != 0);
  // Changing a flag hides the window, so it is done just when the setting differs; show() below
  // brings it back.
  if (noTopo != windowFlags().testFlag(Qt::WindowStaysOnTopHint)) setWindowFlag(Qt::WindowStaysOnTopHint, noTopo);
  show();
  // The caller keeps working on this thread: paint now, not when it returns.
  repaint();
}

void TFMsg::showEvent(QShowEvent* e) {
  // Read on each show, so a name set after construction still appears.
  LMensagem->setText(QGuiApplication::applicationDisplayName());
  QWidget::showEvent(e);
}

}  // namespace vyn::ui
