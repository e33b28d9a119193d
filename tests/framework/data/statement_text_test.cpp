// What the layer makes of statement text and settings before any driver sees
// them: named parameters, connection strings, the SQL of each engine.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/data/connection_params.h"
#include "framework/data/named_params.h"
#include "framework/data/sql_dialect.h"

namespace vyn::data {
namespace {

// Checks the text handed to a driver, without opening a connection. ParseNamedParams turns names
// into "?" markers, ParseServer and BuildConnectionString turn settings into a connection string,
// and the dialect objects write each engine's SQL. Most tests compare a table of inputs with the
// exact text expected, and bad settings must end in a DatabaseError. One test instead asks which
// ODBC drivers the machine has.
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
    // The markers are positional, so names holds one entry for each "?" in order, and a name used
    // twice is listed twice. A double colon is a cast and stays: ":P::text" becomes "?::text". A
    // name cannot start with a digit or a space, so ":1" and ": X" are left alone.
    const ParsedStatement p = ParseNamedParams(c.sql);
    EXPECT_EQ(p.text, c.text) << c.sql;
    EXPECT_EQ(p.names, c.names) << c.sql;
  }
}

TEST(ConnectionSettings, DriverNamesAndServers) {
  EXPECT_EQ(DriverKindFromName("MSSQL"), DriverKind::kMSSQL);
  EXPECT_EQ(DriverKindFromName(" mssql "), DriverKind::kMSSQL);
  EXPECT_EQ(DriverKindFromName("PG"), DriverKind::kPG);
  for (const char* bad : {"MySQL", "FB", "", "POSTGRES"}) {
    try {
      // Caught by hand and not with EXPECT_THROW because the message is checked too. Reaching the
      // next line means nothing was thrown.
      DriverKindFromName(bad);
      ADD_FAILURE() << bad;
    } catch (const DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find("not supported"), std::string::npos) << e.what();
    }
  }

  const struct {
    std::string server, host, instance;
    int port;
  } servers[] = {
      {"LOCALHOST\\SQLEXPRESS", "LOCALHOST", "SQLEXPRESS", 0},
      {"db.plant.local,1433", "db.plant.local", "", 1433},
      {" 10.0.0.5 , 5433 ", "10.0.0.5", "", 5433},
      {"host\\inst,1500", "host", "inst", 1500},
      {"", "localhost", "", 0},
  };
  // A backslash starts the instance and a comma starts the port, with spaces around the parts
  // removed. Port 0 means that none was given, and an empty server becomes localhost.
  for (const auto& s : servers) {
    const ServerAddress a = ParseServer(s.server);
    EXPECT_EQ(a.host, s.host) << s.server;
    EXPECT_EQ(a.instance, s.instance) << s.server;
    EXPECT_EQ(a.port, s.port) << s.server;
  }
  // A comma promises a port, so what follows must be a whole number from 1 to 65535. That also
  // keeps 0 free to mean "no port".
  for (const char* bad : {"host,", "host,abc", "host,0", "host,70000", "host,12x"})
    EXPECT_THROW(ParseServer(bad), DatabaseError) << bad;
}

ConnectionParams Settings(const std::string& driver, const std::string& odbc) {
  ConnectionParams p;
  p.driverName = driver;
  p.server = "dbhost,1444";
  p.database = "PLANTA1";
  p.user = "sa";
  // The semicolon would end the value in a connection string and the brace would end a quoted one,
  // so this password tests both.
  p.password = "p;w}d=1";
  p.odbcDriver = odbc;
  return p;
}

TEST(ConnectionSettings, PasswordsCannotBreakTheConnectionString) {
  // The value is put in braces and its closing brace is doubled: p;w}d=1 becomes {p;w}}d=1}. Plain
  // values such as the database name stay bare.
  const std::string tds = BuildConnectionString(Settings("MSSQL", "FreeTDS"));
  EXPECT_NE(tds.find("Driver={FreeTDS};Server=dbhost;Port=1444;Database=PLANTA1;UID=sa;PWD={p;w}}d=1};"),
            std::string::npos)
      << tds;
  EXPECT_NE(tds.find("ClientCharset=UTF-8;"), std::string::npos);

  ConnectionParams ms = Settings("MSSQL", "ODBC Driver 18 for SQL Server");
  ms.user = "us;er";
  const std::string msText = BuildConnectionString(ms);
  // This driver takes the port inside the Server entry, after a comma, where FreeTDS gets a Port
  // entry of its own.
  EXPECT_NE(msText.find("Server=tcp:dbhost,1444;"), std::string::npos) << msText;
  EXPECT_NE(msText.find("UID={us;er};"), std::string::npos) << msText;

  ConnectionParams named = Settings("MSSQL", "FreeTDS");
  // A named instance stays in the Server entry, behind its backslash.
  named.server = "LOCALHOST\\SQLEXPRESS";
  EXPECT_NE(BuildConnectionString(named).find("Server=LOCALHOST\\SQLEXPRESS;"), std::string::npos);

  const std::string pg = BuildConnectionString(Settings("PG", "PostgreSQL Unicode"));
  EXPECT_NE(pg.find("Driver={PostgreSQL Unicode};Server=dbhost;Port=1444;Database=PLANTA1;UID=sa;PWD={p;w}}d=1};"),
            std::string::npos)
      << pg;
  EXPECT_NE(pg.find("ByteaAsLongVarBinary=1;"), std::string::npos);
  EXPECT_NE(pg.find("CommLog=0;"), std::string::npos);

  // psqlODBC takes braces off the password alone: other values that need
  // them are refused instead of passed on broken.
  for (const char* bad : {"a;b", "a}b", "{a"}) {
    ConnectionParams p = Settings("PG", "PostgreSQL Unicode");
    p.database = bad;
    EXPECT_THROW(BuildConnectionString(p), DatabaseError) << bad;
  }
  // The description names the driver, server, database and user but leaves the password out, so it
  // can be shown in a message.
  EXPECT_EQ(DescribeConnection(Settings("PG", "")), "PG dbhost,1444/PLANTA1 as sa");
}

TEST(ConnectionSettings, InstalledDriversAreFound) {
  // These names depend on the machine: the test fails where either ODBC driver is not installed.
  EXPECT_EQ(InstalledOdbcDriver(DriverKind::kPG), "PostgreSQL Unicode");
  EXPECT_EQ(InstalledOdbcDriver(DriverKind::kMSSQL), "FreeTDS");
}

TEST(SqlServerDialect, GeneratedText) {
  const SqlDialect& d = DialectFor(DriverKind::kMSSQL);
  const struct {
    std::string got, want;
  } cases[] = {
      {d.QuoteIdentifier("PLANTA 1"), "[PLANTA 1]"},
      {d.QuoteIdentifier("a]b"), "[a]]b]"},
      {"select " + d.Top(5) + "X from T" + d.Limit(5), "select top 5 X from T"},
      {d.Concat({"A", "' - '", "B"}), "(A + ' - ' + B)"},
      {d.Now(), "getdate()"},
      {d.AddDays("DATA", ":N"), "dateadd(day, :N, DATA)"},
      {d.AddSeconds("DATA", "30"), "dateadd(second, 30, DATA)"},
      {d.DiffDays("A", "B"), "datediff(day, A, B)"},
      {d.DiffSeconds("A", "B"), "datediff(second, A, B)"},
      {d.DateOnly("X"), "cast(cast(X as date) as datetime)"},
      {d.TimeOfDay("X"),
       "dateadd(ms, datediff(ms, cast(cast(X as date) as datetime), X), cast('18991230' as datetime))"},
      {d.BinaryToText("TINI.VALOR"), "cast(TINI.VALOR as varchar(max))"},
      {d.TextToBinary(":VALOR"), "cast(:VALOR as varbinary(max))"},
      {"from T" + d.NoLock(), "from T with(NOLOCK)"},
      {d.DatabaseExistsSql(), "SELECT count(*) as contagem\nFROM   master.sys.databases\nwhere  (name = :pDataBase)"},
      {d.TableExistsSql(),
       "select\tcount(*) as CONTAGEM\nfrom\t  information_schema.Tables Tab\nwhere\t (Tab.TABLE_NAME = :TABLE_NAME)"},
  };
  // Top and Limit are both put into a statement, and on SQL Server only Top gives text, so the
  // limit appears once. A closing bracket in a name is doubled, which turns a]b into [a]]b].
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // The order matters, since the second statement alters the database made by the first.
  EXPECT_EQ(d.CreateDatabaseSql("JUV"),
            (std::vector<std::string>{"create database [JUV]", "alter database [JUV] set read_committed_snapshot on"}));
  // With the bracket doubled, the whole text remains a single odd name and the drop inside it is
  // never a statement.
  EXPECT_EQ(d.CreateDatabaseSql("x]; drop database y; --")[0], "create database [x]]; drop database y; --]");

  using K = FieldDefinition::Kind;
  // Each field gives its name, kind, size and whether it is required. The blob's size of 0 does
  // not appear in the SQL.
  const TableDefinition ini{"TINI", {{"SESSAO", K::kString, 1000, true}, {"CHAVE", K::kString, 1000, true}, {"VALOR", K::kBlob, 0, false}}, "PK_TINI", {"SESSAO", "CHAVE"}};
  EXPECT_EQ(d.CreateTableSql(ini),
            "create table TINI (SESSAO varchar(1000) not null, CHAVE varchar(1000) not null, VALOR varbinary(max), "
            "constraint PK_TINI primary key (SESSAO, CHAVE))");
  // The same definition gives the same text on PostgreSQL except for the blob type, bytea in place
  // of varbinary(max).
  EXPECT_EQ(DialectFor(DriverKind::kPG).CreateTableSql(ini),
            "create table TINI (SESSAO varchar(1000) not null, CHAVE varchar(1000) not null, VALOR bytea, "
            "constraint PK_TINI primary key (SESSAO, CHAVE))");
  // An empty name is refused, as "[]" would not be a valid identifier.
  EXPECT_THROW(d.QuoteIdentifier(""), DatabaseError);
}

}  // namespace
}  // namespace vyn::data
