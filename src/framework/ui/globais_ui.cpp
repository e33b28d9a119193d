/*
 * Holds the desktop UI's shared lists in one object made on first use, looks up icons with a
 * bounds check and converts colours.
 */
#include "framework/ui/globais_ui.h"

#include <QApplication>
#include <QPalette>

namespace vyn::ui {

int ListaImagens::Adiciona(const QIcon& icone) {
  icones_.push_back(icone);
  return Count() - 1;
}

QIcon ListaImagens::Imagem(int indice) const {
  return indice < 0 || indice >= Count() ? QIcon() : icones_[static_cast<size_t>(indice)];
}

GlobaisInterface& GlobaisUi() {
  static GlobaisInterface globais;
  return globais;
}

QIcon ImagemFramework(int32_t indice) {
  const ListaImagens* lista = GlobaisUi().XListaImagens;
  // Index 0 means no image here, although Imagem(0) returns the first icon added.
  return indice <= 0 || !lista ? QIcon() : lista->Imagem(indice);
}

QColor clCorHint() { return QApplication::palette().color(QPalette::ToolTipBase); }
QColor clCorFonteHint() { return QApplication::palette().color(QPalette::ToolTipText); }
QColor clCorDigitacao() { return QApplication::palette().color(QPalette::Base); }

// Red is the low byte: 0xFF8000 gives red 0, green 128, blue 255.
QColor CorQt(util::TColor cor) { return QColor(cor & 0xFF, (cor >> 8) & 0xFF, (cor >> 16) & 0xFF); }

util::TColor CorVyn(const QColor& cor) {
  const QColor rgb = cor.toRgb();
  return static_cast<util::TColor>(rgb.red() | (rgb.green() << 8) | (rgb.blue() << 16));
}

}  // namespace vyn::ui
