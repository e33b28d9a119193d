// What the layer makes of statement text and settings before any driver sees
// them: named parameters, connection strings, the SQL of each engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sql.h>
#include <sqlext.h>

#include "framework/data/connection/column_types.h"
#include "framework/data/connection/connection_params.h"
#include "framework/data/connection/named_params.h"
#include "framework/data/connection/sql_dialect.h"

namespace vyn::data {
namespace {

// Markers are matched to values by position, so a name used twice must be listed twice: "X = :V
// where Y = :V" gives two "?" and {"V", "V"}. A colon not followed by a letter or underscore is
// plain text, which is why "::integer", ": X" and ":1" stay while ":_u" is replaced.
TEST(NamedParams, MarkersReplaceNamesOutsideQuotesAndComments) {
  const struct {
    std::string sql;
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {"select * from T where A = :A and B = :b_2", "select * from T where A = ? and B = ?", {"A", "b_2"}},
      {"update T set X = :V where Y = :V", "update T set X = ? where Y = ?", {"V", "V"}},
      {"select ':NOT' as t, \"a:b\" , [c:d] from T where e = :E", "select ':NOT' as t, \"a:b\" , [c:d] from T where e = ?", {"E"}},
      {"select 'it''s :X' || :Y", "select 'it''s :X' || ?", {"Y"}},
      {"select x::integer, :P::text", "select x::integer, ?::text", {"P"}},
      {"select 1 -- :C\n, :D /* :E */ , :F", "select 1 -- :C\n, ? /* :E */ , ?", {"D", "F"}},
      {"select '12:30', : X, :1, :_u", "select '12:30', : X, :1, ?", {"_u"}},
      {"select 'open :Z", "select 'open :Z", {}},  // unterminated quote keeps the rest
      {"", "", {}},
  };
  for (const auto& c : cases) {
    const ParsedStatement p = ParseNamedParams(c.sql);
    // The whole text is compared, so quotes, comments and line breaks around the markers must come
    // through unchanged.
    EXPECT_EQ(p.text, c.text) << c.sql;
    EXPECT_EQ(p.names, c.names) << c.sql;
  }
}

TEST(ConnectionSettings, DriverNamesAndServers) {
  // Case and surrounding spaces do not matter in a driver name.
  EXPECT_EQ(DriverKindFromName("MSSQL"), DriverKind::kMSSQL);
  EXPECT_EQ(DriverKindFromName(" mssql "), DriverKind::kMSSQL);
  EXPECT_EQ(DriverKindFromName("PG"), DriverKind::kPG);
  // The empty name is refused too, so a missing setting does not fall back to some engine, and
  // "POSTGRES" shows that near names are not accepted for "PG".
  for (const char* bad : {"MySQL", "FB", "", "POSTGRES"}) {
    try {
      DriverKindFromName(bad);
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining names are still tried.
      ADD_FAILURE() << bad;
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("not supported"), std::string::npos) << e.what();
    }
  }

  const struct {
    std::string server, host, instance;
    // 0 means that the text names no port. It cannot be mistaken for a port given as 0, since
    // "host,0" is refused below.
    int port;
  } servers[] = {
      {"LOCALHOST\\SQLEXPRESS", "LOCALHOST", "SQLEXPRESS", 0},
      {"db.plant.local,1433", "db.plant.local", "", 1433},
      {" 10.0.0.5 , 5433 ", "10.0.0.5", "", 5433},
      {"host\\inst,1500", "host", "inst", 1500},
      {"", "localhost", "", 0},
  };
  for (const auto& s : servers) {
    const ServerAddress a = ParseServer(s.server);
    EXPECT_EQ(a.host, s.host) << s.server;
    EXPECT_EQ(a.instance, s.instance) << s.server;
    EXPECT_EQ(a.port, s.port) << s.server;
  }
  // Once there is a comma, a complete port must follow: nothing, letters, 0, a number above 65535
  // and digits with a letter after them all throw.
  for (const char* bad : {"host,", "host,abc", "host,0", "host,70000", "host,12x"})
    EXPECT_THROW(ParseServer(bad), DatabaseError) << bad;
}

ConnectionParams Settings(const std::string& driver, const std::string& odbc) {
  ConnectionParams p;
  p.driverName = driver;
  p.server = "dbhost,1444";
  p.database = "PLANTA1";
  p.user = "sa";
  // Holds the characters that matter in a connection string: ";" ends a value, "}" closes a braced
  // one and "=" separates keyword and value.
  p.password = "p;w}d=1";
  p.odbcDriver = odbc;
  return p;
}

TEST(ConnectionSettings, PasswordsCannotBreakTheConnectionString) {
  const std::string tds = BuildConnectionString(Settings("MSSQL", "FreeTDS"));
  // The value goes in braces with its "}" doubled, so p;w}d=1 becomes {p;w}}d=1} and its ";" no
  // longer ends the value. Plain values such as "sa" stay bare.
  EXPECT_NE(tds.find("Driver={FreeTDS};Server=dbhost;Port=1444;Database=PLANTA1;UID=sa;PWD={p;w}}d=1};"),
            std::string::npos)
      << tds;
  EXPECT_NE(tds.find("ClientCharset=UTF-8;"), std::string::npos);

  // Microsoft's driver takes the port inside Server, as "tcp:dbhost,1444", where FreeTDS has a
  // Port keyword of its own. The ODBC driver's name therefore decides the form, not the engine
  // alone.
  ConnectionParams ms = Settings("MSSQL", "ODBC Driver 18 for SQL Server");
  ms.user = "us;er";
  const std::string msText = BuildConnectionString(ms);
  EXPECT_NE(msText.find("Server=tcp:dbhost,1444;"), std::string::npos) << msText;
  EXPECT_NE(msText.find("UID={us;er};"), std::string::npos) << msText;

  ConnectionParams named = Settings("MSSQL", "FreeTDS");
  named.server = "LOCALHOST\\SQLEXPRESS";
  // The ";" right after the instance name checks that no port is appended to it when the setting
  // gives none.
  EXPECT_NE(BuildConnectionString(named).find("Server=LOCALHOST\\SQLEXPRESS;"), std::string::npos);

  const std::string pg = BuildConnectionString(Settings("PG", "PostgreSQL Unicode"));
  EXPECT_NE(pg.find("Driver={PostgreSQL Unicode};Server=dbhost;Port=1444;Database=PLANTA1;UID=sa;PWD={p;w}}d=1};"),
            std::string::npos)
      << pg;
  // Makes psqlODBC describe bytea columns as long binary instead of SQL_VARBINARY.
  EXPECT_NE(pg.find("ByteaAsLongVarBinary=1;"), std::string::npos);
  EXPECT_NE(pg.find("CommLog=0;"), std::string::npos);
  // No savepoint of the driver's around each statement; FreeTDS has no such option.
  EXPECT_NE(pg.find(";Protocol=7.4-0;"), std::string::npos);
  EXPECT_EQ(tds.find("Protocol"), std::string::npos);

  // psqlODBC takes braces off the password alone: other values that need
  // them are refused instead of passed on broken.
  for (const char* bad : {"a;b", "a}b", "{a"}) {
    // Fresh settings on each pass, so the database name is the one value that can cause the
    // refusal.
    ConnectionParams p = Settings("PG", "PostgreSQL Unicode");
    p.database = bad;
    EXPECT_THROW(BuildConnectionString(p), DatabaseError) << bad;
  }
  // Compared in full, so the password cannot slip into a description. The server appears as it was
  // set, not split into host and port.
  EXPECT_EQ(DescribeConnection(Settings("PG", "")), "PG dbhost,1444/PLANTA1 as sa");
}

// Depends on the machine: both ODBC drivers must be registered there under exactly these names.
TEST(ConnectionSettings, InstalledDriversAreFound) {
  EXPECT_EQ(InstalledOdbcDriver(DriverKind::kPG), "PostgreSQL Unicode");
  EXPECT_EQ(InstalledOdbcDriver(DriverKind::kMSSQL), "FreeTDS");
}

TEST(SqlServerDialect, GeneratedText) {
  const SqlDialect& d = DialectFor(DriverKind::kMSSQL);
  // Some rows join several pieces to check their spacing. With a limit of 5, Top gives "top 5 "
  // and Limit gives nothing here, so a query can call both and leave the engine to fill one place.
  // TimeOfDay adds the milliseconds since midnight to 1899-12-30: 06:00 is 21600000 ms. Counting
  // from the same day's midnight keeps datediff within its int range.
  const struct {
    std::string got, want;
  } cases[] = {
      {d.QuoteIdentifier("PLANTA 1"), "[PLANTA 1]"},
      {d.QuoteIdentifier("a]b"), "[a]]b]"},
      {"select " + d.Top(5) + "X from T" + d.Limit(5), "select top 5 X from T"},
      {d.Concat({"A", "' - '", "B"}), "(A + ' - ' + B)"},
      {d.LikeIgnoringCase("M.NOME", ":NOME"), "M.NOME like :NOME"},
      {d.Now(), "getdate()"},
      {d.AddDays("DATA", ":N"), "dateadd(day, :N, DATA)"},
      {d.AddSeconds("DATA", "30"), "dateadd(second, 30, DATA)"},
      {d.DiffDays("A", "B"), "datediff(day, A, B)"},
      {d.DiffSeconds("A", "B"), "datediff(second, A, B)"},
      {d.DateOnly("X"), "cast(cast(X as date) as datetime)"},
      {d.TimeOfDay("X"),
       "dateadd(ms, datediff(ms, cast(cast(X as date) as datetime), X), cast('18991230' as datetime))"},
      {d.DatePlusTimeOfDay("D", "T"), "dateadd(ms, datediff(ms, cast(cast(T as date) as datetime), T), D)"},
      {d.DateTimeOrZero("X"), "coalesce(X, cast('19000101' as datetime))"},
      {"order by " + d.SortAscending("A") + ", " + d.SortDescending("B"), "order by A asc, B desc"},
      {d.BinaryToText("TINI.VALOR"), "cast(TINI.VALOR as varchar(max))"},
      {d.TextToBinary(":VALOR"), "cast(:VALOR as varbinary(max))"},
      {"from T" + d.NoLock(), "from T with(NOLOCK)"},
      {d.LockTableForWriting("TGENERAT"), "select count(*) from TGENERAT with (tablockx, holdlock)"},
      {d.LockRowsSql("TOS_AUX", "CODIGO = :C"), "select count(*) from TOS_AUX with (updlock, rowlock) where CODIGO = :C"},
      {d.DatabaseExistsSql(), "SELECT count(*) as contagem\nFROM   master.sys.databases\nwhere  (name = :pDataBase)"},
      {d.TableExistsSql(),
       "select\tcount(*) as CONTAGEM\nfrom\t  information_schema.Tables Tab\nwhere\t (Tab.TABLE_NAME = :TABLE_NAME)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // The order matters: the second statement alters the database that the first creates. With
  // read_committed_snapshot on, readers see the last committed row version instead of waiting for
  // writers' locks.
  EXPECT_EQ(d.CreateDatabaseSql("JUV"),
            (std::vector<std::string>{"create database [JUV]", "alter database [JUV] set read_committed_snapshot on"}));
  // Doubling the "]" keeps the whole text inside one bracketed name, so the "drop" in it stays
  // part of the name.
  EXPECT_EQ(d.CreateDatabaseSql("x]; drop database y; --")[0], "create database [x]]; drop database y; --]");

  using K = FieldDefinition::Kind;
  // The 0 is no length limit of zero: a blob's type takes no length from it. The last value of
  // each column is what writes "not null".
  const TableDefinition ini{"TINI", {{"SESSAO", K::kString, 1000, true}, {"CHAVE", K::kString, 1000, true}, {"VALOR", K::kBlob, 0, false}}, "PK_TINI", {"SESSAO", "CHAVE"}};
  EXPECT_EQ(d.CreateTableSql(ini),
            "create table TINI (SESSAO varchar(1000) not null, CHAVE varchar(1000) not null, VALOR varbinary(max), "
            "constraint PK_TINI primary key (SESSAO, CHAVE))");
  // The same definition on the other engine differs in the blob's type alone, bytea for
  // varbinary(max).
  EXPECT_EQ(DialectFor(DriverKind::kPG).CreateTableSql(ini),
            "create table TINI (SESSAO varchar(1000) not null, CHAVE varchar(1000) not null, VALOR bytea, "
            "constraint PK_TINI primary key (SESSAO, CHAVE))");
  EXPECT_THROW(d.QuoteIdentifier(""), DatabaseError);
}

// What the engine runs is checked against PostgreSQL itself; the text is
// pinned here so that both forms stay side by side.
TEST(PostgreSqlDialect, NullPlacesAndZeroDates) {
  const SqlDialect& d = DialectFor(DriverKind::kPG);
  EXPECT_EQ(d.DateTimeOrZero("X"), "coalesce(X, timestamp '1900-01-01')");
  // PostgreSQL by default puts nulls last when ascending and first when descending, the reverse of
  // SQL Server, so the places are spelled out to get the same row order.
  EXPECT_EQ("order by " + d.SortAscending("A") + ", " + d.SortDescending("B"),
            "order by A asc nulls first, B desc nulls last");
  // PostgreSQL's like is case-sensitive, hence ilike. The empty escape turns off the backslash,
  // which SQL Server's like does not treat as an escape by default.
  EXPECT_EQ(d.LikeIgnoringCase("M.NOME", ":NOME"), "M.NOME ilike :NOME escape ''");
}

// The shapes SQL Server's drivers describe (FreeTDS with TDS 7.4), checked
// on the mapping alone since no SQL Server runs here.
TEST(ColumnShapes, SqlServerTypesBecomeTheSuiteFieldTypes) {
  const struct {
    const char* what;
    int sqlType;
    // Decides between bounded text and a memo: varchar with 60 is a dtAnsiString of 60, while
    // varchar with 0, the (max) form, is a dtMemo.
    uint64_t size;
    int digits;
    // Money is described as SQL_DECIMAL with 19 digits and scale 4, just as a decimal(19,4) would
    // be; the name is what sets them apart.
    const char* typeName;
    FieldType type;
    // Size is kept for bounded text, precision and scale for decimals. Elsewhere they are 0, even
    // where the driver reports numbers: int comes with size 10 and time(7) with 7 digits.
    int32_t wantSize, precision, scale;
    CellReader reader;
  } cases[] = {
      {"int", SQL_INTEGER, 10, 0, "", FieldType::dtInt32, 0, 0, 0, CellReader::kInteger},
      {"smallint", SQL_SMALLINT, 5, 0, "", FieldType::dtInt16, 0, 0, 0, CellReader::kInteger},
      {"tinyint", SQL_TINYINT, 3, 0, "", FieldType::dtInt16, 0, 0, 0, CellReader::kInteger},
      {"bigint", SQL_BIGINT, 19, 0, "", FieldType::dtInt64, 0, 0, 0, CellReader::kInteger},
      {"bit", SQL_BIT, 1, 0, "", FieldType::dtBoolean, 0, 0, 0, CellReader::kBit},
      {"float", SQL_FLOAT, 53, 0, "", FieldType::dtDouble, 0, 0, 0, CellReader::kDouble},
      {"real", SQL_REAL, 24, 0, "", FieldType::dtSingle, 0, 0, 0, CellReader::kDouble},
      {"money", SQL_DECIMAL, 19, 4, "money", FieldType::dtCurrency, 0, 19, 4, CellReader::kDecimal},
      {"smallmoney", SQL_DECIMAL, 10, 4, "smallmoney", FieldType::dtCurrency, 0, 10, 4, CellReader::kDecimal},
      {"numeric(15,4)", SQL_NUMERIC, 15, 4, "numeric", FieldType::dtBCD, 0, 15, 4, CellReader::kDecimal},
      {"varchar(60)", SQL_VARCHAR, 60, 0, "", FieldType::dtAnsiString, 60, 0, 0, CellReader::kText},
      {"char(1)", SQL_CHAR, 1, 0, "", FieldType::dtAnsiString, 1, 0, 0, CellReader::kText},
      {"varchar(max)", SQL_VARCHAR, 0, 0, "", FieldType::dtMemo, 0, 0, 0, CellReader::kText},
      {"text", SQL_LONGVARCHAR, 2147483647, 0, "", FieldType::dtMemo, 0, 0, 0, CellReader::kText},
      {"nvarchar(100)", SQL_WVARCHAR, 100, 0, "", FieldType::dtWideString, 100, 0, 0, CellReader::kText},
      {"nvarchar(max)", SQL_WVARCHAR, 0, 0, "", FieldType::dtWideMemo, 0, 0, 0, CellReader::kText},
      {"ntext", SQL_WLONGVARCHAR, 1073741823, 0, "", FieldType::dtWideMemo, 0, 0, 0, CellReader::kText},
      {"datetime", SQL_TYPE_TIMESTAMP, 23, 3, "", FieldType::dtDateTimeStamp, 0, 0, 0, CellReader::kTimestamp},
      {"date", SQL_TYPE_DATE, 10, 0, "", FieldType::dtDate, 0, 0, 0, CellReader::kDate},
      {"time(7)", -154, 16, 7, "", FieldType::dtTime, 0, 0, 0, CellReader::kTime},
      {"varbinary(max)", SQL_VARBINARY, 0, 0, "", FieldType::dtBlob, 0, 0, 0, CellReader::kBinary},
      {"image", SQL_LONGVARBINARY, 2147483647, 0, "", FieldType::dtBlob, 0, 0, 0, CellReader::kBinary},
      {"uniqueidentifier", SQL_GUID, 36, 0, "", FieldType::dtGUID, 0, 0, 0, CellReader::kGuid},
      {"sql_variant", -150, 8000, 0, "", FieldType::dtWideMemo, 0, 0, 0, CellReader::kText},
  };
  for (const auto& c : cases) {
    const ColumnShape s = ShapeOfColumn(DriverKind::kMSSQL, "C", c.sqlType, c.size, c.digits, true, c.typeName);
    EXPECT_EQ(s.column.type, c.type) << c.what << " gave " << FieldTypeName(s.column.type);
    EXPECT_EQ(s.column.size, c.wantSize) << c.what;
    EXPECT_EQ(s.column.precision, c.precision) << c.what;
    EXPECT_EQ(s.column.scale, c.scale) << c.what;
    EXPECT_EQ(s.reader, c.reader) << c.what;
  }
  // The loop passes true for nullable throughout, so the other value is checked here.
  EXPECT_FALSE(ShapeOfColumn(DriverKind::kMSSQL, "C", SQL_INTEGER, 10, 0, false, "").column.allowNull);
  // PostgreSQL's texts take varchar's shape.
  EXPECT_EQ(ShapeOfColumn(DriverKind::kPG, "C", SQL_WVARCHAR, 60, 0, true, "").column.type, FieldType::dtAnsiString);
}

}  // namespace
}  // namespace vyn::data
