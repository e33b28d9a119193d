/*
 * Writes SQL conditions for the two searches and binds their values into the caller's Params along
 * the way. Igual does both halves at once, so a condition and its parameter cannot drift apart.
 * The parameter names are fixed, so a second call on the same Params replaces the values of the
 * first. The document filter ends with " and " to stand before other conditions, while the
 * supplier filter begins with it to follow them.
 */
#include "framework/data/search/pesquisa_filtros.h"

#include "core/regional.h"

namespace vyn::data {
namespace {

// " and " + coluna + " = :" + parametro, the value bound.
std::string Igual(const std::string& coluna, const std::string& parametro, const Value& valor, Params& params) {
  params.Set(parametro, valor);
  return coluna + " = :" + parametro;
}

// A null tipo counts as 0, so such rows appear among the suppliers.
std::string Tipo(TTipoParceiro tipo) {
  switch (tipo) {
    case TTipoParceiro::tpVendedor: return " and ((tipo = 2) or (tipo = 3))";
    case TTipoParceiro::tpTransportadora: return " and (tipo = 1) ";
    case TTipoParceiro::tpFornecedor: return " and ((tipo = 0) or (tipo is null)) ";
    case TTipoParceiro::tpFornecedorTransportadora: return " and ((tipo = 1) or (tipo = 0) or (tipo is null)) ";
    case TTipoParceiro::tpTodos: break;
  }
  return {};
}

}  // namespace

std::string FiltroDocumentoNotaFiscal(const TFiltroDocumento& f, Params& params) {
  std::string filtro;
  for (const auto& [valor, coluna] : {std::pair{&f.modelo, "modelo"}, std::pair{&f.serie, "serie"},
                                      std::pair{&f.subSerie, "sub_serie"}}) {
    if (Trim(*valor).empty()) continue;
    // Trim serves the blank test alone: the value is bound as typed, outer spaces included.
    filtro += (filtro.empty() ? "" : " and ") + Igual(coluna, std::string("nf_") + coluna, Value(*valor), params);
  }
  return filtro.empty() ? filtro : filtro + " and ";
}

std::string FiltroFornecedores(const TFiltroFornecedores& f, Params& params) {
  std::string filtro = Tipo(f.tipo);
  // A product and a family together list the suppliers of either.
  if (f.produto)
    filtro += " and (codigo in(select cod_fornecedor from tfornece_materiais where cod_empresa = tfornece.cod_empresa" +
              std::string(" and ") + Igual("cod_produto", "forn_produto", *f.produto, params) + ")" +
              (f.familia ? "" : ")");
  if (f.familia) {
    // With a product, its condition has left a parenthesis open, giving " and (codigo in(...) or
    // codigo in(...))". Without that group the "or" would let rows escape the conditions around
    // it.
    filtro += std::string(f.produto ? " or " : " and ") +
              "codigo in(select cod_fornecedor from tfornece_familia_grp where cod_empresa = tfornece.cod_empresa" +
              " and " + Igual("cod_familia", "forn_familia", *f.familia, params);
    // Inside the subquery, so family and group must match on the same row.
    if (f.grupo) filtro += " and " + Igual("cod_familia_grp", "forn_grupo", *f.grupo, params);
    // The second parenthesis closes the group opened by the product condition.
    filtro += f.produto ? "))" : ")";
  }
  if (f.grupoServico) {
    filtro += " and codigo in(select cod_fornecedor from tfornece_serv_te where tfornece_serv_te.cod_empresa = "
              "tfornece.cod_empresa and " +
              Igual("tfornece_serv_te.cod_grupo_serv_ter", "forn_grupo_serv", *f.grupoServico, params);
    // The subgroup, too, must be on the row that holds the group.
    if (f.subGrupoServico)
      filtro += " and " + Igual("tfornece_serv_te.cod_sub_grupo_serv_ter", "forn_sub_grupo_serv", *f.subGrupoServico, params);
    filtro += ")";
  }
  if (f.tipoMe) {
    filtro += " and codigo in(select cod_fornecedor from tfornece_me where tfornece_me.cod_empresa = "
              "tfornece.cod_empresa and " +
              Igual("tfornece_me.cod_produto", "forn_tipo_me", *f.tipoMe, params);
    if (f.formatoMe) filtro += " and " + Igual("tfornece_me.cod_tipo_me", "forn_formato_me", *f.formatoMe, params);
    filtro += ")";
  }
  return filtro;
}

}  // namespace vyn::data
