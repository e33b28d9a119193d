// A table bound to a parent's dataset field ("cst_" + child table): it shows
// the child rows of the parent's current row, which the parent read with its
// own rows, and filters them on the client.
#include <string>
#include <utility>

#include "core/regional.h"
#include "framework/data/tb.h"
#include "framework/util/notifier.h"
#include "framework/util/texto_basico.h"

namespace vyn::data {

namespace {

constexpr std::string_view kPrefixo = "cst_";

std::string ComPrefixo(std::string campo) {
  if (campo.size() >= kPrefixo.size() && SameText(std::string_view(campo).substr(0, kPrefixo.size()), kPrefixo))
    return campo;
  return std::string(kPrefixo) + campo;
}

}  // namespace

void TTB::SetDataSetFieldVYNCampoDataSet(std::string campo) {
  if (Trim(campo).empty()) {
    campoDataSet_.clear();
    Desvincula();
    return;
  }
  campoDataSet_ = ComPrefixo(std::move(campo));
  // A parent not opened yet has no child fields: the open binds then.
  if (auto* pai = dynamic_cast<TTB*>(dataSetFieldVYN_); pai && pai->FindField(campoDataSet_)) Vincula(*pai);
}

void TTB::VinculaAoAbrir() {
  if (dataSetFieldVYN_ == nullptr || Trim(campoDataSet_).empty() || NestedParent() != nullptr) return;
  Vincula(*dataSetFieldVYN_);
  util::MsgInfo("A propriedade filter foi reescrita e não funciona. ver como fazer", 396, 860);
}

void TTB::Vincula(DataSet& pai) {
  if (NestedParent() == &pai && DataSetAninhado) return;
  Desvincula();
  BindNested(pai, campoDataSet_);
  DataSetAninhado = true;
  if (auto* tb = dynamic_cast<TTB*>(&pai)) tb->RegistraDataSet(this);
}

void TTB::Desvincula() {
  if (auto* pai = dynamic_cast<TTB*>(NestedParent())) pai->deRegistraDataSet(this);
  UnbindNested();
  DataSetAninhado = false;
}

void TTB::FiltraAninhada(std::string filter, bool on) {
  if (on) {
    SetFilter(filter);  // refused: the filter in force stays
    SetFiltered(true);
  } else {
    SetFiltered(false);
  }
  filter_ = std::move(filter);
  filtered_ = on;
}

}  // namespace vyn::data
