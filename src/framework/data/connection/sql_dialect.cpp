/*
 * Writes the SQL text that differs between SQL Server and PostgreSQL, and runs none of it.
 * DialectFor picks one of two stateless SqlDialect subclasses, whose methods paste the caller's
 * expressions into a fragment of the engine's own syntax. The expressions go in as they come, so
 * they must already be valid SQL; only QuoteIdentifier and NomeSql check or quote a name. Where an
 * engine has no use for a fragment the method returns an empty string, so that a caller can join
 * the pieces without asking which engine it has. CreateTableSql is shared by both and gets its
 * column types from the subclass's FieldType.
 */
#include "framework/data/connection/sql_dialect.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "core/regional.h"

namespace vyn::data {
namespace {

// The accented letters of the suite's texts and their plain forms, for
// PostgreSQL's translate; capitals too, as lower() folds only ASCII under
// the C locale.
constexpr const char* kAcentuadas = "áàâãäåéèêëíìîïóòôõöúùûüçñýÿÁÀÂÃÄÅÉÈÊËÍÌÎÏÓÒÔÕÖÚÙÛÜÇÑÝ";
// translate pairs the two texts by character position: both must keep the same order and the same
// number of characters. An accented letter without a partner here would be deleted from the text
// instead of folded.
constexpr const char* kSemAcento = "aaaaaaeeeeiiiiooooouuuucnyyaaaaaaeeeeiiiiooooouuuucny";

// Doubling the closing quote keeps it from ending the identifier early: for SQL Server a]b becomes
// a]]b, and QuoteIdentifier wraps it as [a]]b]. The opening bracket needs no doubling.
std::string Doubled(std::string_view name, char quote) {
  std::string out;
  for (const char c : name) {
    if (c == '\0') throw DatabaseError("identifier holds a NUL character");
    out += c;
    if (c == quote) out += quote;
  }
  return out;
}

// The outer parentheses keep the concatenation one operand wherever it is pasted. An empty list
// gives "()", which is no expression, so callers pass at least one part.
std::string Joined(const std::vector<std::string>& parts, std::string_view with) {
  std::string out = "(";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k) out += with;
    out += parts[k];
  }
  return out + ")";
}

// Keeps an operand whole next to a stronger operator: with a + b as the days, AddDays must
// multiply the sum by the interval, not b alone.
std::string Group(std::string_view e) { return "(" + std::string(e) + ")"; }

// A like's escape character; none for '\0'.
std::string EscapeClause(char escape) { return escape == '\0' ? "" : std::string(" ESCAPE '") + escape + "'"; }

// PostgreSQL's fold of letter case and accents; lower case first, so that
// capital accented letters fold too.
std::string SemAcento(std::string_view e) {
  return "translate(lower(" + std::string(e) + "), '" + kAcentuadas + "', '" + kSemAcento + "')";
}

class SqlServer final : public SqlDialect {
 public:
  DriverKind Kind() const override { return DriverKind::kMSSQL; }
  std::string QuoteIdentifier(std::string_view name) const override {
    if (name.empty()) throw DatabaseError("empty identifier");
    return "[" + Doubled(name, ']') + "]";
  }
  // The blank at the end lets the column list follow directly; PostgreSQL's Limit has its blank in
  // front, as it goes after the statement.
  std::string Top(int rows) const override { return "top " + std::to_string(rows) + " "; }
  std::string Limit(int) const override { return ""; }
  std::string Concat(const std::vector<std::string>& parts) const override {
    return Joined(parts, " + ");
  }
  std::string LikeIgnoringCase(std::string_view e, std::string_view pattern) const override {
    // The suite's databases use a case-insensitive collation.
    return std::string(e) + " like " + std::string(pattern);
  }
  // SQL Server finds a scalar user function only when its schema is named.
  std::string Fonetica(std::string_view a) const override { return "dbo.funFonetica(" + std::string(a) + ")"; }
  std::string AccentInsensitiveCollation() const override { return " COLLATE Latin1_General_CI_AI "; }
  std::string CompareIgnoringAccents(std::string_view e, std::string_view op, std::string_view v,
                                     char escape) const override {
    // The operator is pasted without blanks, so it must bring its own, as in " like ". The
    // collation belongs to the pattern and has to stand before the escape clause. Pass '\0' as
    // escape for operators other than like, since the clause is added whatever the operator is.
    return std::string(e) + std::string(op) + std::string(v) + AccentInsensitiveCollation() + EscapeClause(escape);
  }
  // Without an escape clause SQL Server's like has no escape character, so there is nothing to
  // turn off.
  std::string NoLikeEscape() const override { return ""; }
  std::string AsText(std::string_view e) const override { return std::string(e); }
  std::string Now() const override { return "getdate()"; }
  std::string AddDays(std::string_view m, std::string_view d) const override {
    return "dateadd(day, " + std::string(d) + ", " + std::string(m) + ")";
  }
  std::string AddSeconds(std::string_view m, std::string_view s) const override {
    return "dateadd(second, " + std::string(s) + ", " + std::string(m) + ")";
  }
  // datediff counts the boundaries crossed, not the time elapsed: from 23:59 to 00:01 is one day.
  // PostgreSql's versions are built to give the same counts.
  std::string DiffDays(std::string_view from, std::string_view to) const override {
    return "datediff(day, " + std::string(from) + ", " + std::string(to) + ")";
  }
  // datediff returns an int, so a span in seconds must stay below about 68 years.
  std::string DiffSeconds(std::string_view from, std::string_view to) const override {
    return "datediff(second, " + std::string(from) + ", " + std::string(to) + ")";
  }
  std::string DiffMinutes(std::string_view from, std::string_view to) const override {
    return "datediff(minute, " + std::string(from) + ", " + std::string(to) + ")";
  }
  std::string DateOnly(std::string_view m) const override {
    // The outer cast returns to datetime, so that the result keeps the type of the other moments
    // and still takes datetime arithmetic.
    return "cast(cast(" + std::string(m) + " as date) as datetime)";
  }
  std::string TimeOfDay(std::string_view m) const override {
    // Casting a time to datetime lands on 1900-01-01; the suite's zero day
    // is two days earlier.
    const std::string e(m);
    // Counts the milliseconds since the moment's own midnight and adds them to the zero day: 14:30
    // is 52,200,000 ms. The count stays within one day and so fits datediff's int. The form
    // yyyymmdd reads the same under any dateformat setting.
    return "dateadd(ms, datediff(ms, cast(cast(" + e + " as date) as datetime), " + e +
           "), cast('18991230' as datetime))";
  }
  std::string DatePlusTimeOfDay(std::string_view date, std::string_view time) const override {
    // Adding two datetimes would add the time column's day (-2) as well.
    const std::string t(time);
    // Only the time of day is taken from the second value: 08:15 adds 29,700,000 ms, whatever day
    // it carries. A time already present in the date is kept and added to.
    return "dateadd(ms, datediff(ms, cast(cast(" + t + " as date) as datetime), " + t + "), " +
           std::string(date) + ")";
  }
  std::string DateTimeOrZero(std::string_view m) const override {
    return "coalesce(" + std::string(m) + ", cast('19000101' as datetime))";
  }
  std::string SortAscending(std::string_view e) const override { return std::string(e) + " asc"; }
  std::string SortDescending(std::string_view e) const override { return std::string(e) + " desc"; }
  std::string BinaryToText(std::string_view e) const override {
    return "cast(" + std::string(e) + " as varchar(max))";
  }
  std::string TextToBinary(std::string_view e) const override {
    return "cast(" + std::string(e) + " as varbinary(max))";
  }
  std::string ReadOnlyTransactionSql() const override { return ""; }
  std::string NoLock() const override { return " with(NOLOCK)"; }
  // Makes the session read dates written as text month first; PostgreSql sets the same order
  // through DateStyle.
  std::vector<std::string> FrameworkSessionSql() const override { return {"set dateformat mdy"}; }
  std::string SavepointSql(std::string_view name) const override {
    return "save transaction " + std::string(name);
  }
  std::string RollbackToSavepointSql(std::string_view name) const override {
    return "rollback transaction " + std::string(name);
  }
  // SQL Server has no statement to release a savepoint; it lasts until the transaction ends.
  std::string ReleaseSavepointSql(std::string_view) const override { return ""; }
  // The count is only a reason to touch the table: tablockx takes an exclusive lock on it and
  // holdlock keeps that until the transaction ends. Outside a transaction the lock is gone as soon
  // as the statement is.
  std::string LockTableForWriting(std::string_view table) const override {
    return "select count(*) from " + std::string(table) + " with (tablockx, holdlock)";
  }
  // updlock makes a second caller wait for the same rows, while ordinary reads still pass, and the
  // locks stay until the transaction ends.
  std::string LockRowsSql(std::string_view table, std::string_view where) const override {
    return "select count(*) from " + std::string(table) + " with (updlock, rowlock) where " + std::string(where);
  }
  // information_schema.Tables lists views as well, so a view of that name counts too. This query
  // looks at every schema of the database, PostgreSql's only at the current one.
  std::string TableExistsSql() const override {
    return "select\tcount(*) as CONTAGEM\n"
           "from\t  information_schema.Tables Tab\n"
           "where\t (Tab.TABLE_NAME = :TABLE_NAME)";
  }
  std::string DatabaseExistsSql() const override {
    return "SELECT count(*) as contagem\n"
           "FROM   master.sys.databases\n"
           "where  (name = :pDataBase)";
  }
  // The statements must run one by one, in this order and outside a transaction: the second needs
  // the database to exist. With read_committed_snapshot on, readers see the last committed version
  // of a row instead of waiting for its writer.
  std::vector<std::string> CreateDatabaseSql(std::string_view name) const override {
    const std::string quoted = QuoteIdentifier(name);
    return {"create database " + quoted, "alter database " + quoted + " set read_committed_snapshot on"};
  }

 protected:
  // Only kString uses the size. A new kind needs a case here and in PostgreSql's FieldType, or
  // CreateTableSql ends in the exception below.
  std::string FieldType(const FieldDefinition& f) const override {
    using K = FieldDefinition::Kind;
    switch (f.kind) {
      case K::kString: return "varchar(" + std::to_string(f.size) + ")";
      case K::kInteger: return "int";
      case K::kBigInt: return "bigint";
      case K::kFloat: return "float";
      case K::kDateTime: return "datetime";
      case K::kBlob: return "varbinary(max)";
      case K::kMemo: return "varchar(max)";
    }
    throw std::logic_error("field kind");
  }
};

// Aims at the results SqlServer's fragments give, not only at valid syntax: null order, boundary
// counts and like without an escape character are all spelled out because PostgreSQL's defaults
// differ.
class PostgreSql final : public SqlDialect {
 public:
  DriverKind Kind() const override { return DriverKind::kPG; }
  std::string QuoteIdentifier(std::string_view name) const override {
    if (name.empty()) throw DatabaseError("empty identifier");
    // A quoted name keeps its letter case, while an unquoted one is folded to lower case. Parte
    // therefore lowers a name before quoting it when it should still match the unquoted form.
    return "\"" + Doubled(name, '"') + "\"";
  }
  std::string Top(int) const override { return ""; }
  std::string Limit(int rows) const override { return " limit " + std::to_string(rows); }
  std::string Concat(const std::vector<std::string>& parts) const override {
    return Joined(parts, " || ");
  }
  std::string LikeIgnoringCase(std::string_view e, std::string_view pattern) const override {
    // LIKE would compare case; a backslash would escape, which SQL Server's does not.
    return std::string(e) + " ilike " + std::string(pattern) + " escape ''";
  }
  std::string Fonetica(std::string_view a) const override { return "funFonetica(" + std::string(a) + ")"; }
  std::string AccentInsensitiveCollation() const override { return ""; }
  std::string CompareIgnoringAccents(std::string_view e, std::string_view op, std::string_view v,
                                     char escape) const override {
    // The trimmed capital form serves only to recognise a like; the operator itself is pasted as
    // given. Without an escape character " like " gets " escape ''", or a backslash in the pattern
    // would escape, while " = " must get nothing, as the clause would be a syntax error there.
    const std::string o = UpperCase(Trim(op));
    const bool like = o == "LIKE" || o == "NOT LIKE";
    return SemAcento(e) + std::string(op) + SemAcento(v) + (escape ? EscapeClause(escape) : like ? NoLikeEscape() : "");
  }
  std::string NoLikeEscape() const override { return " escape ''"; }
  // PostgreSQL does not turn a number or a date into text by itself for like; SQL Server does, so
  // its version returns the expression unchanged.
  std::string AsText(std::string_view e) const override { return "cast(" + std::string(e) + " as varchar)"; }
  // Has no time zone, like SQL Server's datetime. The value is fixed at the start of the
  // transaction, so repeated calls within one return the same moment, whereas getdate() moves on.
  std::string Now() const override { return "localtimestamp"; }
  std::string AddDays(std::string_view m, std::string_view d) const override {
    return "(" + std::string(m) + " + " + Group(d) + " * interval '1 day')";
  }
  std::string AddSeconds(std::string_view m, std::string_view s) const override {
    return "(" + std::string(m) + " + " + Group(s) + " * interval '1 second')";
  }
  // Subtracting two dates gives a whole number of days. Casting first drops the times, so
  // midnights are counted and not spans of 24 hours.
  std::string DiffDays(std::string_view from, std::string_view to) const override {
    return "(cast(" + std::string(to) + " as date) - cast(" + std::string(from) + " as date))";
  }
  // Truncating before subtracting is what counts crossings: 10:00:00.9 to 10:00:01.1 gives 1,
  // though only 0.2 seconds passed.
  std::string DiffSeconds(std::string_view from, std::string_view to) const override {
    // Whole seconds crossed, as SQL Server's datediff counts them.
    return "cast(extract(epoch from date_trunc('second', " + std::string(to) +
           ") - date_trunc('second', " + std::string(from) + ")) as bigint)";
  }
  std::string DiffMinutes(std::string_view from, std::string_view to) const override {
    // Both ends are whole minutes, so the seconds divide by 60 exactly and the cast has nothing to
    // round: 10:00:59 to 10:01:00 gives 60 / 60 = 1.
    return "cast(extract(epoch from date_trunc('minute', " + std::string(to) +
           ") - date_trunc('minute', " + std::string(from) + ")) / 60 as bigint)";
  }
  std::string DateOnly(std::string_view m) const override {
    return "date_trunc('day', " + std::string(m) + ")";
  }
  std::string TimeOfDay(std::string_view m) const override {
    return "(timestamp '1899-12-30' + cast(" + std::string(m) + " as time))";
  }
  std::string DatePlusTimeOfDay(std::string_view date, std::string_view time) const override {
    return "(" + std::string(date) + " + cast(cast(" + std::string(time) + " as time) as interval))";
  }
  std::string DateTimeOrZero(std::string_view m) const override {
    return "coalesce(" + std::string(m) + ", timestamp '1900-01-01')";
  }
  // SQL Server takes null as the lowest value, PostgreSQL as the highest. Naming the place of
  // nulls, here and in SortDescending, gives both engines the same row order.
  std::string SortAscending(std::string_view e) const override { return std::string(e) + " asc nulls first"; }
  std::string SortDescending(std::string_view e) const override { return std::string(e) + " desc nulls last"; }
  std::string BinaryToText(std::string_view e) const override {
    // The bytes are read as Windows-1252 and converted to the database's encoding, so the result
    // does not depend on what that encoding is.
    return "convert_from(" + std::string(e) + ", 'WIN1252')";
  }
  std::string TextToBinary(std::string_view e) const override {
    return "cast(" + std::string(e) + " as bytea)";
  }
  // Holds for the current transaction only, so it has to be sent again inside each one.
  std::string ReadOnlyTransactionSql() const override { return "set transaction read only"; }
  std::string NoLock() const override { return ""; }
  std::vector<std::string> FrameworkSessionSql() const override { return {"set DateStyle = 'ISO, MDY'"}; }
  std::string SavepointSql(std::string_view name) const override { return "savepoint " + std::string(name); }
  std::string RollbackToSavepointSql(std::string_view name) const override {
    return "rollback to savepoint " + std::string(name);
  }
  std::string ReleaseSavepointSql(std::string_view name) const override {
    return "release savepoint " + std::string(name);
  }
  // This mode keeps out other writers and other callers of this lock, but lets plain selects go
  // on. PostgreSQL accepts the statement only inside a transaction.
  std::string LockTableForWriting(std::string_view table) const override {
    return "lock table " + std::string(table) + " in share row exclusive mode";
  }
  // Returns one row for each row locked, where SqlServer's returns a single row with a count:
  // callers can use the lock, but not read the result as a number.
  std::string LockRowsSql(std::string_view table, std::string_view where) const override {
    // count(*) cannot be combined with "for update"
    return "select 1 from " + std::string(table) + " where " + std::string(where) + " for update";
  }
  std::string TableExistsSql() const override {
    // Unquoted names are kept in lower case here.
    return "select\tcount(*) as CONTAGEM\n"
           "from\t  information_schema.Tables Tab\n"
           "where\t (lower(Tab.TABLE_NAME) = lower(:TABLE_NAME)) and\n"
           "\t (Tab.TABLE_SCHEMA = current_schema())";
  }
  // Compares the exact letter case, which fits CreateDatabaseSql: it quotes the name, so the case
  // given is the case stored.
  std::string DatabaseExistsSql() const override {
    return "select count(*) as contagem\n"
           "from   pg_database\n"
           "where  (datname = :pDataBase)";
  }
  std::vector<std::string> CreateDatabaseSql(std::string_view name) const override {
    // Readers never wait for writers here: read committed is snapshot based.
    return {"create database " + QuoteIdentifier(name)};
  }

 protected:
  std::string FieldType(const FieldDefinition& f) const override {
    using K = FieldDefinition::Kind;
    switch (f.kind) {
      case K::kString: return "varchar(" + std::to_string(f.size) + ")";
      case K::kInteger: return "integer";
      case K::kBigInt: return "bigint";
      case K::kFloat: return "double precision";
      // Three decimals keep milliseconds; anything finer is rounded when stored.
      case K::kDateTime: return "timestamp(3)";
      case K::kBlob: return "bytea";
      case K::kMemo: return "text";
    }
    throw std::logic_error("field kind");
  }
};

}  // namespace

// Gives, for example, "create table T (ID int not null, NAME varchar(40), constraint PK_T primary
// key (ID))". The key's name is used only when the key has fields. Nothing is quoted or checked
// here, so a reserved word as a name would make the statement fail.
std::string SqlDialect::CreateTableSql(const TableDefinition& table) const {
  // Names of tables and fields here are the program's own, written plainly
  // so that both engines fold them as they do for every other statement.
  std::string sql = "create table " + table.name + " (";
  for (size_t k = 0; k < table.fields.size(); ++k) {
    const FieldDefinition& f = table.fields[k];
    if (k) sql += ", ";
    sql += f.name + " " + FieldType(f) + (f.notNull ? " not null" : "");
  }
  if (!table.primaryKey.empty()) {
    sql += ", constraint " + table.primaryKeyName + " primary key (";
    for (size_t k = 0; k < table.primaryKey.size(); ++k) sql += (k ? ", " : "") + table.primaryKey[k];
    sql += ")";
  }
  return sql + ")";
}

namespace {

// The reserved words of both engines (PostgreSQL's reserved ones and those
// it refuses as column names, SQL Server's reserved keywords), sorted.
// Quoting one more than needed costs nothing: it reads as the plain name.
constexpr std::array<std::string_view, 253> kReservadas = {
    "ADD", "ALL", "ALTER", "ANALYSE", "ANALYZE", "AND", "ANY", "ARRAY", "AS", "ASC", "ASYMMETRIC",
    "AUTHORIZATION", "BACKUP", "BEGIN", "BETWEEN", "BIGINT", "BINARY", "BIT", "BOOLEAN", "BOTH", "BREAK",
    "BROWSE", "BULK", "BY", "CASCADE", "CASE", "CAST", "CHAR", "CHARACTER", "CHECK", "CHECKPOINT", "CLOSE",
    "CLUSTERED", "COALESCE", "COLLATE", "COLLATION", "COLUMN", "COMMIT", "COMPUTE", "CONCURRENTLY",
    "CONSTRAINT", "CONTAINS", "CONTAINSTABLE", "CONTINUE", "CONVERT", "CREATE", "CROSS", "CURRENT",
    "CURRENT_CATALOG", "CURRENT_DATE", "CURRENT_ROLE", "CURRENT_SCHEMA", "CURRENT_TIME", "CURRENT_TIMESTAMP",
    "CURRENT_USER", "CURSOR", "DATABASE", "DBCC", "DEALLOCATE", "DEC", "DECIMAL", "DECLARE", "DEFAULT",
    "DEFERRABLE", "DELETE", "DENY", "DESC", "DISK", "DISTINCT", "DISTRIBUTED", "DO", "DOUBLE", "DROP", "DUMP",
    "ELSE", "END", "ERRLVL", "ESCAPE", "EXCEPT", "EXEC", "EXECUTE", "EXISTS", "EXIT", "EXTERNAL", "EXTRACT",
    "FALSE", "FETCH", "FILE", "FILLFACTOR", "FLOAT", "FOR", "FOREIGN", "FREETEXT", "FREETEXTTABLE", "FREEZE",
    "FROM", "FULL", "FUNCTION", "GOTO", "GRANT", "GREATEST", "GROUP", "GROUPING", "HAVING", "HOLDLOCK",
    "IDENTITY", "IDENTITYCOL", "IDENTITY_INSERT", "IF", "ILIKE", "IN", "INDEX", "INITIALLY", "INNER", "INOUT",
    "INSERT", "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "ISNULL", "JOIN", "KEY", "KILL",
    "LATERAL", "LEADING", "LEAST", "LEFT", "LIKE", "LIMIT", "LINENO", "LOAD", "LOCALTIME", "LOCALTIMESTAMP",
    "MERGE", "NATIONAL", "NATURAL", "NCHAR", "NOCHECK", "NONCLUSTERED", "NONE", "NOT", "NOTNULL", "NULL",
    "NULLIF", "NUMERIC", "OF", "OFF", "OFFSET", "OFFSETS", "ON", "ONLY", "OPEN", "OPENDATASOURCE", "OPENQUERY",
    "OPENROWSET", "OPENXML", "OPTION", "OR", "ORDER", "OUT", "OUTER", "OVER", "OVERLAPS", "OVERLAY", "PERCENT",
    "PIVOT", "PLACING", "PLAN", "POSITION", "PRECISION", "PRIMARY", "PRINT", "PROC", "PROCEDURE", "PUBLIC",
    "RAISERROR", "READ", "READTEXT", "REAL", "RECONFIGURE", "REFERENCES", "REPLICATION", "RESTORE", "RESTRICT",
    "RETURN", "RETURNING", "REVERT", "REVOKE", "RIGHT", "ROLLBACK", "ROW", "ROWCOUNT", "ROWGUIDCOL", "RULE",
    "SAVE", "SCHEMA", "SECURITYAUDIT", "SELECT", "SESSION_USER", "SET", "SETOF", "SETUSER", "SHUTDOWN",
    "SIMILAR", "SMALLINT", "SOME", "STATISTICS", "SUBSTRING", "SYMMETRIC", "SYSTEM_USER", "TABLE",
    "TABLESAMPLE", "TEXTSIZE", "THEN", "TIME", "TIMESTAMP", "TO", "TOP", "TRAILING", "TRAN", "TRANSACTION",
    "TREAT", "TRIGGER", "TRIM", "TRUE", "TRUNCATE", "TRY_CONVERT", "TSEQUAL", "UNION", "UNIQUE", "UNPIVOT",
    "UPDATE", "UPDATETEXT", "USE", "USER", "USING", "VALUES", "VARCHAR", "VARIADIC", "VARYING", "VERBOSE",
    "VIEW", "WAITFOR", "WHEN", "WHERE", "WHILE", "WINDOW", "WITH", "WITHIN", "WRITETEXT",
};

// Makes the lookup key for kReservadas, which is all capitals. The cast to unsigned char is needed
// because toupper is undefined for negative values, which letters outside ASCII can be.
std::string Maiusculas(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// PostgreSQL's fold of an unquoted name: A-Z only, whatever the locale.
std::string Minusculas(std::string_view name) {
  // Bytes outside A-Z pass unchanged, so "AÇÃO" becomes "aÇÃo".
  std::string out(name);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A name the engine reads unquoted, with letters outside ASCII among its own.
bool NomeSimplesAcentuado(std::string_view name) {
  // Each byte from 0x80 up passes without being decoded, so a letter of several bytes counts as a
  // whole. Plain ASCII names pass too; Parte asks only after NomeSimples has said no.
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x80 || std::isalnum(u) || c == '_';
  });
}

[[noreturn]] void NomeInvalido(std::string_view name) {
  throw std::invalid_argument("Nome inválido: " + std::string(name));
}

// Turns one part of a dotted name into SQL. Cliente stays as it is; Order becomes [Order] or, for
// PostgreSQL, "order"; a part with a blank is quoted with its case kept. An empty part or one with
// a control character throws, and the message shows the whole name.
std::string Parte(const SqlDialect& dialect, std::string_view parte, std::string_view inteiro) {
  if (parte.empty() ||
      std::any_of(parte.begin(), parte.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
    NomeInvalido(inteiro);
  if (!NomeSimples(parte)) {
    // Written unquoted, PostgreSQL keeps the letters outside ASCII and
    // folds the others.
    if (dialect.Kind() == DriverKind::kPG && NomeSimplesAcentuado(parte))
      return dialect.QuoteIdentifier(Minusculas(parte));
    return dialect.QuoteIdentifier(parte);
  }
  if (!PalavraReservada(parte)) return std::string(parte);
  // PostgreSQL would have stored the unquoted name in lower case, so the quoted one must be
  // lowered to mean the same column.
  return dialect.QuoteIdentifier(dialect.Kind() == DriverKind::kPG ? Minusculas(parte) : std::string(parte));
}

}  // namespace

bool NomeSimples(std::string_view name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    // The ASCII test comes first because isalnum may accept higher bytes under some locales.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x80 && (std::isalnum(u) || c == '_');
  });
}

bool PalavraReservada(std::string_view name) {
  // Checks the order binary_search relies on, by byte value: '_' comes after the capitals, so
  // IDENTITYCOL stands before IDENTITY_INSERT. It also catches an array size left too large, as
  // the empty entries at the end would break the order.
  static_assert(std::is_sorted(kReservadas.begin(), kReservadas.end()));
  return std::binary_search(kReservadas.begin(), kReservadas.end(), Maiusculas(name));
}

// Each dot separates, so a part cannot contain one: dbo.Order becomes dbo.[Order] for SQL Server.
// A doubled, leading or trailing dot leaves an empty part, which Parte refuses.
std::string NomeSql(const SqlDialect& dialect, std::string_view name) {
  std::string sql;
  for (size_t inicio = 0;;) {
    const size_t ponto = name.find('.', inicio);
    // At the last part ponto is npos; the length is then far too large and substr cuts it to what
    // is left.
    sql += Parte(dialect, name.substr(inicio, ponto - inicio), name);
    if (ponto == std::string_view::npos) return sql;
    sql += '.';
    inicio = ponto + 1;
  }
}

// Any kind other than kMSSQL gets PostgreSQL. Both objects are built once, on the first call, and
// live until the program ends, so the reference can be kept; having no fields, they can be shared
// between threads.
const SqlDialect& DialectFor(DriverKind kind) {
  static const SqlServer sqlServer;
  static const PostgreSql postgres;
  return kind == DriverKind::kMSSQL ? static_cast<const SqlDialect&>(sqlServer) : postgres;
}

}  // namespace vyn::data
