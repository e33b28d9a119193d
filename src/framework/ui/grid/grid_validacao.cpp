/*
 * Judges a displayed cell with the handler of its column and decorates the cell when the handler
 * refuses the value. AplicaIconeErro asks ErroDaCelula, which maps the view's index back to the
 * dataset's row and reads the value there. Both depend on ComIconeErro, which AtivaIconeErro fills
 * from the handlers set so far.
 */
#include "framework/ui/grid/grid_validacao.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <exception>

#include "framework/ui/grid/juv_cxgrid.h"

namespace vyn::ui {

void TValidacaoColunas::AtivaIconeErro() {
  // Only adds names, so it can run again after more handlers arrive; empty handlers are passed
  // over.
  for (const auto& [campo, valida] : OnValidateDrawValue)
    if (valida) ComIconeErro.insert(campo);
}

std::optional<std::string> ErroDaCelula(TcxGridDBTableView& view, const QModelIndex& indice) {
  const TValidacaoColunas& v = view.Validacao();
  if (v.ComIconeErro.empty()) return std::nullopt;
  const QModelIndex doModelo = view.ParaModelo(indice);
  DataSet* dados = view.Modelo().Dados();
  Field* campo = view.Modelo().CampoDaColuna(doModelo.column());
  if (!doModelo.isValid() || !campo || !dados || !dados->Active() ||
      static_cast<size_t>(doModelo.row()) >= dados->RecordCount())
    return std::nullopt;
  const std::string nome = view.Modelo().NomeDaColuna(doModelo.column());
  const auto valida = v.OnValidateDrawValue.find(nome);
  if (!v.ComIconeErro.count(nome) || valida == v.OnValidateDrawValue.end() || !valida->second) return std::nullopt;
  std::string erro;
  try {
    if (valida->second(dados->RecordValue(static_cast<size_t>(doModelo.row()), *campo), erro)) return std::nullopt;
  } catch (const std::exception& e) {
    erro = e.what();
  }
  // A refusal without a text still returns a value, an empty string, so the icon appears all the
  // same.
  return erro;
}

void AplicaIconeErro(TcxGridDBTableView& view, const QModelIndex& indice, QStyleOptionViewItem& opcao) {
  const std::optional<std::string> erro = ErroDaCelula(view, indice);
  if (!erro) return;
  opcao.features |= QStyleOptionViewItem::HasDecoration;
  opcao.icon = QApplication::style()->standardIcon(QStyle::SP_MessageBoxCritical);
  // The icon is a square as high as the text line.
  const int lado = opcao.fontMetrics.height();
  opcao.decorationSize = QSize(lado, lado);
}

}  // namespace vyn::ui
