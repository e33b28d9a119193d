#pragma once
// A table view's new-item row: a one-row strip above the view whose cells
// follow the view's shown columns (order, widths, scrolling) and edit with
// the view's own cell editors. The view's rows never hold a record being
// inserted, so the strip shows it: typing starts an Append on the view's
// dataset (when the view may append), Enter past the last editable cell or
// leaving the strip posts it, Escape cancels. A refused post keeps the
// record for correction. GUI thread only.
#include <QAbstractTableModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <vector>

#include "core/dataset/dataset.h"

namespace vyn::ui {

class TJUVcxGrid;
class TcxGridDBTableView;
class TDelegateEditores;

// The dim text of the empty strip.
inline constexpr const char* kDicaLinhaNova = "Clique aqui para incluir um novo registro";

class TLinhaNovoItem;

// The strip's one row: the record being inserted, else empty cells.
class TModeloLinhaNova final : public QAbstractTableModel {
 public:
  explicit TModeloLinhaNova(TLinhaNovoItem& linha);
  int rowCount(const QModelIndex& pai = {}) const override;
  int columnCount(const QModelIndex& pai = {}) const override;
  QVariant data(const QModelIndex& indice, int papel = Qt::DisplayRole) const override;
  QVariant headerData(int secao, Qt::Orientation orientacao, int papel = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;
  void Recarrega();

 private:
  TLinhaNovoItem& linha_;
};

// Opens the view's editors on the strip's cells and takes the strip's keys.
class TDelegateLinhaNova final : public QStyledItemDelegate {
 public:
  explicit TDelegateLinhaNova(TLinhaNovoItem& linha);
  QWidget* createEditor(QWidget* pai, const QStyleOptionViewItem& opcao, const QModelIndex& indice) const override;
  void setEditorData(QWidget* editor, const QModelIndex& indice) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* modelo, const QModelIndex& indice) const override;

 protected:
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  TLinhaNovoItem& linha_;
};

class TLinhaNovoItem final : public QTableView, private DataSetObserver {
 public:
  TLinhaNovoItem(TJUVcxGrid& grid, TcxGridDBTableView& view);
  ~TLinhaNovoItem() override;

  TcxGridDBTableView& View() const { return view_; }
  DataSet* Dados() const { return dados_; }
  // The view's editors (nullptr before the grid set the view up).
  TDelegateEditores* Editores() const;
  // The view's dataset holds a record being inserted (the strip shows it).
  bool Inserindo() const;
  // The view may append (its navigator's data options).
  bool PodeIncluir() const;
  // Whether a column takes typing in the strip.
  bool Editavel(int coluna) const;
  // The record's Append, a pending edit of the view posted first; false
  // (errors shown) when it did not start.
  bool ComecaInclusao();
  // Posts the record being inserted; false (errors shown, the record kept)
  // when refused.
  bool Grava();
  // Cancels the record being inserted.
  void Cancela();
  // Enter: the next shown editable cell, else the post (then the strip's
  // first cell again, for the next record).
  void Enter();
  // Columns, widths, order and scrolling as the view has them now.
  void SincronizaColunas();
  // Focus is in the strip or one of its editors (their popups too).
  bool TemFoco() const;
  // The focus on the strip's first cell that takes typing.
  void FocaPrimeiraEditavel();
  // The user typed a value into the record being inserted.
  void MarcaDigitado() { digitado_ = true; }

 protected:
  void keyPressEvent(QKeyEvent* evento) override;
  void paintEvent(QPaintEvent* evento) override;
  bool eventFilter(QObject* objeto, QEvent* evento) override;

 private:
  void DataChanged(DataSet& dataSet, Field* field) override;
  void StateChanged(DataSet& dataSet) override;
  void UpdateRecord(DataSet& dataSet) override;
  void DataSetGone(DataSet& dataSet) override;
  void Acompanha(DataSet* dados);
  void SaiuDaLinha();
  int PrimeiraEditavel() const;

  TcxGridDBTableView& view_;
  TModeloLinhaNova modelo_;
  QPointer<QWidget> viewViva_;
  // Watched by the filter; compared as objects only (they may be going).
  QPointer<QObject> indicador_;
  QPointer<QObject> barraVertical_;
  std::vector<QMetaObject::Connection> conexoes_;
  DataSet* dados_ = nullptr;
  bool gravando_ = false;
  bool sincronizando_ = false;
  bool digitado_ = false;  // since the insert began
};

// The view's strip (nullptr until first shown).
TLinhaNovoItem* LinhaNovoItemDaView(const TcxGridDBTableView& view);
// The strip follows the navigator's new-item row option (made when first
// shown).
void AtualizaLinhaNovoItem(TcxGridDBTableView& view);
bool LinhaNovoItemVisivel(const TcxGridDBTableView& view);
// Puts the option back (after a layout restore).
void SetLinhaNovoItemVisivel(TcxGridDBTableView& view, bool visivel);

}  // namespace vyn::ui
