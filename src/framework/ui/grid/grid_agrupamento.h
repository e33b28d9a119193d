#pragma once
// Group-by for a flat table: the rows of the source ordered by the grouping
// columns, one header row per group and level ("Caption: value (count)",
// nested outermost first) that maps to no source row. A group folds and
// unfolds; a folded group's rows and inner groups are not shown. Groups
// follow their column's sort direction in the source. Without grouping
// columns the rows pass as they are. Groups are formed again when the
// source's rows or their order change (an edited value moves to its group
// on the next of those); folded groups stay folded. GUI thread only.
#include <QAbstractProxyModel>
#include <QIcon>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace vyn::ui {

class TGridAgrupamento final : public QAbstractProxyModel {
 public:
  explicit TGridAgrupamento(QObject* parent = nullptr);
  void setSourceModel(QAbstractItemModel* fonte) override;
  // Source columns grouped by, outermost first.
  void SetColunas(std::vector<int> colunas);
  const std::vector<int>& Colunas() const { return colunas_; }
  bool EhCabecalho(int linha) const;
  // A header row's level (0 the outermost), -1 for a record row.
  int Nivel(int linha) const;
  bool Recolhido(int linha) const;
  // Folds or unfolds a header row's group; the header's row afterwards
  // (-1 for a record row, which nothing changes).
  int SetRecolhido(int linha, bool recolhido);
  int Alterna(int linha) { return SetRecolhido(linha, !Recolhido(linha)); }
  // Every row as if no group were folded, in the order shown: a header's
  // level and title (count included), or a record's source row.
  struct LinhaCompleta {
    int fonte = -1;  // -1: a group header
    int nivel = -1;
    QString titulo;
  };
  std::vector<LinhaCompleta> TodasAsLinhas() const;
  // The width of a header row's fold mark with its level's indent.
  static int LarguraMarca(int nivel);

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
    int nivel = -1;
    QString titulo;
    QString caminho;  // the group's values, outermost first
  };
  void Reconstroi();
  QIcon Marca(bool recolhido) const;
  std::vector<int> colunas_;
  std::vector<Linha> linhas_;
  std::vector<LinhaCompleta> todas_;  // folded groups' rows too; only when grouped
  bool agrupado_ = false;
  std::vector<int> daFonte_;      // source row -> row here, -1 when folded away
  std::set<QString> recolhidos_;  // paths of folded groups
  mutable std::map<bool, QIcon> marcas_;
};

}  // namespace vyn::ui
