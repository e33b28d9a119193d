/*
 * Writes a dataset's pending changes to one table as bound insert, update and delete statements.
 * ApplyUpdates copies the change log and first tries the whole list under one savepoint; if a
 * record fails, that work is undone and the records go one at a time, a failing one passing
 * through Reconcilia. Both passes gather the ids of the records dealt with in enviados_. These are
 * merged into the dataset only after the commit, so a commit that throws merges nothing.
 */
#include "framework/data/tb/resolver.h"

#include <utility>

#include "framework/data/connection/transacao.h"

namespace vyn::data {

namespace {

const char* const kRegistroNaoEncontrado = "Record not found or changed by another user";
const char* const kVariosRegistros = "Too many records affected: the key does not locate one row";
const char* const kSemChave = "Unable to find record. No key specified";

// A null is bound together with the field type the caller gives; other values are set as they are.
void Vincula(Params& params, const std::string& name, const Value& value, FieldType type) {
  if (value.IsNull())
    params.SetNull(name, type);
  else
    params.Set(name, value);
}

// The data fields the sending writes, in column order.
std::vector<const Field*> CamposDeDados(const DataSet& dataSet) {
  std::vector<const Field*> campos;
  for (size_t i = 0; i < dataSet.FieldCount(); ++i) {
    const Field& f = dataSet.FieldAt(i);
    if (f.Kind() == FieldKind::fkData) campos.push_back(&f);
  }
  return campos;
}

}  // namespace

Resolver::Resolver(Connection& link, std::string table) : link_(link), table_(std::move(table)) {}

// A name given through SetColuna wins; otherwise the column name comes from the table at the
// field's index, not from the field's own name.
std::string Resolver::Coluna(const Field& field, const MemTable& table) const {
  if (const auto it = colunas_.find(field.Name()); it != colunas_.end()) return it->second;
  return table.Columns().at(field.ColumnIndex()).name;
}

// Locates a row by its key fields. With keys A = 5 and B null the result is " where A = :K0 and B
// is null", apart from how NomeSql writes the names.
std::string Resolver::Where(const DataSet& dataSet, const MemTable::Row& original, Params& params) const {
  const SqlDialect& d = link_.Dialect();
  std::string where;
  int n = 0;
  for (const Field* f : CamposDeDados(dataSet)) {
    if (!f->inKey) continue;
    const std::string coluna = NomeSql(d, Coluna(*f, dataSet.Table()));
    const Value& v = original.at(f->ColumnIndex());
    where += where.empty() ? " where " : " and ";
    // In SQL "= null" is never true, so a null key needs "is null" and takes no parameter number.
    if (v.IsNull()) {
      where += coluna + " is null";
      continue;
    }
    // The K prefix keeps these names apart from the V names MontaUpdate has already put into the
    // same params.
    const std::string p = "K" + std::to_string(n++);
    where += coluna + " = :" + p;
    params.Set(p, v);
  }
  // Throwing here keeps an update or delete from running without a condition and reaching the
  // whole table.
  if (where.empty()) throw DatabaseError(kSemChave);
  return where;
}

Resolver::Comando Resolver::MontaInsert(const DataSet& dataSet, const RowChange& change) const {
  const SqlDialect& d = link_.Dialect();
  Comando c;
  std::string colunas, valores;
  int n = 0;
  for (const Field* f : CamposDeDados(dataSet)) {
    const Value& v = change.current.at(f->ColumnIndex());
    // A null is left out of the column list, so the column takes its database default instead of
    // an explicit null.
    if (!f->inUpdate || v.IsNull()) continue;
    const std::string p = "V" + std::to_string(n++);
    colunas += (colunas.empty() ? "" : ", ") + NomeSql(d, Coluna(*f, dataSet.Table()));
    valores += (valores.empty() ? ":" : ", :") + p;
    c.params.Set(p, v);
  }
  const std::string tabela = NomeSql(d, table_);
  // With no value to write, the row is still inserted, made of defaults only.
  c.sql = colunas.empty() ? "insert into " + tabela + " default values"
                          : "insert into " + tabela + " (" + colunas + ") values (" + valores + ")";
  return c;
}

Resolver::Comando Resolver::MontaUpdate(const DataSet& dataSet, const RowChange& change) const {
  const SqlDialect& d = link_.Dialect();
  Comando c;
  std::string set;
  int n = 0;
  for (const Field* f : CamposDeDados(dataSet)) {
    const size_t col = f->ColumnIndex();
    // Only fields whose value differs from the original are set, so columns this user did not
    // touch are not overwritten.
    if (!f->inUpdate || change.original.at(col) == change.current.at(col)) continue;
    const std::string p = "V" + std::to_string(n++);
    set += (set.empty() ? "" : ", ") + NomeSql(d, Coluna(*f, dataSet.Table())) + " = :" + p;
    // Unlike in an insert, a null must be written here, or a field the user cleared would keep its
    // old value.
    Vincula(c.params, p, change.current[col], dataSet.Table().Columns()[col].type);
  }
  if (set.empty()) return c;  // modified back to what it was
  // The original values locate the row, so a changed key still finds it: from 5 to 7, V0 is 7 in
  // the SET and K0 is 5 in the WHERE.
  c.sql = "update " + NomeSql(d, table_) + " set " + set + Where(dataSet, change.original, c.params);
  return c;
}

Resolver::Comando Resolver::MontaDelete(const DataSet& dataSet, const RowChange& change) const {
  Comando c;
  c.sql = "delete from " + NomeSql(link_.Dialect(), table_) + Where(dataSet, change.original, c.params);
  return c;
}

Resolver::Comando Resolver::Monta(const DataSet& dataSet, const RowChange& change) const {
  switch (change.state) {
    case RowState::rsInserted: return MontaInsert(dataSet, change);
    case RowState::rsModified: return MontaUpdate(dataSet, change);
    case RowState::rsDeleted: return MontaDelete(dataSet, change);
    case RowState::rsUnchanged: break;
  }
  return {};
}

// A statement must touch exactly one row. The count is known only after it ran, so the caller's
// savepoint has to undo it when this throws.
void Resolver::Envia(const Comando& comando) {
  const int64_t linhas = link_.Execute(comando.sql, comando.params);
  if (linhas == 0) throw DatabaseError(kRegistroNaoEncontrado);
  if (linhas > 1) throw DatabaseError(kVariosRegistros);
}

int Resolver::ApplyUpdates(DataSet& dataSet) {
  // The list is a copy, because the handler, Revert and RefreshRow may change the dataset while
  // the loop below still runs over it.
  const std::vector<RowChange> changes = dataSet.Changes();
  if (changes.empty()) return 0;
  Transacao transacao(link_, Transacao::Modo::kJuntaSeAberta, Transacao::Inicio::kComLeitura);
  enviados_.clear();
  int erros = 0;
  if (!EnviaTodos(dataSet, changes)) {
    // The ids gathered before the failure belong to undone statements; left in, they would be
    // merged twice or without having been sent.
    enviados_.clear();
    for (const RowChange& change : changes)
      if (change.state != RowState::rsUnchanged) EnviaRegistro(dataSet, change, 0, erros);
  }
  transacao.Commit();
  for (const RowId id : enviados_) dataSet.MergeRecord(id);
  return erros;
}

// Every record under one savepoint; at the first failure that work is
// undone and false returned, and the records are sent one by one.
bool Resolver::EnviaTodos(DataSet& dataSet, const std::vector<RowChange>& changes) {
  Transacao bloco(link_, Transacao::Modo::kSavepointSeAberta);
  try {
    for (const RowChange& change : changes) {
      if (change.state == RowState::rsUnchanged) continue;
      // A missing key throws here too, inside the try, and so also leads to the record by record
      // pass.
      const Comando comando = Monta(dataSet, change);
      if (!comando.sql.empty()) Envia(comando);
      enviados_.push_back(change.id);
    }
  } catch (const DatabaseError& e) {
    if (Transacao::LevaOChamador(link_, e)) throw;  // its retry or undo is the caller's
    bloco.Desfaz();
    return false;
  }
  bloco.Commit();
  return true;
}

bool Resolver::EnviaRegistro(DataSet& dataSet, const RowChange& change, int tentativa, int& erros) {
  Comando comando;
  try {
    comando = Monta(dataSet, change);
  } catch (const DatabaseError& e) {
    Reconcilia(dataSet, change, {change.id, change.state, e.what(), e.SqlState(), e.NativeCode()}, tentativa,
               erros);
    return false;
  }
  // A record changed back to its old values has nothing to send but counts as sent, so that the
  // merge takes it out of the pending ones.
  if (comando.sql.empty()) {
    enviados_.push_back(change.id);
    return true;
  }
  {
    Transacao bloco(link_, Transacao::Modo::kSavepointSeAberta);
    try {
      Envia(comando);
    } catch (const DatabaseError& e) {
      if (Transacao::LevaOChamador(link_, e)) throw;  // its retry or undo is the caller's
      bloco.Desfaz();
      Reconcilia(dataSet, change, {change.id, change.state, e.what(), e.SqlState(), e.NativeCode()}, tentativa,
                 erros);
      return false;
    }
    bloco.Commit();
  }
  enviados_.push_back(change.id);
  return true;
}

void Resolver::Reconcilia(DataSet& dataSet, const RowChange& change, const ReconcileError& erro, int tentativa,
                          int& erros) {
  ReconcileAction acao = ReconcileAction::raSkip;
  if (onReconcileError) {
    // A deleted record has no row to stand on, so the handler gets only the error data for it.
    if (change.state != RowState::rsDeleted && dataSet.BookmarkValid(change.id)) dataSet.GotoBookmark(change.id);
    acao = onReconcileError(dataSet, erro);
  }
  // Skip, cancel and refresh each add one to erros, since the statement did fail; a corrected
  // record adds one only if its second sending fails too.
  switch (acao) {
    case ReconcileAction::raSkip: ++erros; return;
    case ReconcileAction::raCancel: dataSet.Revert(change.id); ++erros; return;
    case ReconcileAction::raRefresh: Refresca(dataSet, change); ++erros; return;
    case ReconcileAction::raCorrect: break;
  }
  // Sent once more as corrected; a second failure keeps it pending.
  if (tentativa > 0) {
    ++erros;
    return;
  }
  // The log is read again because the change passed in still holds the values from before the
  // correction.
  for (const RowChange& corrigido : dataSet.Changes())
    if (corrigido.id == change.id) {
      EnviaRegistro(dataSet, corrigido, tentativa + 1, erros);
      return;
    }
}

void Resolver::Refresca(DataSet& dataSet, const RowChange& change) {
  Params params;
  // An inserted record has no original values, so its current key is used to look for the row.
  const MemTable::Row& chave = change.state == RowState::rsInserted ? change.current : change.original;
  const MemTable atual =
      link_.Query("select * from " + NomeSql(link_.Dialect(), table_) + Where(dataSet, chave, params), params);
  if (atual.RowCount() != 1) return;  // gone or not one row: stays pending
  // Starting from the record's own values keeps those of fields the query does not return.
  MemTable::Row valores = change.state == RowState::rsDeleted ? change.original : change.current;
  for (const Field* f : CamposDeDados(dataSet))
    if (const auto col = atual.FindColumn(Coluna(*f, dataSet.Table())))
      valores.at(f->ColumnIndex()) = atual.Get(0, *col);
  dataSet.RefreshRow(change.id, std::move(valores));
}

}  // namespace vyn::data
