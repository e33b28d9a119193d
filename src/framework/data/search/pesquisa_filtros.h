#pragma once
// The conditions the invoice and supplier searches add to the generic
// search's statement. Every value (typed in a box or a code read from a
// lookup row) travels bound; the texts hold names of parameters only.
#include <optional>
#include <string>

#include "framework/data/connection/params.h"

namespace vyn::data {

// The invoice search's document boxes, as typed; a blank one adds nothing.
struct TFiltroDocumento {
  std::string modelo, serie, subSerie;
};
// "modelo = :nf_modelo and serie = :nf_serie and " (the present ones, in
// that order); empty when every box is blank.
std::string FiltroDocumentoNotaFiscal(const TFiltroDocumento& filtro, Params& params);

// The partner kinds of the supplier search ("tipo" of TFORNECE).
enum class TTipoParceiro { tpTodos, tpFornecedor, tpVendedor, tpTransportadora, tpFornecedorTransportadora };

// What restricts the suppliers listed: the kind, and the codes of the
// lookup rows chosen (nullopt: the box is blank).
struct TFiltroFornecedores {
  TTipoParceiro tipo = TTipoParceiro::tpTodos;
  std::optional<Value> produto;  // the product's "codigo"
  std::optional<Value> familia, grupo;
  std::optional<Value> grupoServico, subGrupoServico;
  std::optional<Value> tipoMe, formatoMe;
};
// The conditions after the search's comparison, each starting with
// " and ": the kind, then suppliers of the product or of the family (and
// group), of the service group (and subgroup), of the material type (and
// format). A group without its family, a subgroup without its group and a
// format without its type add nothing.
std::string FiltroFornecedores(const TFiltroFornecedores& filtro, Params& params);

}  // namespace vyn::data
