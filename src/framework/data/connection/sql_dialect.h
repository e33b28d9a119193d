#pragma once
// The SQL that differs between SQL Server and PostgreSQL. Everything else
// is written once, in the subset both engines accept.
#include <string>
#include <string_view>
#include <vector>

#include "framework/data/connection/connection_params.h"

namespace vyn::data {

// A table to create: the data-access library's field kinds, as the
// settings table and the fixtures need them.
struct FieldDefinition {
  enum class Kind { kString, kInteger, kBigInt, kFloat, kDateTime, kBlob, kMemo };
  std::string name;
  Kind kind = Kind::kString;
  int size = 0;  // characters of a string field
  bool notNull = false;
};
struct TableDefinition {
  std::string name;
  std::vector<FieldDefinition> fields;
  std::string primaryKeyName;             // e.g. "PK_TINI"
  std::vector<std::string> primaryKey;    // field names
};

class SqlDialect {
 public:
  virtual ~SqlDialect() = default;
  virtual DriverKind Kind() const = 0;

  // A name from configuration, made safe to place in a statement.
  virtual std::string QuoteIdentifier(std::string_view name) const = 0;

  // Row limits: "select " + Top(n) + ... + Limit(n).
  virtual std::string Top(int rows) const = 0;
  virtual std::string Limit(int rows) const = 0;

  // Text concatenation of SQL expressions (NULL in any part gives NULL).
  virtual std::string Concat(const std::vector<std::string>& parts) const = 0;
  // `expression` LIKE the pattern regardless of letter case, without an
  // escape character.
  virtual std::string LikeIgnoringCase(std::string_view expression, std::string_view pattern) const = 0;
  // The sound-alike function funFonetica (TJUVConnection::CriaFuncaoBuscaFonetica
  // installs it) called on an expression.
  virtual std::string Fonetica(std::string_view argument) const = 0;
  // The collation that makes a comparison ignore letter case and accents
  // when one side carries it (SQL Server); empty where there is none
  // (PostgreSQL: use CompareIgnoringAccents; funFonetica folds on its own).
  virtual std::string AccentInsensitiveCollation() const = 0;
  // `expression` op `value` (op " like ", " not like " or " = ") ignoring
  // letter case and accents; a like has no escape character on either
  // engine unless `escape` names one.
  virtual std::string CompareIgnoringAccents(std::string_view expression, std::string_view op,
                                             std::string_view value, char escape = '\0') const = 0;
  // What follows a like so that no character of the pattern escapes
  // another (SQL Server's like has no escape character unless told).
  virtual std::string NoLikeEscape() const = 0;
  // An expression as text where LIKE or funFonetica need one: SQL Server
  // converts on its own; PostgreSQL refuses numbers and dates there.
  virtual std::string AsText(std::string_view expression) const = 0;

  // Date arithmetic on SQL expressions.
  virtual std::string Now() const = 0;
  virtual std::string AddDays(std::string_view moment, std::string_view days) const = 0;
  virtual std::string AddSeconds(std::string_view moment, std::string_view seconds) const = 0;
  virtual std::string DiffDays(std::string_view from, std::string_view to) const = 0;
  virtual std::string DiffSeconds(std::string_view from, std::string_view to) const = 0;
  // Minute boundaries crossed between the two, as SQL Server's datediff
  // counts them (10:00:59 to 10:01:00 is 1).
  virtual std::string DiffMinutes(std::string_view from, std::string_view to) const = 0;
  // The date at 00:00, and the time of day on 1899-12-30 (how report times
  // are stored).
  virtual std::string DateOnly(std::string_view moment) const = 0;
  virtual std::string TimeOfDay(std::string_view moment) const = 0;
  // A stored date plus only the time of day (to the millisecond) of a
  // stored time column, whose date part (1899-12-30) is ignored: the moment
  // of a report's DATA + INICIO. NULL in either gives NULL.
  virtual std::string DatePlusTimeOfDay(std::string_view date, std::string_view time) const = 0;
  // The date-time, or SQL Server's day 0 (1900-01-01 00:00) when it is NULL,
  // as coalesce(X, 0) gives there; PostgreSQL refuses a number for a date.
  virtual std::string DateTimeOrZero(std::string_view moment) const = 0;

  // Sort keys that place NULLs as SQL Server does: first when ascending,
  // last when descending.
  virtual std::string SortAscending(std::string_view expression) const = 0;
  virtual std::string SortDescending(std::string_view expression) const = 0;

  // Binary <-> text in the Windows-1252 code page (varchar(max)).
  virtual std::string BinaryToText(std::string_view expression) const = 0;
  virtual std::string TextToBinary(std::string_view expression) const = 0;
  // The first statement of a transaction that may only read; empty where
  // the engine has none (the caller then rolls back).
  virtual std::string ReadOnlyTransactionSql() const = 0;
  // A table hint to read without locks (SQL Server's with(NOLOCK)).
  virtual std::string NoLock() const = 0;
  // A statement that keeps every other writer off the table until the
  // transaction ends (readers still read).
  virtual std::string LockTableForWriting(std::string_view table) const = 0;
  // A query that locks the table's rows matching `where` for writing until
  // the transaction ends, without changing them (so no trigger fires).
  virtual std::string LockRowsSql(std::string_view table, std::string_view where) const = 0;

  // What the framework's connections set on each new session: dates typed
  // as text read month/day/year.
  virtual std::vector<std::string> FrameworkSessionSql() const = 0;
  // A savepoint inside the open transaction, and undoing the work done
  // since it; Release is empty where the engine has no such statement.
  virtual std::string SavepointSql(std::string_view name) const = 0;
  virtual std::string RollbackToSavepointSql(std::string_view name) const = 0;
  virtual std::string ReleaseSavepointSql(std::string_view name) const = 0;

  // Catalogue queries. TableExistsSql takes :TABLE_NAME and gives CONTAGEM;
  // DatabaseExistsSql takes :pDataBase and gives contagem.
  virtual std::string TableExistsSql() const = 0;
  virtual std::string DatabaseExistsSql() const = 0;
  // Statements that create an empty database with read-committed
  // snapshot reads, in order.
  virtual std::vector<std::string> CreateDatabaseSql(std::string_view name) const = 0;
  virtual std::string CreateTableSql(const TableDefinition& table) const;

 protected:
  virtual std::string FieldType(const FieldDefinition& field) const = 0;
};

const SqlDialect& DialectFor(DriverKind kind);

// A table or column name as it goes into a statement, the one rule for
// every name that comes from configuration or the dictionary: each part of
// a dotted name ("esquema.tabela") on its own; a plain part that is no
// reserved word as it is written; a reserved word quoted as the engine
// would have read it unquoted (PostgreSQL folds it to lower case), and so
// is a name with letters outside ASCII (PostgreSQL folds only A-Z: "AÇÃO"
// is "aÇÃo"); any other part quoted as written. A name no quoting makes a name (empty, an
// empty part, a control character) throws std::invalid_argument
// "Nome inválido: " + name.
std::string NomeSql(const SqlDialect& dialect, std::string_view name);
// Letters, digits and "_", not starting with a digit (ASCII only).
bool NomeSimples(std::string_view name);
// A word one of the two engines reserves (any letter case).
bool PalavraReservada(std::string_view name);

}  // namespace vyn::data
