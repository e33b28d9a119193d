#pragma once
// What the supervisor and pool handlers share: each answers with lists built
// the same way (one bound statement read into a table, the display columns
// appended after the query's, filled row by row, the table's dataset text
// sent back to the requester), and the formats and SQL pieces of their rows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "core/dataset/mem_table.h"
#include "framework/data/connection/connection.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn::lista {

// The display columns a list carries after the query's own.
struct Exibicao {
  bool campos = false;    // CAMPO_01..CAMPO_04: integers, null unless set
  int32_t largura = 350;  // LINHA_01..LINHA_04: texts of this many characters
};

// A list's rows as its formatter reads and fills them. Each field is looked
// up by name once per list (names are the formatters' literals), not once
// per row.
class Linhas {
 public:
  explicit Linhas(MemTable& tabela) : t_(tabela) {}

  const Value& operator()(size_t row, const char* campo) { return t_.Get(row, Indice(campo)); }
  // Sets a display line cut to `limite` characters and never beyond its
  // column's width, so no peer receives a value longer than its column.
  // The text is cut in place and moved into the cell.
  void Linha(size_t row, const char* coluna, std::string texto, size_t limite = SIZE_MAX);
  void Definir(size_t row, const char* coluna, Value valor) { t_.Set(row, Indice(coluna), std::move(valor)); }

 private:
  size_t Indice(const char* nome);

  MemTable& t_;
  std::vector<std::pair<const char*, size_t>> indices_;
  size_t proximo_ = 0;  // every row asks in the same order: the next one is tried first
};

// Fills the display columns of one row.
using Formatador = std::function<void(Linhas&, size_t)>;

// Runs the statement, appends the display columns and has `formatar` fill
// every row in order (none when empty).
MemTable Montar(data::Connection& con, std::string_view sql, const data::Params& params, const Exibicao& exibicao,
                const Formatador& formatar);

// The first `n` characters of a UTF-8 text, never splitting one.
std::string Cortar(std::string_view texto, size_t n);
// A date field in the given format; NULL is the zero date (30/12/1899), a
// value no calendar shows is empty text.
std::string Data(const Value& v, std::string_view formato);
// A number field as "0.00" (decimal comma); NULL and what is no number are 0.
std::string Numero(const Value& v);
// A field as text; stored bytes are Windows-1252 text.
std::string Texto(const Value& v);
// A whole-number field as its number; a text that holds no integer is shown
// as stored.
std::string Inteiro(const Value& v);

// Row limits around the select list and after the ordering. A limit of 0
// or less gives no rows.
std::string Top(const data::SqlDialect& d, int linhas);
std::string Limit(const data::SqlDialect& d, int linhas);

// Sub-select of a sub-order's first task (lowest position) as "position -
// machine name", NULL without a task; the company is not compared.
std::string PrimeiraTarefa(const data::SqlDialect& d, std::string_view codOs, std::string_view codOsAux);

// Day 1000 of SQL Server's date scale (28/09/1902): a stored date above it
// is a real date, NULL read as that scale's day 0 is below it.
TDateTime Dia1000();

// The present moment of every list (tests fix it).
TDateTime Agora();

// One aggregate of a statistics row: `grupo` + "_QTDE" (count of `contar`,
// an integer on both engines), "_TOTAL_HORAS" and "_TOTAL_HORAS_REST" (sums
// of `horas` and `restantes`) over `deOnde` (from and where).
std::string Agregado(std::string_view grupo, std::string_view contar, std::string_view horas,
                     std::string_view restantes, std::string_view deOnde);
// The aggregates side by side in one row, in order.
std::string LinhaDeAgregados(const std::vector<std::string>& agregados);

}  // namespace vyn::lista

namespace vyn {

// A handler whose answers are lists: the reply goes to the requester with
// the request's Tipo and the current action followed by ".result".
class ThreadMensagemLista : public ThreadMensagemBase {
 protected:
  using ThreadMensagemBase::ThreadMensagemBase;

  void ResponderTabela(const MemTable& tabela, const std::string& p1 = {}, const std::string& p2 = {},
                       const std::string& p3 = {});
  void ResponderLista(std::string_view sql, const data::Params& params, const lista::Exibicao& exibicao,
                      const lista::Formatador& formatar, const std::string& p1 = {}, const std::string& p2 = {},
                      const std::string& p3 = {});
  // The text to the requester, as every list answer goes.
  void ResponderTexto(const std::string& texto, const std::string& p1, const std::string& p2, const std::string& p3);
};

}  // namespace vyn
