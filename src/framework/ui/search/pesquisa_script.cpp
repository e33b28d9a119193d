/*
 * Bridges the search component to scripts: Executa resolves the script's data sources into table
 * wrappers, runs the component and turns C++ exceptions into script errors.
 */
#include "framework/ui/search/pesquisa_script.h"

#include <QMetaEnum>

#include <exception>
#include <stdexcept>

#include "framework/data/tb/tb.h"
#include "framework/ui/screens/funcoes_script.h"
#include "framework/ui/screens/vyn_rtti_script.h"
#include "framework/ui/search/pesquisa_juv.h"

namespace vyn::ui {

// The property getter and setter cast between the two enums by number; comparing the last value
// catches an entry added or removed before it.
static_assert(TPesquisaScript::tpFornecedorTransportadora ==
              static_cast<int>(TTTelaPesquisa::tpFornecedorTransportadora));

namespace {

// The TTB behind a data source the script gave; null for none.
data::TTB* Tabela(TDataSource* fonte, const char* propriedade) {
  if (!fonte) return nullptr;
  auto* tb = dynamic_cast<data::TTB*>(fonte->Fonte()->DataSet);
  if (!tb) throw std::runtime_error(std::string(propriedade) + ": the data source has no table wrapper");
  return tb;
}

}  // namespace

TPesquisaScript::TPesquisaScript(std::unique_ptr<TPesquisaGeral> componente, QObject* dono)
    : QObject(dono), componente_(componente ? std::move(componente) : std::make_unique<TPesquisaJUV>()) {}

TPesquisaScript::~TPesquisaScript() = default;

QString TPesquisaScript::Executa() {
  try {
    // Resolved at each run, since the QPointers turn null when a data source is destroyed, and the
    // component then gets a null table, not a dangling one.
    componente_->_TBEmpresa = Tabela(tbEmpresa_, "_TBEmpresa");
    componente_->_TTBPesquisa = Tabela(ttbPesquisa_, "_TTBPesquisa");
    TPausaScript pausa;
    return QString::fromStdString(componente_->Executa());
  } catch (const std::exception& e) {
    LancaErroScript(this, QString::fromStdString(e.what()));
  }
  return {};
}

}  // namespace vyn::ui
