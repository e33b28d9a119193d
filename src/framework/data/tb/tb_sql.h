#pragma once
// The dataset wrapper's statement builder: the SELECT (or UPDATE, DELETE)
// of a dictionary table from the wrapper's properties, with its conditions,
// the master link's bound parameters and the ordering.
//
// Names from the dictionary and in the table name, the index, the master
// fields are written as they are when plain and quoted by the dialect
// otherwise. Filter, the second and the one-open condition are the
// caller's SQL (never text a user typed); each goes in parentheses.
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/connection/params.h"
#include "framework/data/connection/sql_dialect.h"
#include "framework/util/tipo_banco.h"

namespace vyn::data {

enum class TTipoSql { TSInsert, TSUpdate, TSSql, TSDelete };

// A failure of the builder: "Erro ao Montar SQL Table. Erro: " + reason.
class ErroMontaSQL : public std::runtime_error {
 public:
  explicit ErroMontaSQL(const std::string& motivo);
};

// What the builder reads of a table.
struct TTBSqlEntrada {
  TTipoSql tipo = TTipoSql::TSSql;
  std::string tableName;
  std::string camposSlq;           // "" or "*": every column
  std::string camposSQLIgnorados;  // ","-list
  std::string filter;
  bool filtered = false;
  std::string filtro2;  // with filtered only
  Params filtro2Params;
  std::string filtro3;  // the one-open condition, always
  Params filtro3Params;
  std::string indexFieldNames;  // ";"-list, each name optionally " ASC"/" DESC"
  const DataSet* mestre = nullptr;
  std::string masterFields;  // ";"-list of the master's fields
  bool agruparEmpresa = false;
  std::array<int, 15> empresaAgrupar{};  // the first 0 becomes 1
  const TSTabela* tabela = nullptr;      // the dictionary entry, when there is one
  Params anteriores;                     // master parameters of the last build
};

struct TTBSql {
  std::string commandText;  // the statement
  std::string sql;          // as the query runs it (row limit for the database kind)
  Params params;
  std::vector<std::string> camposSelect;  // upper-case names of the SELECT list, once each
};

// The table name without a ".DB" ending (any letter case).
std::string TabelaSemDB(std::string_view tableName);

// The SELECT field list ("*" when blank); fills `select`.
std::string MontaCamposSelect(const TTBSqlEntrada& entrada, const SqlDialect& dialect,
                              std::vector<std::string>& select);

// Throws ErroMontaSQL.
TTBSql MontaSQLTabela(TTBSqlEntrada& entrada, util::TTipoBanco tipoBanco, const SqlDialect& dialect);

// The most names a master link takes.
constexpr size_t kMaxCamposRelacionamento = 15;

}  // namespace vyn::data
