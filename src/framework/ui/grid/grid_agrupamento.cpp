#include "framework/ui/grid/grid_agrupamento.h"

#include <QStringList>

#include <algorithm>
#include <numeric>

namespace vyn::ui {

TGridAgrupamento::TGridAgrupamento(QObject* parent) : QAbstractProxyModel(parent) {}

void TGridAgrupamento::setSourceModel(QAbstractItemModel* fonte) {
  if (sourceModel()) disconnect(sourceModel(), nullptr, this, nullptr);
  QAbstractProxyModel::setSourceModel(fonte);
  if (fonte) {
    const auto refaz = [this] { Reconstroi(); };
    connect(fonte, &QAbstractItemModel::modelReset, this, refaz);
    connect(fonte, &QAbstractItemModel::layoutChanged, this, refaz);
    connect(fonte, &QAbstractItemModel::rowsInserted, this, refaz);
    connect(fonte, &QAbstractItemModel::rowsRemoved, this, refaz);
    connect(fonte, &QAbstractItemModel::columnsInserted, this, refaz);
    connect(fonte, &QAbstractItemModel::columnsRemoved, this, refaz);
    connect(fonte, &QAbstractItemModel::dataChanged, this, [this] {
      if (!linhas_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, std::max(0, columnCount() - 1)));
    });
  }
  Reconstroi();
}

void TGridAgrupamento::SetColunas(std::vector<int> colunas) {
  colunas_ = std::move(colunas);
  Reconstroi();
}

void TGridAgrupamento::Reconstroi() {
  beginResetModel();
  linhas_.clear();
  QAbstractItemModel* f = sourceModel();
  const int n = f ? f->rowCount() : 0;
  daFonte_.assign(static_cast<size_t>(n), -1);
  std::vector<int> colunas;
  for (int c : colunas_)
    if (f && c >= 0 && c < f->columnCount()) colunas.push_back(c);
  std::vector<int> ordem(static_cast<size_t>(n));
  std::iota(ordem.begin(), ordem.end(), 0);
  const auto chave = [&](int linha, int c) { return f->index(linha, c).data(Qt::UserRole); };
  if (!colunas.empty())
    std::stable_sort(ordem.begin(), ordem.end(), [&](int a, int b) {
      for (int c : colunas) {
        const QPartialOrdering o = QVariant::compare(chave(a, c), chave(b, c));
        if (o == QPartialOrdering::Less) return true;
        if (o == QPartialOrdering::Greater) return false;
      }
      return false;
    });
  const auto titulo = [&](int linha) {
    QStringList partes;
    for (int c : colunas)
      partes << f->headerData(c, Qt::Horizontal).toString() + ": " + f->index(linha, c).data().toString();
    return partes.join(QStringLiteral(" / "));
  };
  QString atual;
  size_t cabecalho = 0;
  int conta = 0;
  for (size_t i = 0; i < ordem.size(); ++i) {
    if (!colunas.empty()) {
      const QString t = titulo(ordem[i]);
      if (i == 0 || t != atual) {
        if (i > 0) linhas_[cabecalho].titulo = atual + QStringLiteral(" (%1)").arg(conta);
        atual = t;
        conta = 0;
        cabecalho = linhas_.size();
        linhas_.push_back({-1, {}});
      }
      ++conta;
    }
    daFonte_[static_cast<size_t>(ordem[i])] = static_cast<int>(linhas_.size());
    linhas_.push_back({ordem[i], {}});
  }
  if (!colunas.empty() && !ordem.empty()) linhas_[cabecalho].titulo = atual + QStringLiteral(" (%1)").arg(conta);
  endResetModel();
}

bool TGridAgrupamento::EhCabecalho(int linha) const {
  return linha >= 0 && linha < rowCount() && linhas_[static_cast<size_t>(linha)].fonte < 0;
}

QModelIndex TGridAgrupamento::index(int linha, int coluna, const QModelIndex& pai) const {
  if (pai.isValid() || linha < 0 || coluna < 0 || linha >= rowCount() || coluna >= columnCount()) return {};
  return createIndex(linha, coluna);
}

int TGridAgrupamento::rowCount(const QModelIndex& pai) const {
  return pai.isValid() ? 0 : static_cast<int>(linhas_.size());
}

int TGridAgrupamento::columnCount(const QModelIndex& pai) const {
  return pai.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

QModelIndex TGridAgrupamento::mapToSource(const QModelIndex& indice) const {
  if (!indice.isValid() || EhCabecalho(indice.row()) || indice.row() >= rowCount()) return {};
  return sourceModel()->index(linhas_[static_cast<size_t>(indice.row())].fonte, indice.column());
}

QModelIndex TGridAgrupamento::mapFromSource(const QModelIndex& indice) const {
  if (!indice.isValid() || indice.row() >= static_cast<int>(daFonte_.size())) return {};
  return index(daFonte_[static_cast<size_t>(indice.row())], indice.column());
}

QVariant TGridAgrupamento::data(const QModelIndex& indice, int papel) const {
  if (!indice.isValid()) return {};
  if (EhCabecalho(indice.row()))
    return indice.column() == 0 && papel == Qt::DisplayRole
               ? QVariant(linhas_[static_cast<size_t>(indice.row())].titulo)
               : QVariant();
  return mapToSource(indice).data(papel);
}

QVariant TGridAgrupamento::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  if (orientacao == Qt::Horizontal && sourceModel()) return sourceModel()->headerData(secao, orientacao, papel);
  // The row indicator carries no numbers (the source's would show through).
  if (papel == Qt::DisplayRole) return QString();
  return QAbstractProxyModel::headerData(secao, orientacao, papel);
}

Qt::ItemFlags TGridAgrupamento::flags(const QModelIndex& indice) const {
  if (!indice.isValid()) return Qt::NoItemFlags;
  if (EhCabecalho(indice.row())) return Qt::ItemIsEnabled;
  return mapToSource(indice).flags();
}

void TGridAgrupamento::sort(int coluna, Qt::SortOrder ordem) {
  if (sourceModel()) sourceModel()->sort(coluna, ordem);
}

}  // namespace vyn::ui
