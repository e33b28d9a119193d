/*
 * Runs a statement with named parameters over the connection's link and keeps the outcome for
 * later reading. Open and ExecSQL share one sequence: check the connection, run the BeforeExecute
 * hook, write the audit line if the text calls for it, then execute. The audit comes before the
 * statement, so an error in it keeps the statement from running.
 */
#include "framework/data/facade/vyn_query.h"

#include <set>

#include "core/regional.h"
#include "framework/data/connection/connection_params.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/connection/named_params.h"
#include "framework/data/facade/tini_rotinas.h"

namespace vyn::data {

VYNQuery::VYNQuery(TJUVConnection* connection, std::string name)
    : connection_(connection), name_(std::move(name)) {}

bool VYNQuery::Auditavel(std::string_view sql) {
  const std::string upper = UpperCase(sql);
  return upper.find("DELETE") != std::string::npos && upper.find("TSOL_MAX_OS") != std::string::npos;
}

TJUVConnection& VYNQuery::Conn() const {
  if (!connection_) throw DatabaseError("the query " + name_ + " has no connection");
  return *connection_;
}

void VYNQuery::SetCommandText(std::string text) {
  // Audited before anything is stored: if the audit throws, the previous text and SQL remain.
  if (Auditavel(text)) GravaLogSistema(&Conn(), "Query SetCommandText : " + text);
  commandText_ = std::move(text);
  sql_ = commandText_;
}

std::string VYNQuery::TextoAuditoria() const {
  std::string texto = sql_;
  // The query's parameters: each name once, in the order the text has them.
  const ParsedStatement parsed = ParseNamedParams(sql_);
  std::set<std::string> vistos;
  bool primeiro = true;
  for (const std::string& nome : parsed.names) {
    // Names are compared without case, so :os and :OS give one entry, spelled as first met.
    if (!vistos.insert(UpperCase(nome)).second) continue;
    if (primeiro) texto += " / Parametros: ";
    primeiro = false;
    const Params::Entry* entry = params_.Find(nome);
    // An unset or NULL parameter shows its name with nothing after the "=".
    texto += " " + nome + " = " + (entry && !entry->value.IsNull() ? entry->value.AsString() : std::string());
  }
  return "Query (" + name_ + ") BeforeExec : " + texto;
}

void VYNQuery::AntesDeExecutar() {
  // The hook may change the SQL or parameters; running it first makes the audit describe what is
  // executed.
  if (BeforeExecute) BeforeExecute(*this);
  if (Auditavel(sql_)) GravaLogSistema(&Conn(), TextoAuditoria());
}

const MemTable& VYNQuery::Open() {
  TJUVConnection& conn = Conn();
  AntesDeExecutar();
  result_ = conn.Link().Query(sql_, params_);
  conn.AplicaMapeamento(result_);
  rowsAffected_ = static_cast<int64_t>(result_.RowCount());
  return result_;
}

int64_t VYNQuery::ExecSQL() {
  TJUVConnection& conn = Conn();
  AntesDeExecutar();
  rowsAffected_ = conn.Link().Execute(sql_, params_);
  return rowsAffected_;
}

}  // namespace vyn::data
