#pragma once
// The advanced search's conditions, without Qt: a tree of AND/OR groups
// whose leaves compare one searchable field ("TABELA__CAMPO") with a value,
// the WHERE text built from it with every value bound, and the stored form
// (JSON behind a format marker).
//
// Values are compared as typed: "%", "_", "*", "__", "NULL" or ")" in a
// value never change the statement. A condition without a value is the
// comparison with NULL: on a text field the empty text and NULL alike.
#include <optional>
#include <string>
#include <vector>

#include "framework/data/connection/connection_params.h"
#include "framework/data/connection/params.h"

namespace vyn::ui {

// One searchable field as the dictionary describes it.
struct TInfoCampos {
  std::string Descricao;     // table description + ":" + field caption
  std::string Nome;          // table + "__" + field: column name and select alias
  std::string Tipo;          // "ftString", "ftInteger", ...
  std::string TipoControle;  // "CheckBox" and "Lista" change the editor
  std::string PropControle;  // CheckBox: checked;unchecked
};

enum class TCampoRetorno {
  crTodosCamposTodasTabelas,
  crCamposTabelaPrincipal,
  crTotalRegistroTodasTabelas,
  crTotalRegistroTabelaPrincipal
};

enum class TOperadorFiltro {
  foIgual,
  foDiferente,
  foMenor,
  foMenorIgual,
  foMaior,
  foMaiorIgual,
  foContem,
  foNaoContem,
  foComecaCom,
  foTerminaCom
};

// The operators in the order the editor lists them, with their captions.
struct TNomeOperador {
  TOperadorFiltro operador;
  const char* nome;     // stored name
  const char* legenda;  // shown
};
const std::vector<TNomeOperador>& OperadoresFiltro();

// A group (grupo set: `ou` joins its items by OR, else AND) or a condition.
struct TNoFiltro {
  bool grupo = false;
  bool ou = false;
  std::vector<TNoFiltro> itens;
  std::string campo;  // TInfoCampos::Nome
  TOperadorFiltro operador = TOperadorFiltro::foIgual;
  std::optional<std::string> valor;  // none: NULL

  static TNoFiltro Grupo(bool ou = false) {
    TNoFiltro g;
    g.grupo = true, g.ou = ou;
    return g;
  }
  static TNoFiltro Condicao(std::string campo, TOperadorFiltro operador, std::optional<std::string> valor) {
    TNoFiltro c;
    c.campo = std::move(campo), c.operador = operador, c.valor = std::move(valor);
    return c;
  }
  bool Vazio() const;  // no condition anywhere below
  bool operator==(const TNoFiltro&) const = default;
};

inline constexpr const char* kMarcaFiltro = "VYNFILTRO/1";

// The stored form: the marker, a line break, the tree as JSON.
std::string FiltroParaTexto(const TNoFiltro& raiz);
bool EhFiltroNosso(const std::string& texto);
// False (and `raiz` untouched) for a foreign or damaged text, `erro` telling why.
bool FiltroDeTexto(const std::string& texto, TNoFiltro& raiz, std::string* erro = nullptr);

struct TWhereFiltro {
  std::string texto;  // empty without conditions
  data::Params params;
};
// The conditions as SQL over "TABELA.CAMPO" references of the known fields.
// Text fields compare ignoring case and accents (SQL Server's collation;
// PostgreSQL folds both sides). Dates are typed mm/dd/yyyy and converted by
// the server. std::invalid_argument for a field not among `campos`, a
// number that is none, or an ordering comparison without a value.
TWhereFiltro MontaWhereFiltro(const TNoFiltro& raiz, const std::vector<TInfoCampos>& campos, data::DriverKind banco);

bool TipoTexto(const std::string& tipo);
bool TipoData(const std::string& tipo);

}  // namespace vyn::ui
