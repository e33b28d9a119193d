#pragma once
// What the twins of the generic search window (invoice, supplier) take
// from a search component, and how one is shown for it. GUI thread only.
#include <optional>
#include <string>

#include "framework/ui/pesquisa.h"

namespace vyn::ui {

class TFMPesquisa;

// Where a component's window runs: the company code ("codigo" of the
// component's open company table) and the component's connection, else the
// default one.
struct TContextoPesquisa {
  int empresa = 1;
  data::TJUVConnection* conexao = nullptr;
};
// nullopt (and a log line) without a company table or a connection.
std::optional<TContextoPesquisa> ContextoDoComponente(const TPesquisa& componente);
// The key values of `tabela`'s current record joined by ";" when the user
// confirmed one; "" otherwise.
std::string ChaveEscolhida(bool ok, const data::TTB& tabela);

// Puts the component's choices on `f` (table, definition name, company,
// bring filtered, the extra buttons' captions and handlers, a result table
// with xFiltro2), shows it modally and answers the chosen record's key
// values joined by ";" ("" when nothing was chosen).
std::string MostraGemeo(TPesquisa& componente, TFMPesquisa& f, int empresa, const std::string& tabela);

}  // namespace vyn::ui
