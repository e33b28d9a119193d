/*
 * Shapes a result view's columns from the data dictionary and from measured widths. Hide columns
 * before fitting them, because the fitting skips hidden columns and shares out the width they
 * leave. Formats should also be in place by then: Qt measures cells through the delegate, so the
 * formatted text sets the width.
 */
#include "framework/ui/search/colunas_pesquisa.h"

#include <QHeaderView>

#include <algorithm>

#include "core/regional.h"
#include "framework/data/dictionary/dicionario.h"

namespace vyn::ui {

namespace {

// The pointer leads into the dictionary's own list, so the caller keeps its shared_ptr for as long
// as it uses the entry.
const data::TSTabela* Tabela(const data::Dicionario& dicionario, const std::string& tabela) {
  const int t = dicionario.PosTabela(tabela);
  return t < 0 ? nullptr : &dicionario.Tabelas()[static_cast<size_t>(t)];
}

}  // namespace

void OcultaCamposForaDaPesquisa(QTableView& view, const std::string& tabela,
                                const std::function<std::string(int coluna)>& campoDaColuna) {
  const std::shared_ptr<const data::Dicionario> dicionario = data::XTabelasSistema();
  if (!dicionario || !view.model()) return;
  const int t = dicionario->PosTabela(tabela);
  if (t < 0) return;
  const data::TSTabela& entrada = dicionario->Tabelas()[static_cast<size_t>(t)];
  for (int c = 0; c < view.model()->columnCount(); ++c) {
    const int f = dicionario->PosCampo(t, campoDaColuna(c));
    // Columns are hidden here but not shown again, so one hidden earlier stays hidden.
    if (f >= 0 && !entrada.Campos[static_cast<size_t>(f)].VisivelNaPesquisa) view.setColumnHidden(c, true);
  }
}

std::string CampoPrincipalPesquisa(const std::string& tabela) {
  const std::shared_ptr<const data::Dicionario> dicionario = data::XTabelasSistema();
  const data::TSTabela* entrada = dicionario ? Tabela(*dicionario, tabela) : nullptr;
  if (!entrada) return {};
  for (const data::TSatrib& a : entrada->Campos)
    if (a.CampoDescritivo && a.VisivelNaPesquisa) return a.Campo;
  return {};
}

DicionarioColuna ColunaDoDicionario(const std::string& tabela, const std::string& campo) {
  const std::shared_ptr<const data::Dicionario> dicionario = data::XTabelasSistema();
  const int t = dicionario ? dicionario->PosTabela(tabela) : -1;
  const int f = t < 0 ? -1 : dicionario->PosCampo(t, campo);
  if (f < 0) return {};
  const data::TSatrib& a = dicionario->Tabelas()[static_cast<size_t>(t)].Campos[static_cast<size_t>(f)];
  // Other types return an empty mask, which TDelegadoFormatos takes as no format.
  return {a.Descricao, a.Tipo == "ftFloat" ? a.Mascara : std::string()};
}

void TDelegadoFormatos::initStyleOption(QStyleOptionViewItem* opcao, const QModelIndex& indice) const {
  QStyledItemDelegate::initStyleOption(opcao, indice);
  const auto it = formatos.find(indice.column());
  if (it == formatos.end() || it->second.empty()) return;
  bool numero = false;
  const double valor = QString(opcao->text).replace(',', '.').toDouble(&numero);
  if (numero) opcao->text = QString::fromStdString(FormatFloat(it->second, valor));
}

void AjustaColunasPesquisa(QTableView& view, int principal, int maximo) {
  if (!view.model()) return;
  QHeaderView& cabecalho = *view.horizontalHeader();
  int usada = 0;
  for (int c = 0; c < view.model()->columnCount(); ++c) {
    if (view.isColumnHidden(c)) continue;
    // The caption counts as much as the cells: a header is never cut.
    view.resizeColumnToContents(c);
    // With a limit of 400, contents of 90 and a caption of 120 give 120, while contents of 650
    // give 400.
    const int largura = std::min(std::max(view.columnWidth(c), cabecalho.sectionSizeHint(c)), std::max(maximo, 1));
    view.setColumnWidth(c, largura);
    usada += largura;
  }
  if (principal < 0 || principal >= view.model()->columnCount() || view.isColumnHidden(principal)) return;
  // The main column may pass the limit: a viewport of 800 with 620 used widens it from 200 to 380.
  // With nothing left over, no column shrinks.
  const int livre = view.viewport()->width() - usada;
  if (livre > 0) view.setColumnWidth(principal, view.columnWidth(principal) + livre);
}

}  // namespace vyn::ui
