#pragma once
// A Qt table model over a data source's dataset: it reads the cells from
// the dataset where they are (no copy of the rows) and follows the dataset
// as an observer. Rows are the records shown, in the dataset's order;
// columns are the ones given (all data fields when none are). Grids keep
// their current row on the dataset's current record through
// RegistroAtualMudou and MoveParaLinha. GUI thread only.
#include <QAbstractTableModel>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/componentes.h"

namespace vyn::ui {

class ModeloDataSet final : public QAbstractTableModel, private DataSetObserver {
 public:
  enum class TipoColuna { Texto, CheckBox, Lista };
  struct Coluna {
    std::string campo;
    std::string titulo;  // the field name when blank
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
  // The current record moved (or the rows were read again): its row, -1
  // without one.
  std::function<void(int linha)> RegistroAtualMudou;
  ~ModeloDataSet() override;

  data::TDS* DataSource() const { return fonte_; }
  // Binds to the source's DataSet of now (again after it changed).
  void SetDataSource(data::TDS* fonte);
  DataSet* Dados() const { return dados_; }

  void SetColunas(std::vector<Coluna> colunas);
  const std::vector<Coluna>& Colunas() const { return colunas_; }
  Coluna& ColunaAt(int i) { return colunas_.at(static_cast<size_t>(i)); }
  // The column of a field (names ignore letter case), -1 when none.
  int ColunaDoCampo(std::string_view campo) const;
  // Tells the views a column's look or read-only state changed.
  void ColunaMudou(int coluna);

  // The text a cell shows (a list's description, a check box's value).
  QString Texto(int linha, int coluna) const;
  // The record shown at a row becomes current (a pending edit is posted
  // first, as the dataset does); false when the row is not there or the
  // dataset refused.
  bool MoveParaLinha(int linha);
  // The current record's row, -1 without one.
  int LinhaAtual() const;

  int rowCount(const QModelIndex& pai = {}) const override;
  int columnCount(const QModelIndex& pai = {}) const override;
  QVariant data(const QModelIndex& indice, int papel) const override;
  QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override;
  Qt::ItemFlags flags(const QModelIndex& indice) const override;
  bool setData(const QModelIndex& indice, const QVariant& valor, int papel) override;

 private:
  void DataChanged(DataSet& dataSet, Field* field) override;
  void StateChanged(DataSet& dataSet) override;
  void DataSetGone(DataSet& dataSet) override;
  Field* CampoDaColuna(int coluna) const;
  const Value& Valor(int linha, int coluna) const;
  void Refaz();

  data::TDS* fonte_ = nullptr;
  DataSet* dados_ = nullptr;
  std::vector<Coluna> colunas_;
  bool colunasPadrao_ = true;
  int linhas_ = 0;  // the rows the views know of
};

}  // namespace vyn::ui
