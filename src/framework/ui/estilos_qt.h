#pragma once
// The visual styles of the desktop: "Windows" (and the start-up's "VYN")
// is Fusion with its own palette, another name one of our style sheets or a
// Qt style; the colours are read from the palette it leaves. A name that is
// none of these leaves the current style, and no colours are read.
#include <QPalette>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "framework/util/globais.h"

namespace vyn::ui {

// One of our style sheets: Fusion with this palette and these rules.
struct FolhaEstilo {
  QString nome;
  QPalette paleta;
  QString regras;
};
// Ours, by name (names compare without regard to letter case).
const std::vector<FolhaEstilo>& FolhasEstilo();

class EstilosVisuaisQt : public util::EstilosVisuais {
 public:
  bool Seleciona(const std::string& nome) override;
  std::optional<util::TColor> CorJanela() override;
  std::optional<util::TColor> CorFonte() override;
  // The look-and-feel list of the layout controls takes the skin name.
  void EstiloConfigurado(const std::string& nome) override;

 private:
  bool selecionado_ = false;
};

}  // namespace vyn::ui
