#pragma once
// Group-by for a flat table: the rows of the source ordered by the grouping
// columns, each group under a header row ("Caption: value (count)") that
// maps to no source row. Without grouping columns the rows pass as they are.
// Groups are formed again when the source's rows or their order change
// (an edited value moves to its group on the next of those). GUI thread only.
#include <QAbstractProxyModel>

#include <vector>

namespace vyn::ui {

class TGridAgrupamento final : public QAbstractProxyModel {
 public:
  explicit TGridAgrupamento(QObject* parent = nullptr);
  void setSourceModel(QAbstractItemModel* fonte) override;
  // Source columns grouped by, outermost first (one header level: the
  // values joined).
  void SetColunas(std::vector<int> colunas);
  const std::vector<int>& Colunas() const { return colunas_; }
  bool EhCabecalho(int linha) const;

  QModelIndex index(int linha, int coluna, const QModelIndex& pai = {}) const override;
  QModelIndex parent(const QModelIndex&) const override { return {}; }
  int rowCount(const QModelIndex& pai = {}) const override;
  int columnCount(const QModelIndex& pai = {}) const override;
  QModelIndex mapToSource(const QModelIndex& indice) const override;
  QModelIndex mapFromSource(const QModelIndex& indice) const override;
  QVariant data(const QModelIndex& indice, int papel = Qt::DisplayRole) const override;
  QVariant headerData(int secao, Qt::Orientation orientacao, int papel = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;
  void sort(int coluna, Qt::SortOrder ordem = Qt::AscendingOrder) override;

 private:
  struct Linha {
    int fonte = -1;  // -1: a group header
    QString titulo;
  };
  void Reconstroi();
  std::vector<int> colunas_;
  std::vector<Linha> linhas_;
  std::vector<int> daFonte_;  // source row -> row here
};

}  // namespace vyn::ui
