#pragma once
// The desktop framework's own globals: the image lists of its buttons and of
// the grid's header menu, the look-and-feel list its layout controls share,
// and the edit colours, which follow the application's palette. A desktop
// host assigns the lists (it owns them); they are empty at start. GUI thread
// only.
#include <QColor>
#include <QIcon>

#include <string>
#include <vector>

#include "framework/util/globais.h"

namespace vyn::ui {

// Icons by index from 0, as they were added.
class ListaImagens {
 public:
  // The new icon's index.
  int Adiciona(const QIcon& icone);
  // A null icon past the ends.
  QIcon Imagem(int indice) const;
  int Count() const { return static_cast<int>(icones_.size()); }
  void Limpa() { icones_.clear(); }

 private:
  std::vector<QIcon> icones_;
};

// How a layout control draws itself: the platform's look, or the skin's.
struct LookAndFeel {
  bool NativeStyle = true;
  std::string SkinName;
};
using ListaLookAndFeel = std::vector<LookAndFeel>;

struct GlobaisInterface {
  ListaImagens* XListaImagens = nullptr;
  ListaImagens* XListaImagensMenu = nullptr;
  ListaLookAndFeel* XListaLookAndFeelLayout = nullptr;
};
GlobaisInterface& GlobaisUi();

// The framework's button image of an index of `XListaImagens` (XImgPesquisa
// and the like): an index of 0 or less, or no list, is no image.
QIcon ImagemFramework(int32_t indice);

// Edit colours: a focused edit's background and font (the palette's hint
// colours), an editable edit's background once it leaves (the palette's
// edit background).
QColor clCorHint();
QColor clCorFonteHint();
QColor clCorDigitacao();

// $00BBGGRR colours and Qt's.
QColor CorQt(util::TColor cor);
util::TColor CorVyn(const QColor& cor);

}  // namespace vyn::ui
