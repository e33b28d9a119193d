#pragma once
// The tie of a data-aware control to a field of a data source: the control
// shows the field of the current record and is told when the cursor moves,
// the state changes or the field changes; what the user types is written
// through the dataset. Typing puts a browsing dataset into editing only
// when the source's AutoEdit is set; otherwise the control is read-only in
// effect (a write is refused and the control shows the field again).
//
// The link belongs to its control and goes with it; a dataset that goes
// first is forgotten (its owner clears the TDS's DataSet). A TDS whose
// DataSet is changed, or whose AutoEdit is, is followed after Religa.
// GUI thread only.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/dataset/dataset.h"
#include "framework/data/tb/componentes.h"

namespace vyn::ui {

class VinculoCampo final : private DataSetObserver {
 public:
  // `nome` names the control in log lines.
  explicit VinculoCampo(std::string nome);
  ~VinculoCampo() override;
  VinculoCampo(const VinculoCampo&) = delete;
  VinculoCampo& operator=(const VinculoCampo&) = delete;

  // The control shows the field again (cursor, data or this field changed).
  std::function<void()> aoMudarDados;
  // The dataset's state changed (or the dataset went).
  std::function<void()> aoMudarEstado;
  // The record is about to be posted: a control writes what it holds.
  std::function<void()> aoGravarRegistro;

  void SetNome(std::string nome) { nome_ = std::move(nome); }

  data::TDS* DataSource() const { return fonte_; }
  void SetDataSource(data::TDS* fonte);
  const std::string& DataField() const { return campo_; }
  void SetDataField(std::string campo);
  // Binds again to the source's DataSet of now.
  void Religa();

  // The bound dataset, or nullptr.
  DataSet* Dados() const { return dados_; }
  // The field, or nullptr (no dataset, unknown field).
  Field* Campo() const;
  // The field's value for the current record; NULL without a record, field
  // or open dataset.
  Value Valor() const;
  // The dataset exists and browses (focus colours stay off then).
  bool Navegando() const;
  // A write would be taken now: an open dataset editing or inserting, or
  // browsing a record with AutoEdit, and a field that is not read-only.
  bool PodeEditar() const;

  // Writes the value, putting the dataset into editing when allowed. False
  // when refused (read-only in effect) or not taken (a value the field
  // cannot read, a failing edit); with `registra` the reason is a log line.
  // A value the field holds already is left alone (true, nothing written).
  bool Grava(const Value& valor, bool registra = true);
  // The field holds this value now (NULL for NULL).
  bool MesmoValor(const Value& valor) const;
  // Puts the dataset into editing as a write would, writing nothing; false
  // when a write would be refused.
  bool Edita(bool registra = true);
  // A log line about this control's field.
  void Registra(std::string_view motivo) const;

  // The deepest nesting of data notices that any link has run its control
  // in, since the last reset: a screen whose handlers call each other
  // shows it.
  static int ProfundidadeMaxima();
  static void ZeraProfundidadeMaxima();

 private:
  void DataChanged(DataSet& dataSet, Field* field) override;
  void StateChanged(DataSet& dataSet) override;
  void UpdateRecord(DataSet& dataSet) override;
  void DataSetGone(DataSet& dataSet) override;
  void Desliga();
  // Runs a write step of ours; false (and with `registra` a log line) when it throws.
  bool PassoProprio(const std::function<void()>& passo, bool registra);

  std::string nome_;
  data::TDS* fonte_ = nullptr;
  std::string campo_;
  DataSet* dados_ = nullptr;
  // Runs the control's data step unless it is running already.
  void MostraDados();

  bool gravando_ = false;
  bool avisouCampo_ = false;
  bool mostrando_ = false;
  bool ativo_ = false;  // the dataset was open at the last notice
};

}  // namespace vyn::ui
