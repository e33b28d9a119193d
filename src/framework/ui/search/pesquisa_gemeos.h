#pragma once
// What the search component's windows take from it (company, connection),
// and how a window of the generic search's kind (product, invoice,
// supplier) is shown for it. GUI thread only.
#include <optional>
#include <string>

#include "framework/ui/search/pesquisa.h"

namespace vyn::ui {

class TFMPesquisa;

// Where a component's window runs: the company code ("codigo" of the
// component's open company table) and the component's connection, else its
// result table's, else the default one.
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
// values joined by ";" ("" when nothing was chosen). `nomePesquisa`, when
// given, takes the place of the component's definition name.
std::string MostraGemeo(TPesquisa& componente, TFMPesquisa& f, int empresa, const std::string& tabela,
                        const std::optional<std::string>& nomePesquisa = std::nullopt);

}  // namespace vyn::ui
