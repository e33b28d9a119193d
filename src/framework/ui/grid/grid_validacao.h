#pragma once
// Cell validation of a grid view: a column's validate-draw-value handler
// judges each value shown, and a column whose validation shows the error
// icon draws it in the wrong cells, the error's text as the cell's tip. The
// option is given to every column with a handler when the views are set up
// and once more after (the data, and handlers set with them, arrive later).
// GUI thread only.
#include <QModelIndex>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/dataset/dataset.h"

class QStyleOptionViewItem;

namespace vyn::ui {

class TcxGridDBTableView;

// False, with the error's text, for a value shown as wrong.
using TValidaValor = std::function<bool(const Value& valor, std::string& erro)>;

struct TValidacaoColunas {
  // By field name.
  std::map<std::string, TValidaValor> OnValidateDrawValue;
  // The columns whose validation shows the error icon.
  std::set<std::string> ComIconeErro;
  // Every column with a handler gets the icon.
  void AtivaIconeErro();
};

// The error a cell of the view (a view index) shows, if any: only for a
// column with the icon; a handler that throws shows its exception's text.
std::optional<std::string> ErroDaCelula(TcxGridDBTableView& view, const QModelIndex& indice);
// Puts the error icon into a cell's drawing when it shows an error.
void AplicaIconeErro(TcxGridDBTableView& view, const QModelIndex& indice, QStyleOptionViewItem& opcao);

}  // namespace vyn::ui
