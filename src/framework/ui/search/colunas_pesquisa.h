#pragma once
// The result columns of a search window as its users read them: the fields
// the dictionary keeps out of searches hidden, each column as wide as its
// caption and contents (up to a limit), and the width left over given to
// the main column. GUI thread only.
#include <QStyledItemDelegate>
#include <QTableView>

#include <functional>
#include <map>
#include <string>

namespace vyn::ui {

// Hides each column whose field the dictionary entry of `tabela` marks as
// not shown in searches; a table or a field the dictionary lacks is left
// as it is.
void OcultaCamposForaDaPesquisa(QTableView& view, const std::string& tabela,
                                const std::function<std::string(int coluna)>& campoDaColuna);
// The dictionary's main field of `tabela`: its first descriptive field
// shown in searches; empty when there is none.
std::string CampoPrincipalPesquisa(const std::string& tabela);
// The dictionary's caption and display format of `tabela`'s field `campo`
// (empty texts when it has none).
struct DicionarioColuna {
  std::string legenda, mascara;
};
DicionarioColuna ColunaDoDicionario(const std::string& tabela, const std::string& campo);
// Shows the numbers of the columns given a format through it
// (FormatFloat), the rest as the model gives them.
class TDelegadoFormatos : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  std::map<int, std::string> formatos;  // by column

 protected:
  void initStyleOption(QStyleOptionViewItem* opcao, const QModelIndex& indice) const override;
};
// Fits the shown columns to their captions and contents, none wider than
// `maximo`; the column `principal` (-1: none) takes what is left of the
// view's width.
void AjustaColunasPesquisa(QTableView& view, int principal, int maximo = 400);

}  // namespace vyn::ui
