#pragma once
// Texts and records of the wrapper's lookups, posts, deletes and change
// history that do not need a table object: the statements as each dialect
// takes them, so they can be checked without a database.
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/connection/sql_dialect.h"

namespace vyn::data {

// How Apaga asks before deleting.
enum class TTipoMensagem { tmsgConfirmacao, tmsgConfirmacao2, tmsgInfo };

// One lookup statement of a table: a lookup table and a condition, shared
// by every descriptive field they fill.
struct TLookupTabela {
  std::string XLookup_arquivo;
  std::string XWhere;           // TABLE.COLUMN = :FIELD, joined by " and "
  std::string XCamposRetorno;   // ";"-list of TABLE.COLUMN
  std::string XCamposPreencher; // ";"-list of this table's fields, same order
  std::string XRetorno;
  std::vector<std::string> parametros;  // the fields named in XWhere, in order
  // Made once the registrations are done: the statement, the return
  // columns (without the table) and the fields they fill.
  std::string xsql;
  std::vector<std::string> colunas, alvos;
};

// "select A.X,A.Y from  A where ..." (read committed: the copies are stored,
// so no dirty read). Throws std::invalid_argument for a name that is not a
// plain SQL name.
std::string SqlLookup(const TLookupTabela& lookup, const SqlDialect& dialect);

// The history insert, binary columns written from text by the dialect.
std::string SqlHistorico(const SqlDialect& dialect);
// The operation-log row: CODIGO the next after the maximum (0 for the
// first), other writers of the log held off until the transaction ends
// (on PostgreSQL by the lock statement, which is empty on SQL Server).
std::string SqlTravaLogVyn(const SqlDialect& dialect);
std::string SqlLogVyn(const SqlDialect& dialect);
inline constexpr const char* kSqlApagaHistorico =
    "delete from thistorico_alteracoes where tabela_link = :tabela_link and tabela_indice_primario "
    "=:tabela_indice_primario";

// The push of one copied value: "update T set N = :pValor where (P1 = :pK0) and ...".
std::string SqlPushLookup(std::string_view tabela, std::string_view campo, const std::vector<std::string>& camposPai,
                          const SqlDialect& dialect);

// The field of a numbered column ("auto" is known as "aut_"); nullptr
// without one.
Field* CampoNumerado(DataSet& tb, const std::string& coluna);

}  // namespace vyn::data
