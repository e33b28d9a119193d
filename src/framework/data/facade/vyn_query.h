#pragma once
// The framework's query: a statement with named parameters on a framework
// connection that writes an audit line to TLOG_SISTEMA whenever a statement
// deleting from TSOL_MAX_OS is set as its command text and again before it
// runs. A failed audit line stops the statement.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/mem_table.h"
#include "framework/data/connection/params.h"

namespace vyn::data {

class TJUVConnection;

class VYNQuery {
 public:
  explicit VYNQuery(TJUVConnection* connection = nullptr, std::string name = {});

  TJUVConnection* Connection() const { return connection_; }
  void SetConnection(TJUVConnection* connection) { connection_ = connection; }
  // The component name, as the audit line shows it.
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }

  // Audits an auditable text, then keeps it and makes it the SQL.
  void SetCommandText(std::string text);
  const std::string& CommandText() const { return commandText_; }
  // The statement itself, without the command-text audit.
  void SetSQL(std::string sql) { sql_ = std::move(sql); }
  const std::string& SQL() const { return sql_; }

  Params& Parameters() { return params_; }
  const Params& Parameters() const { return params_; }
  VYNQuery& ParamByName(std::string name, Value value) {
    params_.Set(std::move(name), std::move(value));
    return *this;
  }

  // Table names a caller keeps with the statement; nothing here reads them.
  std::vector<std::string> Tabelas;
  // Runs before the audit of each execution.
  std::function<void(VYNQuery&)> BeforeExecute;

  // Runs the statement and gives its first result, retyped by the
  // connection's map rules; also kept in Result().
  const MemTable& Open();
  // Runs the statement; the rows it affected.
  int64_t ExecSQL();
  int64_t RowsAffected() const { return rowsAffected_; }
  const MemTable& Result() const { return result_; }
  void Close() { result_.Clear(); }

  // Whether the statement deletes from TSOL_MAX_OS (a substring test).
  static bool Auditavel(std::string_view sql);
  // The before-execute audit line of this query as it stands.
  std::string TextoAuditoria() const;

 private:
  TJUVConnection& Conn() const;
  void AntesDeExecutar();

  TJUVConnection* connection_;
  std::string name_;
  std::string commandText_;
  std::string sql_;
  Params params_;
  MemTable result_;
  int64_t rowsAffected_ = -1;
};

}  // namespace vyn::data
