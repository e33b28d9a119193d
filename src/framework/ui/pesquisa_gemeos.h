#pragma once
// What the twins of the generic search window (invoice, supplier) take
// from a search component, and how one is shown for it. GUI thread only.
#include <optional>
#include <string>

#include "framework/ui/pesquisa.h"

namespace vyn::ui {

class TFMPesquisa;

// The company code: "codigo" of the component's open company table;
// nullopt (and a log line) without one.
std::optional<int> EmpresaDoComponente(const TPesquisa& componente);
// The component's connection, else the default one.
data::TJUVConnection* ConexaoDoComponente(const TPesquisa& componente);

// Puts the component's choices on `f` (table, definition name, company,
// bring filtered, the extra buttons' captions and handlers, a result table
// with xFiltro2), shows it modally and answers the chosen record's key
// values joined by ";" ("" when nothing was chosen).
std::string MostraGemeo(TPesquisa& componente, TFMPesquisa& f, int empresa, const std::string& tabela);

}  // namespace vyn::ui
