// The sub-order checks of a scheduling run: dependencies on other
// sub-orders and materials still to arrive, each computed once per
// sub-order and run.
#include "core/text_utils.h"
#include "dbthreads/db_thread_ddo.h"
#include "dbthreads/kpi_rotinas.h"

namespace vyn::dbthreads {
namespace {

constexpr const char* kPredecessoras = "Aguardando finalização da(s) OS(s) predecessora(s): ";

// Empty entries are skipped and get no separator, so callers can pass the text of a finished
// predecessor as it is: {"", "B"} gives "B" and {"A", "", "C"} gives "A, C".
std::string Juntar(const std::vector<std::string>& partes) {
  std::string r;
  for (const std::string& p : partes) {
    if (p.empty()) continue;
    r += (r.empty() ? "" : ", ") + p;
  }
  return r;
}

// Answers from the cache, computing and keeping the answer first when the
// sub-order is not there yet.
template <class F>
void Consultar(CacheVerificacao& cache, int empresa, int os, int osAux, bool& pendente, std::string& texto,
               F calcular) {
  // The key holds only company, order and sub-order. The predecessors, the refusal switch and the
  // kind of check are not part of it, so each kind needs a cache of its own, and within one cache
  // the first answer for a sub-order stands even if later calls pass other arguments.
  const ChaveSubOrdem chave{empresa, os, osAux};
  auto it = cache.find(chave);
  if (it == cache.end()) {
    // An exception from calcular leaves before emplace: nothing is kept, the outputs stay as they
    // were and the next call computes again. The text is cut before it is stored, so the first
    // call and later hits return the same text.
    ResultadoVerificacao r = calcular();
    r.texto = CortarTexto(r.texto);
    it = cache.emplace(chave, std::move(r)).first;
  }
  pendente = it->second.pendente;
  texto = it->second.texto;
}

}  // namespace

// A sub-order is open while at least one of its TPRO_PRO rows has FINALIZADO null or 0; one
// without any process rows therefore counts as finished. texto carries the full sub-order code
// only when the result is false, and is empty otherwise.
bool DBThreadDdo::SubOrdemFinalizada(int empresa, int os, int osAux, std::string& texto) {
  texto.clear();
  data::Connection& c = SQLConnection();
  const bool aberta = c.QueryValue("select count(*) from TPRO_PRO where COD_EMPRESA = :E and COD_OS = :OS and "
                                   "COD_OS_AUX = :X and coalesce(FINALIZADO, 0) = 0",
                                   {{"E", empresa}, {"OS", os}, {"X", osAux}})
                          .AsInteger(0) > 0;
  if (!aberta) return true;
  texto = c.QueryValue("select COD_OS_COMPLETO from TOS_AUX where COD_EMPRESA = :E and COD_OS = :OS and CODIGO = :X",
                       {{"E", empresa}, {"OS", os}, {"X", osAux}})
              .AsString();
  return false;
}

void DBThreadDdo::VerificarPredecessoras(int empresa, int os, int osAux, int pred1, int pred2, CacheVerificacao& cache,
                                         bool& pendente, std::string& texto) {
  Consultar(cache, empresa, os, osAux, pendente, texto, [&] {
    data::Connection& c = SQLConnection();
    std::string t1, t2;
    // A predecessor code of 0 means none and counts as finished without a query. Both results are
    // taken before deciding, so the text can name both open predecessors instead of only the
    // first.
    const bool f1 = pred1 == 0 || SubOrdemFinalizada(empresa, os, pred1, t1);
    const bool f2 = pred2 == 0 || SubOrdemFinalizada(empresa, os, pred2, t2);
    // Registration covers finished predecessors too. It sits inside the computation, so a cache
    // hit does not register again.
    for (int p : {pred1, pred2})
      if (p > 0) RegistrarPredecessoraListaTarefa(c, empresa, os, osAux, p);
    if (!f1 || !f2) return ResultadoVerificacao{true, kPredecessoras + Juntar({t1, t2})};
    // Child sub-orders are looked at only once both predecessors are finished. The last condition
    // leaves out a sub-order recorded as its own parent, which would otherwise wait for itself.
    const MemTable filhos = c.Query(
        "select CODIGO from TOS_AUX where COD_EMPRESA = :E and COD_OS = :OS and OS_PAI = :X and CODIGO <> :X",
        {{"E", empresa}, {"OS", os}, {"X", osAux}});
    for (size_t k = 0; k < filhos.RowCount(); ++k) {
      const int filho = static_cast<int>(filhos.Get(k, "CODIGO").AsInteger());
      // The child is registered before its state is known, and the first open one ends the search,
      // so the text names a single child.
      RegistrarPredecessoraListaTarefa(c, empresa, os, osAux, filho);
      std::string t;
      if (!SubOrdemFinalizada(empresa, os, filho, t))
        return ResultadoVerificacao{true, "Aguardando finalização da OS filho: " + t};
    }
    return ResultadoVerificacao{};
  });
}

void DBThreadDdo::VerificarPredecessorasFactory(int empresa, int os, int osAux, const std::string& predecessoras,
                                                CacheVerificacao& cache, bool& pendente, std::string& texto) {
  Consultar(cache, empresa, os, osAux, pendente, texto, [&] {
    data::Connection& c = SQLConnection();
    std::vector<std::string> abertas;
    // The text lists task indexes, not sub-order codes, so each one is translated within the same
    // order first. The loop does not stop at an open predecessor: all of them are registered and
    // all open ones are named.
    for (int indice : TextoParaListaInteiros(predecessoras)) {
      const int pred = GetCodOSAuxPorTaskIndex(c, empresa, os, indice);
      RegistrarPredecessoraListaTarefa(c, empresa, os, osAux, pred);
      std::string t;
      if (!SubOrdemFinalizada(empresa, os, pred, t)) abertas.push_back(t);
    }
    // The decision rests on the number of open predecessors, not on the joined text, so one whose
    // code reads as empty still makes the sub-order pending.
    if (abertas.empty()) return ResultadoVerificacao{};
    return ResultadoVerificacao{true, kPredecessoras + Juntar(abertas)};
  });
}

namespace {

// The material lines of the current generation still awaited.
std::string SqlMateriaisJUV5(const data::SqlDialect& d, bool fabrica, bool ignorarRecusados) {
  // Both sides of the comparison are rounded to the company's number of decimals, or to 0 when
  // none is configured. With 2 decimals, 10.004 needed against 10.00 reserved compares as 10.00 >
  // 10.00, and the line is not awaited.
  const auto arred = [](const std::string& e) {
    return "round(cast(coalesce(" + e + ", 0) as numeric(18, 6)), coalesce(CFG.PRECISAO_DECI_QTDE, 0))";
  };
  // A line without a matching deposit has a null PROPRIEDADE, falls into the else branch and is
  // measured by its reserved quantity.
  const std::string coberto = fabrica ? arred("L.QTDE_RESERVADA")
                                      : "case when DP.PROPRIEDADE = 2 then " + arred("L.QTDE_UTILIZADA") + " else " +
                                            arred("L.QTDE_RESERVADA") + " end";
  // Both halves of the union extend this text with further "and" conditions, so it must end inside
  // the where clause. The left joins keep lines that have no purchase request; the coalesce turns
  // their null status into '', so leaving out refused requests does not drop them.
  const std::string base =
      "select " + d.Concat({"L.COD_INTERNO", "' - '", "L.PRODUTO"}) +
      " as DESCRICAO from TLIS_MAT L left join TCFG_SER CFG on CFG.COD_EMPRESA = L.COD_EMPRESA left join TDEPOSITO DP "
      "on DP.COD_EMPRESA = L.COD_EMPRESA and DP.CODIGO = L.COD_DEPOSITO left join TSOL_MAX_OS SO on SO.GUID_LM = "
      "L.GUID_LINHA left join TSOL_MAX SM on SM.GUID_LINHA = SO.GUID_PAI where L.COD_EMPRESA = :E and L.COD_OS = :OS "
      "and L.COD_OS_AUX = :X and coalesce(L.AGUARDAR_REC_PROD, 0) = 1" +
      std::string(ignorarRecusados ? " and coalesce(upper(ltrim(rtrim(SM.SITUACAO))), '') <> 'RECUSADO'" : "");
  // The two halves split the lines by TIPO_CONTROLE, null counting as not 3. Type 3 compares the
  // format total with the sum delivered in TORD_AUX_OS; with no deliveries the sum is null and
  // becomes 0, so a total of 5 is still awaited.
  return "select distinct DESCRICAO from (" + base + " and coalesce(L.TIPO_CONTROLE, 0) <> 3 and " +
         arred("L.QTDE") + " > " + coberto + " union " + base +
         " and L.TIPO_CONTROLE = 3 and coalesce(L.QTDE_FORMATO_TOTAL, 0) > coalesce((select "
         "sum(E.QTDE_ENTREGUE_NO_FORMATO) from TORD_AUX_OS E where E.COD_EMPRESA = L.COD_EMPRESA and E.GUID_LM = "
         "L.GUID_LINHA), 0)) Z order by DESCRICAO";
}

// The material lines of the older generation not yet delivered.
std::string SqlMateriaisJUV4(const data::SqlDialect& d, bool ignorarRecusados) {
  // These six columns together identify a material within the sub-order; the request row S and its
  // item row X must both match the line M on all of them.
  std::string chaves;
  for (const char* k : {"COD_TP_MATERIAL", "COD_FORMATO_ME", "D1", "D2", "D3", "D4"})
    chaves += std::string(" and S.") + k + " = M." + k;
  std::string chavesAux = chaves;
  // Only the left side changes alias: " and S.D1 = M.D1" becomes " and X.D1 = M.D1". Each
  // replacement removes one " S.", so the loop ends when none is left.
  for (size_t k; (k = chavesAux.find(" S.")) != std::string::npos;) chavesAux.replace(k, 3, " X.");
  // The inner joins list only lines that have a request with a matching item; distinct folds
  // several requests for the same material into one description.
  return "select distinct " + d.Concat({"M.DESCRICAO_TP_MATERIAL", "' - '", "M.DESCRICAO_FORMATO_ME"}) +
         " as DESCRICAO from TLIS_MAT_ME M join TSOL_MAX_ME_OS S on S.COD_EMPRESA = M.COD_EMPRESA and S.COD_OS = "
         "M.COD_OS and S.COD_OS_AUX = M.COD_OS_AUX" +
         chaves + " join TSOL_AUX_ME X on X.COD_EMPRESA = S.COD_EMPRESA and X.COD_SOLICITACAO = S.COD_SOLICITACAO" +
         chavesAux +
         " where M.COD_EMPRESA = :E and M.COD_OS = :OS and M.COD_OS_AUX = :X and M.DT_ENTREGUE is null" +
         (ignorarRecusados ? " and coalesce(upper(ltrim(rtrim(X.SITUACAO))), '') <> 'RECUSADO'" : "") +
         " order by DESCRICAO";
}

}  // namespace

void DBThreadDdo::VerificarMaterialPendente(int empresa, int os, int osAux, bool ignorarRecusados,
                                            CacheVerificacao& cache, bool& pendente, std::string& texto) {
  Consultar(cache, empresa, os, osAux, pendente, texto, [&] {
    data::Connection& c = SQLConnection();
    // IsFactory only matters to the newer query. Both queries return a single DESCRICAO column,
    // already distinct and sorted, so the code below treats them alike.
    const std::string sql = TipoSistema() == ETipoSistema::tsJUV4
                                ? SqlMateriaisJUV4(c.Dialect(), ignorarRecusados)
                                : SqlMateriaisJUV5(c.Dialect(), IsFactory(), ignorarRecusados);
    const MemTable t = c.Query(sql, {{"E", empresa}, {"OS", os}, {"X", osAux}});
    std::vector<std::string> descricoes;
    for (size_t k = 0; k < t.RowCount(); ++k) descricoes.push_back(t.Get(k, "DESCRICAO").AsString());
    const std::string lista = Juntar(descricoes);
    if (lista.empty()) return ResultadoVerificacao{};
    return ResultadoVerificacao{true, "Aguardando recebimento de material(is): " + lista};
  });
}

}  // namespace vyn::dbthreads
