/*
 * Builds a message dialog from a settings struct and records which button closed it. The
 * constructor creates all the widgets, hides the ones not asked for and queues CarregaTexto, while
 * PreparaTextoMensagem has already turned the message into what the viewer loads. The buttons end
 * in Clicou; the agreement check box, when shown, controls which of them are enabled.
 */
#include "framework/ui/screens/msg_confirmacao.h"

#include <QHBoxLayout>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "core/regional.h"
#include "framework/util/texto_pastas.h"

namespace vyn::ui {

std::string PreparaTextoMensagem(std::string_view texto, bool textoEmHtmlPuro) {
  std::string t(texto);
  if (UpperCase(t).find("<HTML>") == std::string::npos) {
    t = "<HTML>" + t + "</HTML>";
    if (!textoEmHtmlPuro) {
      // A line may end in CR LF, CR or (built here) LF alone: one break each.
      t = util::BuscaTroca(t, "\r\n", "\r");
      // CR LF is already one CR here, so "a\r\nb\nc" goes through "a\rb\nc" and "a\rb\rc" to "a<br
      // />b<br />c". Run first, this step would turn CR LF into two breaks.
      t = util::BuscaTroca(t, "\n", "\r");
      t = util::BuscaTroca(t, "\r", "<br />");
    }
  }
  if (!textoEmHtmlPuro) t = util::CodificaEntidadesHtml(t);
  return t;
}

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

TFMsgConfirmacao2::TFMsgConfirmacao2(const ConfiguracaoCaixa& c, QWidget* owner) : QDialog(owner) {
  setObjectName("FMsgConfirmacao2");
  FTextoMensagem = PreparaTextoMensagem(c.texto, c.textoEmHtmlPuro);

  dxRichEditControl1 = new QTextBrowser(this);
  dxRichEditControl1->setObjectName("dxRichEditControl1");
  dxRichEditControl1->setOpenExternalLinks(true);
  btn1 = new QPushButton(Q(c.captionBtn1), this);
  btn1->setObjectName("btn1");
  btn2 = new QPushButton(Q(c.captionBtn2), this);
  btn2->setObjectName("btn2");
  btn3 = new QPushButton(Q(c.captionBtn3), this);
  btn3->setObjectName("btn3");
  cbConcordar = new QCheckBox(Q(c.captionConfirmacao), this);
  cbConcordar->setObjectName("cbConcordar");
  eTexto = new QLineEdit(Q(c.textoConfirmacao), this);
  eTexto->setObjectName("eTexto");

  btn1->setVisible(c.mostraBtn1);
  btn2->setVisible(c.mostraBtn2);
  btn3->setVisible(c.mostraBtn3);
  cbConcordar->setVisible(c.mostraCheckBoxConfirmacao);
  eTexto->setVisible(c.mostraTextoConfirmacao);

  auto* grupo = new QHBoxLayout;
  grupo->setObjectName("dxLayoutGroup1");
  // A btn1 without other buttons or check box gets a stretch in front too, which centres it when
  // there is no text entry.
  const bool sozinho = !c.mostraBtn2 && !c.mostraBtn3 && !c.mostraCheckBoxConfirmacao;
  if (sozinho) grupo->addStretch(1);
  grupo->addWidget(btn1);
  grupo->addWidget(btn2);
  grupo->addWidget(cbConcordar);
  grupo->addWidget(btn3);
  grupo->addWidget(eTexto, 1);
  // Without the entry this stretch takes the spare width; with it, factor 0 leaves that width to
  // the entry.
  grupo->addStretch(c.mostraTextoConfirmacao ? 0 : 1);
  auto* raiz = new QVBoxLayout(this);
  raiz->addWidget(dxRichEditControl1, 1);
  raiz->addLayout(grupo);

  setWindowTitle(Q(c.tituloJanela));
  resize(c.largura, c.altura);

  // Agreement first: the confirming buttons wait for the tick.
  btn1->setEnabled(!c.mostraCheckBoxConfirmacao);
  // With two buttons btn2 stays enabled, so the user can decline without ticking; with three, btn3
  // is the one left open.
  if (c.mostraBtn3) btn2->setEnabled(!c.mostraCheckBoxConfirmacao);

  connect(btn1, &QPushButton::clicked, this, [this] { Clicou(1); });
  connect(btn2, &QPushButton::clicked, this, [this] { Clicou(2); });
  connect(btn3, &QPushButton::clicked, this, [this] { Clicou(3); });
  connect(cbConcordar, &QCheckBox::toggled, this, [this] { cbConcordarClick(); });

  // Filled once the box's event loop runs, so the view starts at the top.
  QMetaObject::invokeMethod(
      this, [this] { CarregaTexto(); }, Qt::QueuedConnection);
}

void TFMsgConfirmacao2::Clicou(int botao) {
  // Set before accept(), so a handler of the dialog's accepted or finished signal already reads
  // the right button.
  XBotaoClicado = botao;
  accept();
}

void TFMsgConfirmacao2::cbConcordarClick() {
  const bool marcado = cbConcordar->isChecked();
  btn1->setEnabled(marcado);
  // isHidden() tells whether btn3 was switched off in the settings, the same test as mostraBtn3 in
  // the constructor.
  if (!btn3->isHidden()) btn2->setEnabled(marcado);
}

void TFMsgConfirmacao2::CarregaTexto() {
  dxRichEditControl1->setHtml(Q(FTextoMensagem));
  dxRichEditControl1->moveCursor(QTextCursor::Start);
  dxRichEditControl1->verticalScrollBar()->setValue(0);
}

}  // namespace vyn::ui
