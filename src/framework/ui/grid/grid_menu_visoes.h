#pragma once
// The views menu of a grid's table view: the saved views to pick, save,
// manage, export and import, the conditional formatting, and the
// navigator's functions on top. Every item carries the view (Tag).
#include <QMenu>

#include <functional>
#include <string>
#include <vector>

namespace vyn::ui {

class TJUVcxGrid;
class TcxGridDBTableView;
class TFMGerenciarVisoes;

// A navigator button as the menu repeats it.
struct TBotaoNavegador {
  std::string hint;
  int imagem = -1;
  bool enabled = true;
  std::function<void(bool& aDone)> click;
};

inline constexpr const char* kMenuVisoes = "VISOES_";
inline constexpr const char* kMenuFormatacao = "FORMATACAO_CONDICIONAL";
inline constexpr const char* kFiltroIni = "Configuração|*.ini";

// The view's popup menu (shown on a right click over the view).
class TMenuVisoes final : public QMenu {
 public:
  explicit TMenuVisoes(TcxGridDBTableView& view);
  TcxGridDBTableView& Tag() const { return view_; }

  // The view's navigator buttons, first to last.
  std::vector<TBotaoNavegador> BotoesNavegador;
  // The file dialogs: true with a chosen file. Tests set them; by default
  // the save dialog prompts before overwriting and needs an existing folder.
  std::function<bool(std::string& arquivo)> dialogoExportar;
  std::function<bool(std::string& arquivo)> dialogoImportar;
  // The manager is shown modally; tests drive it from here.
  std::function<int(TFMGerenciarVisoes&)> mostraGerenciador;
  // The conditional-formatting rules; by default the rules manager opens.
  std::function<void(TcxGridDBTableView&)> aoFormatacaoCondicional;

 private:
  TcxGridDBTableView& view_;
};

// The view's menu; nullptr when it has none.
TMenuVisoes* MenuPopupDaView(TcxGridDBTableView& view);
// The view's menu, made and installed when it has none.
TMenuVisoes& CriaMenuPopup(TcxGridDBTableView& view);

// (Re)builds the view's menu from its saved views; with true it also loads
// the default or last layout.
void VisaoCriaMenuPopup(TJUVcxGrid& grid, TcxGridDBTableView& view, bool carregarLayoutPadrao);

// A layout file of ours (an .ini): written and read through QSettings.
// Errors as text ("" when fine).
std::string ExportaVisaoIni(TcxGridDBTableView& view, const std::string& arquivo);
std::string ImportaVisaoIni(TcxGridDBTableView& view, const std::string& arquivo);

}  // namespace vyn::ui
