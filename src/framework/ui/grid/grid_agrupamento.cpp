/*
 * Turns a flat source model into a flat list of group headers and records. Source signals and
 * changes of columns or folding all lead to one full rebuild, which sorts the source rows, inserts
 * headers, counts records and then leaves out what is folded. The rebuild fills two maps that must
 * agree: the shown rows, each with its source row, and the shown row of each source row. The model
 * methods only read these maps, so row numbers hold only until the next rebuild.
 */
#include "framework/ui/grid/grid_agrupamento.h"

#include <QPainter>
#include <QPixmap>
#include <QSortFilterProxyModel>
#include <QStringList>

#include <algorithm>
#include <climits>
#include <numeric>

namespace vyn::ui {

namespace {

constexpr int kLadoMarca = 11;
constexpr int kRecuoNivel = 16;

// NULL before any value, so that the order is a strict one.
QPartialOrdering Compara(const QVariant& a, const QVariant& b) {
  // Two missing values are equal and one sorts before any value, so records without a value form
  // one group.
  if (!a.isValid() || !b.isValid())
    return a.isValid() == b.isValid() ? QPartialOrdering::Equivalent
                                      : (a.isValid() ? QPartialOrdering::Greater : QPartialOrdering::Less);
  const QPartialOrdering o = QVariant::compare(a, b);
  // Values with no order between them, such as a NaN, are compared as text, since the sort needs
  // an answer for each pair.
  return o == QPartialOrdering::Unordered ? QVariant::compare(a.toString(), b.toString()) : o;
}

}  // namespace

TGridAgrupamento::TGridAgrupamento(QObject* parent) : QAbstractProxyModel(parent) {}

void TGridAgrupamento::setSourceModel(QAbstractItemModel* fonte) {
  // Without this, a replaced source would go on triggering rebuilds.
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
    // An edit only repaints: rows keep their place and header titles their text until the next
    // rebuild. The whole range is signalled, and an empty model is passed over because it has no
    // valid corner index.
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
  todas_.clear();
  QAbstractItemModel* f = sourceModel();
  const int n = f ? f->rowCount() : 0;
  // Rows stay at -1 unless the rebuild reaches them as shown.
  daFonte_.assign(static_cast<size_t>(n), -1);
  std::vector<int> colunas;
  // Columns the source lacks are skipped for this rebuild but stay in colunas_, so they count
  // again once the source has them.
  for (int c : colunas_)
    if (f && c >= 0 && c < f->columnCount()) colunas.push_back(c);
  agrupado_ = !colunas.empty();
  if (!agrupado_) {
    // No groups: the rows as they come, nothing else to build.
    linhas_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      linhas_[static_cast<size_t>(i)].fonte = i;
      daFonte_[static_cast<size_t>(i)] = i;
    }
    endResetModel();
    return;
  }
  std::vector<int> ordem(static_cast<size_t>(n));
  std::iota(ordem.begin(), ordem.end(), 0);
  // A group column the source is sorted by descending: its groups too.
  const auto* ordenado = qobject_cast<const QSortFilterProxyModel*>(f);
  const auto decrescente = [ordenado](int c) {
    return ordenado && ordenado->sortColumn() == c && ordenado->sortOrder() == Qt::DescendingOrder;
  };
  // Order comes from the UserRole value, while the headers below split on the displayed text.
  // Neighbouring keys that display alike therefore share one header.
  const auto chave = [&](int linha, int c) { return f->index(linha, c).data(Qt::UserRole); };
  if (!colunas.empty())
    std::stable_sort(ordem.begin(), ordem.end(), [&](int a, int b) {
      for (int c : colunas) {
        // Descending swaps the operands instead of reversing the result, so ties still compare as
        // equal and the stable sort keeps their source order inside the group.
        const QPartialOrdering o =
            decrescente(c) ? Compara(chave(b, c), chave(a, c)) : Compara(chave(a, c), chave(b, c));
        if (o == QPartialOrdering::Less) return true;
        if (o == QPartialOrdering::Greater) return false;
      }
      return false;
    });

  // Every row with every header, then the counts, then what folding hides.
  std::vector<Linha> todas;
  std::vector<int> contas;
  std::vector<QString> anteriores;
  for (size_t i = 0; i < ordem.size(); ++i) {
    std::vector<QString> valores;
    for (int c : colunas) valores.push_back(f->index(ordem[i], c).data().toString());
    // The first level whose text differs from the previous row; headers are made from there
    // inward. After (A, X), a row (A, Y) gives 1, so only Y gets a header; a repeated (A, X) gives
    // 2 and gets none. The first row gives 0 and gets them all.
    size_t muda = 0;
    while (i > 0 && muda < valores.size() && valores[muda] == anteriores[muda]) ++muda;
    QString caminho;
    for (size_t nivel = 0; nivel < valores.size(); ++nivel) {
      // The separator keeps "AB", "C" apart from "A", "BC". The path grows before the skip below
      // because inner headers need their outer values too.
      caminho += valores[nivel] + QChar(0x1F);
      if (nivel < muda) continue;
      todas.push_back({-1, static_cast<int>(nivel),
                       f->headerData(colunas[nivel], Qt::Horizontal).toString() + ": " + valores[nivel], caminho});
      contas.push_back(0);
    }
    todas.push_back({ordem[i], -1, {}, {}});
    contas.push_back(0);
    anteriores = std::move(valores);
  }
  std::vector<size_t> abertos;  // the headers over the current row, by level
  for (size_t i = 0; i < todas.size(); ++i) {
    if (todas[i].nivel >= 0) {
      // A new header closes those at its own level and deeper. With A holding X (2 records) and Y
      // (1), Y replaces X while A stays open, so A ends at 3.
      abertos.resize(static_cast<size_t>(todas[i].nivel));
      abertos.push_back(i);
    } else {
      for (size_t h : abertos) ++contas[h];
    }
  }
  int recolhidoEm = INT_MAX;  // the level of the folded header being skipped
  todas_.reserve(todas.size());
  for (size_t i = 0; i < todas.size(); ++i) {
    Linha& l = todas[i];
    if (l.nivel >= 0) l.titulo += QStringLiteral(" (%1)").arg(contas[i]);
    // Copied before the folding check, so the full list also keeps the rows that are folded away.
    todas_.push_back({l.fonte, l.nivel, l.titulo});
    // A header at the folded level or further out ends the skipping. With level 0 folded, level 1
    // headers and records are passed over until the next level 0 header, which is then tested for
    // its own fold.
    if (l.nivel >= 0 && l.nivel <= recolhidoEm) recolhidoEm = INT_MAX;
    if (recolhidoEm != INT_MAX) continue;
    if (l.nivel >= 0) {
      if (recolhidos_.contains(l.caminho)) recolhidoEm = l.nivel;
    } else {
      // Must come before the push, while the size is still this record's row.
      daFonte_[static_cast<size_t>(l.fonte)] = static_cast<int>(linhas_.size());
    }
    linhas_.push_back(std::move(l));
  }
  endResetModel();
}

std::vector<TGridAgrupamento::LinhaCompleta> TGridAgrupamento::TodasAsLinhas() const {
  if (agrupado_) return todas_;
  std::vector<LinhaCompleta> todas;
  todas.reserve(linhas_.size());
  for (const Linha& l : linhas_) todas.push_back({l.fonte, l.nivel, l.titulo});
  return todas;
}

bool TGridAgrupamento::EhCabecalho(int linha) const {
  return linha >= 0 && linha < rowCount() && linhas_[static_cast<size_t>(linha)].fonte < 0;
}

int TGridAgrupamento::Nivel(int linha) const {
  return EhCabecalho(linha) ? linhas_[static_cast<size_t>(linha)].nivel : -1;
}

bool TGridAgrupamento::Recolhido(int linha) const {
  return EhCabecalho(linha) && recolhidos_.contains(linhas_[static_cast<size_t>(linha)].caminho);
}

int TGridAgrupamento::SetRecolhido(int linha, bool recolhido) {
  if (!EhCabecalho(linha)) return -1;
  // A copy, since the rebuild clears linhas_. Inner groups keep their own paths in recolhidos_, so
  // reopening an outer group shows them folded as they were.
  const QString caminho = linhas_[static_cast<size_t>(linha)].caminho;
  if (recolhido == recolhidos_.contains(caminho)) return linha;
  if (recolhido)
    recolhidos_.insert(caminho);
  else
    recolhidos_.erase(caminho);
  Reconstroi();
  for (size_t i = 0; i < linhas_.size(); ++i)
    if (linhas_[i].fonte < 0 && linhas_[i].caminho == caminho) return static_cast<int>(i);
  return -1;
}

// Level 2 gives 2 * 16 + 11 + 4 = 47 pixels; a negative level counts as 0 and gives 15.
int TGridAgrupamento::LarguraMarca(int nivel) { return std::max(0, nivel) * kRecuoNivel + kLadoMarca + 4; }

// A boxed plus or minus (the delegate indents it by the level).
QIcon TGridAgrupamento::Marca(bool recolhido) const {
  if (const auto i = marcas_.find(recolhido); i != marcas_.end()) return i->second;
  QPixmap p(kLadoMarca, kLadoMarca);
  p.fill(Qt::transparent);
  QPainter pintor(&p);
  pintor.setPen(QColor(0x60, 0x60, 0x60));
  pintor.drawRect(0, 0, kLadoMarca - 1, kLadoMarca - 1);
  pintor.drawLine(2, kLadoMarca / 2, kLadoMarca - 3, kLadoMarca / 2);
  if (recolhido) pintor.drawLine(kLadoMarca / 2, 2, kLadoMarca / 2, kLadoMarca - 3);
  // Painting has to finish before the pixmap is copied into the icon.
  pintor.end();
  return marcas_[recolhido] = QIcon(p);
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
  // Headers have no source cell, so callers must expect an invalid index even for a row that is
  // shown.
  if (!indice.isValid() || EhCabecalho(indice.row()) || indice.row() >= rowCount()) return {};
  return sourceModel()->index(linhas_[static_cast<size_t>(indice.row())].fonte, indice.column());
}

QModelIndex TGridAgrupamento::mapFromSource(const QModelIndex& indice) const {
  if (!indice.isValid() || indice.row() >= static_cast<int>(daFonte_.size())) return {};
  const int linha = daFonte_[static_cast<size_t>(indice.row())];
  return linha < 0 ? QModelIndex() : index(linha, indice.column());
}

QVariant TGridAgrupamento::data(const QModelIndex& indice, int papel) const {
  if (!indice.isValid()) return {};
  if (EhCabecalho(indice.row())) {
    if (indice.column() != 0) return {};
    const Linha& l = linhas_[static_cast<size_t>(indice.row())];
    if (papel == Qt::DisplayRole) return l.titulo;
    if (papel == Qt::DecorationRole) return Marca(recolhidos_.contains(l.caminho));
    return {};
  }
  return mapToSource(indice).data(papel);
}

QVariant TGridAgrupamento::headerData(int secao, Qt::Orientation orientacao, int papel) const {
  // Columns match the source one to one, so the section passes straight through. The base class
  // would map it through row 0, which is a group header when grouped and maps to nothing.
  if (orientacao == Qt::Horizontal && sourceModel()) return sourceModel()->headerData(secao, orientacao, papel);
  // The row indicator carries no numbers (the source's would show through).
  if (papel == Qt::DisplayRole) return QString();
  return QAbstractProxyModel::headerData(secao, orientacao, papel);
}

Qt::ItemFlags TGridAgrupamento::flags(const QModelIndex& indice) const {
  if (!indice.isValid()) return Qt::NoItemFlags;
  // Enabled but neither selectable nor editable.
  if (EhCabecalho(indice.row())) return Qt::ItemIsEnabled;
  return mapToSource(indice).flags();
}

void TGridAgrupamento::sort(int coluna, Qt::SortOrder ordem) {
  // Only the source is sorted; its layoutChanged signal brings the new order here. Sorting by a
  // column that is not grouped reorders records within their groups.
  if (sourceModel()) sourceModel()->sort(coluna, ordem);
}

}  // namespace vyn::ui
