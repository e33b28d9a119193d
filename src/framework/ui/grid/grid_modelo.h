#pragma once
// The grid's table model: the rows of a dataset as it shows them (index and
// filter applied), read in place through DataSet::RecordValue, never copied. The
// model follows the dataset as an observer: new rows or columns reset it,
// a changed record repaints, a moved cursor is told through aoRolar. The
// current record while edited shows its edit buffer. GUI thread only.
#include <QAbstractTableModel>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/dataset.h"

namespace vyn::ui {

class TGridModelo final : public QAbstractTableModel, private DataSetObserver {
 public:
  explicit TGridModelo(QObject* parent = nullptr);
  ~TGridModelo() override;

  void SetDataSet(DataSet* dados);
  DataSet* Dados() const { return dados_; }
  // The data field shown in a column, or nullptr.
  Field* CampoDaColuna(int coluna) const;
  // The column's field name (empty past the columns).
  std::string NomeDaColuna(int coluna) const;
  // The column of a field (the exact name, else the name in any case), -1
  // when none.
  int ColunaDoCampo(std::string_view nome) const;

  // Cells open an editor (the delegate writes the dataset).
  bool Editavel = false;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;
  // A column's caption and header hint by field name (empty: the field's
  // label, no hint); kept across new data.
  void SetCabecalho(const std::string& campo, const QString& caption, const QString& hint);

  // The dataset's cursor moved to another record (its position given).
  std::function<void(int)> aoRolar;

  int rowCount(const QModelIndex& pai = {}) const override;
  int columnCount(const QModelIndex& pai = {}) const override;
  QVariant data(const QModelIndex& indice, int papel = Qt::DisplayRole) const override;
  QVariant headerData(int secao, Qt::Orientation orientacao, int papel = Qt::DisplayRole) const override;

  // The value of a cell: text for display, numbers and dates as numbers for
  // sorting (Qt::UserRole).
  static QVariant ParaVariant(const Value& valor, FieldType tipo, int papel);

 private:
  void DataChanged(DataSet& dataSet, Field* field) override;
  void StateChanged(DataSet& dataSet) override;
  void DataSetGone(DataSet& dataSet) override;
  void Recarrega();
  // The data fields' names: a field is looked up by name when used, as new
  // data may replace (and free) the dataset's fields.
  std::vector<std::string> Colunas() const;

  DataSet* dados_ = nullptr;
  std::vector<std::string> colunas_;
  std::map<std::string, std::pair<QString, QString>> cabecalhos_;
  int linhas_ = 0;
  int posicao_ = -1;
};

}  // namespace vyn::ui
