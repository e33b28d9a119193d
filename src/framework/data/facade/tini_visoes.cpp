/*
 * Keeps a grid's saved views as rows of TINI, with the default told apart only by the suffix on
 * its SESSAO. Each function binds both forms of the key, plain and suffixed, through Chaves, then
 * goes through Consulta for reads or Executa for writes. Changing the default therefore means
 * rewriting SESSAO, not setting a flag. No transaction is opened here, so a caller that needs
 * several statements to stand or fall together has to open one.
 */
#include "framework/data/facade/tini_visoes.h"

#include "framework/data/facade/juv_connection.h"
#include "framework/data/dictionary/tini.h"
#include "framework/data/facade/vyn_query.h"

namespace vyn::data {
namespace {

// Both forms of the view's SESSAO.
constexpr const char* kDaVisao = "(SESSAO = :pSESSAO or SESSAO = :pPADRAO)";

// For sessao "GRID1" this binds pSESSAO "GRID1" and pPADRAO "GRID1PESQPADRAO".
Params Chaves(std::string_view sessao) {
  return {{"pSESSAO", std::string(sessao)}, {"pPADRAO", std::string(sessao) + kSufixoVisaoPadrao}};
}

Params Chaves(std::string_view sessao, std::string_view chave) {
  Params p = Chaves(sessao);
  p.Set("pCHAVE", std::string(chave));
  return p;
}

// The returned table lives inside q, so the caller must own the query and keep it while reading.
const MemTable& Consulta(VYNQuery& q, std::string sql, Params params) {
  q.SetSQL(std::move(sql));
  q.Parameters() = std::move(params);
  return q.Open();
}

int64_t Executa(TJUVConnection& conexao, std::string sql, Params params) {
  VYNQuery q(&conexao);
  q.SetSQL(std::move(sql));
  q.Parameters() = std::move(params);
  return q.ExecSQL();
}

}  // namespace

std::vector<TiniVisao> TiniVisoesListar(TJUVConnection& conexao, std::string_view sessao) {
  VYNQuery q(&conexao);
  const MemTable& t =
      Consulta(q, std::string("select CHAVE, SESSAO from TINI where ") + kDaVisao + " order by CHAVE", Chaves(sessao));
  std::vector<TiniVisao> visoes;
  for (size_t i = 0; i < t.RowCount(); ++i)
    visoes.push_back({t.Get(i, "CHAVE").AsString(), t.Get(i, "SESSAO").AsString() != sessao});
  return visoes;
}

std::optional<std::string> TiniVisaoLer(TJUVConnection& conexao, std::string_view sessao, std::string_view chave) {
  VYNQuery q(&conexao);
  // As bytes: another program's layout need not be text of the code page.
  const MemTable& t =
      Consulta(q, std::string("select VALOR from TINI where ") + kDaVisao + " and CHAVE = :pCHAVE", Chaves(sessao, chave));
  if (t.IsEmpty()) return std::nullopt;
  return TiniTexto(t.Get(0, "VALOR"));
}

void TiniVisaoGravar(TJUVConnection& conexao, std::string_view sessao, std::string_view chave,
                     std::string_view valor) {
  Params p = Chaves(sessao, chave);
  p.Set("pVALOR", TiniValor(valor));
  const std::string binario = conexao.Dialect().TextToBinary(":pVALOR");
  if (Executa(conexao,
              "update TINI set SESSAO = :pSESSAO, VALOR = " + binario + " where " + kDaVisao + " and CHAVE = :pCHAVE",
              p) > 0)
    return;
  // The insert has no pPADRAO placeholder, so it gets a fresh parameter set from TiniChave in
  // place of the one used by the update.
  Params novo = TiniChave(sessao, chave);
  novo.Set("pVALOR", TiniValor(valor));
  Executa(conexao, "insert into TINI (SESSAO, CHAVE, VALOR) values (:pSESSAO, :pCHAVE, " + binario + ")",
          std::move(novo));
}

bool TiniVisaoDefinirPadrao(TJUVConnection& conexao, std::string_view sessao, std::string_view chave) {
  // Unmarking has to come first: run second, it would also unmark the row just chosen. Its count
  // is ignored, as a view may have no default. When the second update finds no row, the view is
  // left without one.
  Executa(conexao, "update TINI set SESSAO = :pSESSAO where SESSAO = :pPADRAO", Chaves(sessao));
  return Executa(conexao, "update TINI set SESSAO = :pPADRAO where SESSAO = :pSESSAO and CHAVE = :pCHAVE",
                 Chaves(sessao, chave)) > 0;
}

bool TiniVisaoExcluir(TJUVConnection& conexao, std::string_view sessao, std::string_view chave) {
  return Executa(conexao, std::string("delete from TINI where ") + kDaVisao + " and CHAVE = :pCHAVE",
                 Chaves(sessao, chave)) > 0;
}

bool TiniVisaoExistePadrao(TJUVConnection& conexao, std::string_view sessao) {
  VYNQuery q(&conexao);
  Params p{{"pPADRAO", std::string(sessao) + kSufixoVisaoPadrao}};
  return !Consulta(q, "select CHAVE from TINI where SESSAO = :pPADRAO", std::move(p)).IsEmpty();
}

}  // namespace vyn::data
