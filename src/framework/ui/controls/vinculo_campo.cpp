#include "framework/ui/controls/vinculo_campo.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/register_log.h"
#include "framework/ui/controls/controles_comum.h"

namespace vyn::ui {

namespace {
// Data steps of links running now, one inside the other, and the most seen.
int profundidade = 0;
int profundidadeMaxima = 0;
}  // namespace

int VinculoCampo::ProfundidadeMaxima() { return profundidadeMaxima; }
void VinculoCampo::ZeraProfundidadeMaxima() { profundidadeMaxima = profundidade; }

VinculoCampo::VinculoCampo(std::string nome) : nome_(std::move(nome)) {}

VinculoCampo::~VinculoCampo() { Desliga(); }

void VinculoCampo::SetDataSource(data::TDS* fonte) {
  fonte_ = fonte;
  Religa();
}

void VinculoCampo::SetDataField(std::string campo) {
  campo_ = std::move(campo);
  Religa();
}

void VinculoCampo::Desliga() {
  if (dados_) dados_->RemoveObserver(this);
  dados_ = nullptr;
}

void VinculoCampo::Religa() {
  DataSet* novo = fonte_ ? fonte_->DataSet : nullptr;
  // An unbound control keeps what it shows.
  if (!novo && !dados_) return;
  if (novo != dados_) {
    Desliga();
    dados_ = novo;
    if (dados_) dados_->AddObserver(this);
  }
  avisouCampo_ = false;
  // A dataset that has its fields already can tell a wrong name now.
  if (dados_ && !campo_.empty() && dados_->FieldCount() > 0 && !Campo()) {
    Registra("campo não encontrado");
    avisouCampo_ = true;
  }
  ativo_ = dados_ && dados_->Active();
  if (aoMudarEstado) aoMudarEstado();
  MostraDados();
}

Field* VinculoCampo::Campo() const { return dados_ && !campo_.empty() ? dados_->FindField(campo_) : nullptr; }

Value VinculoCampo::Valor() const {
  const Field* campo = Campo();
  if (!campo || !dados_->Active()) return {};
  return campo->AsValue();
}

bool VinculoCampo::Navegando() const { return dados_ && dados_->State() == DataSetState::dsBrowse; }

bool VinculoCampo::PodeEditar() const {
  const Field* campo = Campo();
  if (!campo || campo->readOnly || campo->Kind() != FieldKind::fkData) return false;
  switch (dados_->State()) {
    case DataSetState::dsEdit:
    case DataSetState::dsInsert:
      return true;
    case DataSetState::dsBrowse:
      return fonte_ && fonte_->AutoEdit && !dados_->IsEmpty();
    default:
      return false;
  }
}

bool VinculoCampo::Edita(bool registra) {
  if (!Campo()) {
    if (registra && dados_ && !avisouCampo_) {
      Registra("campo não encontrado");
      avisouCampo_ = true;
    }
    return false;
  }
  if (!PodeEditar()) return false;
  if (dados_->State() != DataSetState::dsBrowse) return true;
  return PassoProprio([this] { dados_->Edit(); }, registra);
}

bool VinculoCampo::MesmoValor(const Value& valor) const {
  const Field* campo = Campo();
  if (!campo || !dados_->Active() || (dados_->IsEmpty() && dados_->State() == DataSetState::dsBrowse)) return false;
  const Value atual = campo->AsValue();
  if (atual.IsNull() || valor.IsNull()) return atual.IsNull() && valor.IsNull();
  // A code typed as text for a number field is the same value.
  return atual == valor || atual.AsString() == valor.AsString();
}

bool VinculoCampo::Grava(const Value& valor, bool registra) {
  // Writing the value again would only tell every control once more.
  if (MesmoValor(valor)) return true;
  if (!Edita(registra)) return false;
  return PassoProprio([&] { Campo()->SetValue(valor); }, registra);
}

bool VinculoCampo::PassoProprio(const std::function<void()>& passo, bool registra) {
  // Its notices are our own: the control shows the value already.
  gravando_ = true;
  try {
    passo();
  } catch (const std::exception& e) {
    gravando_ = false;
    if (registra) Registra(TextoParaLog(e.what()));  // it may quote the value
    return false;
  }
  gravando_ = false;
  return true;
}

void VinculoCampo::MostraDados() {
  if (!aoMudarDados) return;
  if (mostrando_) {
    // A step that changes the record it is being told about would be told
    // again, without end: it sees the record once it is done.
    Registra("o registro mudou enquanto o controle o mostrava; aviso repetido ignorado");
    return;
  }
  mostrando_ = true;
  profundidadeMaxima = std::max(profundidadeMaxima, ++profundidade);
  try {
    aoMudarDados();
  } catch (...) {
    --profundidade;
    mostrando_ = false;
    throw;
  }
  --profundidade;
  mostrando_ = false;
}

void VinculoCampo::DataChanged(DataSet&, Field* field) {
  // Our own write: the control shows the value already.
  if (gravando_ || (field && field != Campo())) return;
  MostraDados();
}

void VinculoCampo::StateChanged(DataSet& dataSet) {
  if (aoMudarEstado) aoMudarEstado();
  // Neither a closing dataset nor an opening one sends a record notice: the
  // control shows nothing, or the record it opened on (a refresh reopens).
  const bool abriu = dataSet.Active() && !ativo_;
  ativo_ = dataSet.Active();
  if (!ativo_ || abriu) MostraDados();
}

void VinculoCampo::UpdateRecord(DataSet&) {
  if (aoGravarRegistro) aoGravarRegistro();
}

void VinculoCampo::DataSetGone(DataSet&) {
  dados_ = nullptr;
  ativo_ = false;
  // The source may still point at it: binding waits for Religa.
  if (aoMudarEstado) aoMudarEstado();
  MostraDados();
}

void VinculoCampo::Registra(std::string_view motivo) const {
  RegisterLog::Log(nome_ + ": campo " + campo_ + ": " + std::string(motivo), LogColor::clRed);
}

}  // namespace vyn::ui
