/*
 * Turns a bound SQL statement into a reply for the requester. ResponderLista passes the statement
 * to Montar, which queries, appends the display columns and calls the formatter once per row; the
 * finished table then goes as text through ResponderTabela and ResponderTexto. A single Linhas
 * serves the whole table, so the column positions found for the first row are reused by the later
 * ones. The SQL helpers join their arguments into the statement as they are, so these must be SQL
 * expressions, while request values travel as parameters.
 */
#include "handlers/monitoring/thread_mensagem_supervisor_lista.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/codepage.h"
#include "core/regional.h"
#include "handlers/shared/handler_table.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/linha_exibicao.h"
#include "messaging/dataset_transport.h"

namespace vyn::lista {
namespace {

constexpr const char* kCampos[] = {"CAMPO_01", "CAMPO_02", "CAMPO_03", "CAMPO_04"};
constexpr const char* kLinhas[] = {"LINHA_01", "LINHA_02", "LINHA_03", "LINHA_04"};

}  // namespace

MemTable Montar(data::Connection& con, std::string_view sql, const data::Params& params, const Exibicao& exibicao,
                const Formatador& formatar) {
  MemTable t = con.Query(sql, params);
  // Added at once: the rows grow once, not once per column.
  std::vector<Column> colunas;
  if (exibicao.campos)
    for (const char* campo : kCampos) colunas.push_back(ColumnOf({campo, TFieldType::ftInteger}));
  for (const char* linha : kLinhas) colunas.push_back(ColumnOf({linha, TFieldType::ftString, exibicao.largura}));
  t.AddColumns(std::move(colunas));
  // Linhas comes after AddColumns because the formatter finds the display columns by name and
  // Linha reads their width from the table.
  Linhas linhas(t);
  for (size_t r = 0; r < t.RowCount(); ++r) formatar(linhas, r);
  return t;
}

// Names are compared by address, not by text. With fields A, B, C the first row adds three entries
// and leaves proximo_ at 3; the second row finds A by the loop, which sets proximo_ to 1, and then
// B and C are hit at the first try.
size_t Linhas::Indice(const char* nome) {
  if (proximo_ < indices_.size() && indices_[proximo_].first == nome) return indices_[proximo_++].second;
  for (size_t k = 0; k < indices_.size(); ++k)
    if (indices_[k].first == nome) {
      proximo_ = k + 1;
      return indices_[k].second;
    }
  // Only the pointer is kept, so the name must outlive this object; a reused buffer would match
  // the wrong column.
  indices_.emplace_back(nome, t_.ColumnIndex(nome));
  proximo_ = indices_.size();
  return indices_.back().second;
}

void Linhas::Linha(size_t row, const char* coluna, std::string texto, size_t limite) {
  const size_t c = Indice(coluna);
  const int32_t largura = t_.Columns()[c].size;
  // The smaller limit wins: 490 on a column of 500 cuts at 490, the default SIZE_MAX cuts at 500.
  // A column without a positive size leaves the caller's limit alone, otherwise a size of 0 would
  // empty the text.
  if (largura > 0) limite = std::min(limite, static_cast<size_t>(largura));
  exibicao::CortarNoLugar(texto, limite);
  t_.Set(row, c, Value(std::move(texto)));
}

// The display-line rules are the production handlers' own.
std::string Cortar(std::string_view texto, size_t n) { return exibicao::Cortar(texto, n); }

std::string Data(const Value& v, std::string_view formato) { return exibicao::Data(v, formato); }

std::string Numero(const Value& v) { return exibicao::Numero(v); }

std::string Texto(const Value& v) { return exibicao::Texto(v); }

std::string Inteiro(const Value& v) {
  if (const auto* texto = std::get_if<std::string>(&v.Raw())) {
    const std::optional<int64_t> n = TryStrToInt64(*texto);
    return n ? std::to_string(*n) : *texto;
  }
  return std::to_string(v.AsInteger());
}

std::string Top(const data::SqlDialect& d, int linhas) { return d.Top(std::max(linhas, 0)); }

std::string Limit(const data::SqlDialect& d, int linhas) { return d.Limit(std::max(linhas, 0)); }

// Both codes are column expressions of the outer statement, such as "A.COD_OS", and must not use
// the alias T1, which is taken here. The ordering with the limit of 1 keeps the result to the
// single row that a value in a select list may have.
std::string PrimeiraTarefa(const data::SqlDialect& d, std::string_view codOs, std::string_view codOsAux) {
  return "(select " + d.Top(1) + d.Concat({"cast(T1.SEQUENCIA as varchar(10))", "' - '", "T1.NOME_MAQUINA"}) +
         " from TLISTA_TAREFA T1 where T1.COD_OS = " + std::string(codOs) +
         " and T1.COD_OS_AUX = " + std::string(codOsAux) + " order by " + d.SortAscending("T1.SEQUENCIA") + d.Limit(1) +
         ")";
}

TDateTime Dia1000() { return EncodeDate(1902, 9, 28); }

TDateTime Agora() { return ThreadMensagemCompartilhado::Agora(); }

// Without a group by, each aggregate gives exactly one row even when nothing matches; the count is
// then 0 and both sums are NULL.
std::string Agregado(std::string_view grupo, std::string_view contar, std::string_view horas,
                     std::string_view restantes, std::string_view deOnde) {
  const std::string g(grupo);
  return "(select cast(count(" + std::string(contar) + ") as integer) as " + g + "_QTDE, sum(" + std::string(horas) +
         ") as " + g + "_TOTAL_HORAS, sum(" + std::string(restantes) + ") as " + g + "_TOTAL_HORAS_REST " +
         std::string(deOnde) + ")";
}

// Two aggregates a and b give "select * from a G1, b G2". The comma is a cross join, which stays
// at one row because every aggregate has one; their `grupo` prefixes must differ to keep the
// column names apart.
std::string LinhaDeAgregados(const std::vector<std::string>& agregados) {
  std::string sql = "select *";
  for (size_t k = 0; k < agregados.size(); ++k)
    sql += (k ? ", " : " from ") + agregados[k] + " G" + std::to_string(k + 1);
  return sql;
}

}  // namespace vyn::lista

namespace vyn {

void ThreadMensagemLista::ResponderTexto(const std::string& texto, const std::string& p1, const std::string& p2,
                                         const std::string& p3) {
  // Acao is read when the reply is sent, so a method that changes it earlier also changes the name
  // of the answer.
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", p1, p2, p3, texto);
}

void ThreadMensagemLista::ResponderTabela(const MemTable& tabela, const std::string& p1, const std::string& p2,
                                          const std::string& p3) {
  ResponderTexto(VYNFDTransport::ConvertToString(tabela), p1, p2, p3);
}

void ThreadMensagemLista::ResponderLista(std::string_view sql, const data::Params& params,
                                         const lista::Exibicao& exibicao, const lista::Formatador& formatar,
                                         const std::string& p1, const std::string& p2, const std::string& p3) {
  ResponderTabela(lista::Montar(FConnection, sql, params, exibicao, formatar), p1, p2, p3);
}

}  // namespace vyn
