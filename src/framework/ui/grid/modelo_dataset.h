#pragma once
// The table model of every grid: the rows of a dataset as it shows them
// (index and filter applied), read in place through DataSet::RecordValue,
// never copied. It follows the dataset as an observer: new rows or columns
// reset it, a changed record repaints, a moved cursor is told through
// aoRolar. The current record while edited shows its edit buffer.
// Columns are the dataset's data fields, or the ones given (the older grid
// and its search form: caption, width, check box or list). GUI thread only.
#include <QAbstractTableModel>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/tb/componentes.h"
#include "framework/ui/controls/controles_edit.h"  // ValorDigitado: a cell takes numbers as an edit does

namespace vyn::ui {

class ModeloDataSet final : public QAbstractTableModel, private DataSetObserver {
 public:
  enum class TipoColuna { Texto, CheckBox, Lista };
  struct Coluna {
    std::string campo;
    std::string titulo;  // the field's label when blank
    int largura = 0;     // in characters; 0: not given
    bool somenteLeitura = false;
    TipoColuna tipo = TipoColuna::Texto;
    std::string valorMarcado, valorDesmarcado;               // CheckBox
    std::vector<std::pair<std::string, std::string>> itens;  // Lista: description, value

    static Coluna DoCampo(std::string campo, std::string titulo = {}) {
      Coluna c;
      c.campo = std::move(campo);
      c.titulo = std::move(titulo);
      return c;
    }
  };

  explicit ModeloDataSet(QObject* pai = nullptr);
  ~ModeloDataSet() override;

  void SetDataSet(DataSet* dados);
  DataSet* Dados() const { return dados_; }
  // Binds to the source's DataSet of now (again after it changed); typing
  // into a cell of a browsing dataset then edits it only with its AutoEdit.
  void SetDataSource(data::TDS* fonte);
  data::TDS* DataSource() const { return fonte_; }

  // Empty: every data field, in the dataset's order.
  void SetColunas(std::vector<Coluna> colunas);
  const std::vector<Coluna>& Colunas() const { return colunas_; }
  Coluna& ColunaAt(int i) { return colunas_.at(static_cast<size_t>(i)); }
  // Tells the views a column's look or read-only state changed.
  void ColunaMudou(int coluna);
  // The data field shown in a column, or nullptr.
  Field* CampoDaColuna(int coluna) const;
  // The column's field name (empty past the columns).
  std::string NomeDaColuna(int coluna) const;
  // The column of a field (the exact name, else the name in any case), -1
  // when none.
  int ColunaDoCampo(std::string_view nome) const;
  // A column's caption and header hint by field name (empty: the column's
  // title or the field's label, no hint); kept across new data.
  void SetCabecalho(const std::string& campo, const QString& caption, const QString& hint);

  // Cells open an editor; off, the grid's navigator set decides.
  bool Editavel = false;
  // Lists no row and takes no change (a detail level whose master lists
  // no record: its records belong to one the user does not see).
  void SetOculto(bool oculto);
  bool Oculto() const { return oculto_; }

  // The text a cell shows (a list's description, a check box's value).
  QString Texto(int linha, int coluna) const;
  // The record shown at a row becomes current (a pending edit is posted
  // first, as the dataset does); false when the row is not there or the
  // dataset refused.
  bool MoveParaLinha(int linha);
  // The current record's row, -1 without one.
  int LinhaAtual() const;

  // The dataset's cursor moved to another record (its position given).
  std::function<void(int)> aoRolar;
  // The dataset is about to post: the view writes what its open editor
  // holds (or stops the post with DataSetAbort).
  std::function<void()> aoGravarRegistro;

  int rowCount(const QModelIndex& pai = {}) const override;
  int columnCount(const QModelIndex& pai = {}) const override;
  QVariant data(const QModelIndex& indice, int papel = Qt::DisplayRole) const override;
  QVariant headerData(int secao, Qt::Orientation orientacao, int papel = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;
  bool setData(const QModelIndex& indice, const QVariant& valor, int papel) override;

  // The value of a cell: text for display, numbers and dates as numbers for
  // sorting (Qt::UserRole).
  static QVariant ParaVariant(const Value& valor, FieldType tipo, int papel);

 private:
  void DataChanged(DataSet& dataSet, Field* field) override;
  void StateChanged(DataSet& dataSet) override;
  void DataSetGone(DataSet& dataSet) override;
  void UpdateRecord(DataSet&) override {
    if (aoGravarRegistro) aoGravarRegistro();
  }
  void Liga(DataSet* dados);
  void Recarrega();
  // The data fields' names: a field is looked up by name when used, as new
  // data may replace (and free) the dataset's fields.
  std::vector<std::string> CamposDados() const;
  bool ColunasMudaram() const;
  int LinhasDe(const DataSet& dataSet) const;
  const Value& Valor(int linha, int coluna) const;

  data::TDS* fonte_ = nullptr;
  DataSet* dados_ = nullptr;
  std::vector<Coluna> colunas_;
  bool colunasPadrao_ = true;
  std::map<std::string, std::pair<QString, QString>> cabecalhos_;
  int linhas_ = 0;
  int posicao_ = -1;
  bool oculto_ = false;
};

}  // namespace vyn::ui
