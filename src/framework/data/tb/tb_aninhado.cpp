// A table bound to a parent's dataset field ("cst_" + child table): it shows
// the child rows of the parent's current row, which the parent read with its
// own rows, and filters them on the client.
#include <algorithm>
#include <string>
#include <utility>

#include "core/regional.h"
#include "framework/data/tb/tb.h"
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

void TTB::SetDataSetFieldVYN(DataSet* parent) {
  if (parent == dataSetFieldVYN_) return;
  if (dataSetFieldVYN_ && NestedParent() == dataSetFieldVYN_) Desvincula();
  if (auto* antigo = dynamic_cast<TTB*>(dataSetFieldVYN_))
    antigo->filhosVYN_.erase(std::remove(antigo->filhosVYN_.begin(), antigo->filhosVYN_.end(), this),
                             antigo->filhosVYN_.end());
  dataSetFieldVYN_ = parent;
  if (auto* novo = dynamic_cast<TTB*>(parent)) novo->filhosVYN_.push_back(this);
}

// The parent going: the tables naming it forget it (their binding goes with
// the dataset's own).
void TTB::EsqueceFilhosVYN() {
  for (TTB* filho : filhosVYN_) {
    filho->dataSetFieldVYN_ = nullptr;
    filho->DataSetAninhado = false;
  }
  filhosVYN_.clear();
  SetDataSetFieldVYN(nullptr);
}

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
  auto* tb = dynamic_cast<TTB*>(&pai);
  if (tb) tb->RegistraDataSet(this);
  // The child rows carry their own children: a table bound here shows them.
  if (const TJUVConnection* conexao = connection_ ? connection_ : tb ? tb->connection_ : nullptr)
    CriaCamposFilhos(*this, TabelaSemDB(), *conexao);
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
