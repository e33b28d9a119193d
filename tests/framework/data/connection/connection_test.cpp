// Queries, parameters, types and transactions through unixODBC and psqlODBC
// against a real PostgreSQL: the code path production takes.
#include "framework/data/connection/connection.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "support/database_helpers.h"
#include "support/fixtures.h"

namespace vyn::data {
namespace {

using test::PgParams;
using test::SharedCluster;

// Runs SQL through Connection against a live PostgreSQL and checks what comes back: column types
// and values, error states, transaction effects, dialect expressions and refused logins. The
// fixture gives a test its own database and an open connection, so tables made in one test do not
// meet those of another. Values go in as Params, bound by name, and come out as a MemTable or a
// single Value. Several tests open a second connection to the same database to see what the first
// one really committed or changed. Roles and extra databases belong to the shared cluster, not to
// the test's database, and outlive it unless dropped.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = test::FreshDatabase(SharedCluster());
    conn_ = Connection::Direct(PgParams(SharedCluster(), database_));
    conn_.Open();
  }
  std::string database_;
  Connection conn_;
};

// Sends one full row and one nearly empty row, then checks the column descriptions first and the
// cells after them. The second row exists to show NULL in the nullable types.
TEST_F(ConnectionTest, EveryColumnTypeRoundTripsWithItsShape) {
  conn_.Execute(
      "create table T (I integer not null, S smallint, B bigint, V varchar(40), M text, N numeric(12,3), "
      "F double precision, R real, L boolean, TS timestamp(3), D date, TM time(3), Y bytea, G uuid)");
  // The 250 ms fit timestamp(3) and time(3) exactly, so nothing is rounded on the way.
  const TDateTime moment = EncodeDateTime(2024, 2, 13, 14, 5, 9, 250);
  // The values are picked so that a narrowed or cut one shows: 9000000000 is above the 32-bit
  // maximum of 2147483647, and M holds 100001 characters in 100002 bytes. 2.5 and 0.25 are exact
  // in binary, so they can be compared with plain equality later. Y passes its length, 3, because
  // a std::string built from the bare literal would stop at the leading zero byte.
  const Params row{{"I", int64_t{-7}},
                   {"S", int64_t{300}},
                   {"B", int64_t{9000000000}},
                   {"V", "Peça nº 3 — ação €"},
                   {"M", std::string(100000, 'x') + "ü"},
                   {"N", Value::FromDecimalText("-1234.5")},
                   {"F", 2.5},
                   {"R", 0.25},
                   {"L", true},
                   {"TS", Value::FromDateTime(moment)},
                   {"D", Value::FromDateTime(EncodeDate(2024, 2, 13))},
                   {"TM", Value::FromDateTime(EncodeTime(14, 5, 9, 250))},
                   {"Y", Value::FromBytes(std::string("\x00\xFF\x01", 3))},
                   {"G", "6f9619ff-8b86-d011-b42d-00c04fc964ff"}};
  // G is bound as text, and PostgreSQL does not turn a text value into a uuid by itself on insert,
  // hence the cast. Execute returns the number of rows changed.
  EXPECT_EQ(conn_.Execute("insert into T values (:I, :S, :B, :V, :M, :N, :F, :R, :L, :TS, :D, :TM, :Y, cast(:G as uuid))",
                          row),
            1);
  EXPECT_EQ(conn_.Execute("insert into T (I) values (:I)", {{"I", int64_t{1}}}), 1);

  const MemTable t = conn_.Query("select * from T order by I");
  // What a column must report about itself. Only the varchar carries a size (40) and only the
  // numeric a precision and scale (12, 3); the rest report 0.
  struct Shape {
    const char* name;
    FieldType type;
    int32_t size, precision, scale;
    bool allowNull;
  };
  // Names are in lower case because PostgreSQL folds unquoted identifiers, while the cells below
  // are still found as "I" or "TS": lookup by name ignores letter case.
  const std::vector<Shape> shapes = {
      {"i", FieldType::dtInt32, 0, 0, 0, false},         {"s", FieldType::dtInt16, 0, 0, 0, true},
      {"b", FieldType::dtInt64, 0, 0, 0, true},          {"v", FieldType::dtAnsiString, 40, 0, 0, true},
      {"m", FieldType::dtMemo, 0, 0, 0, true},           {"n", FieldType::dtBCD, 0, 12, 3, true},
      {"f", FieldType::dtDouble, 0, 0, 0, true},         {"r", FieldType::dtSingle, 0, 0, 0, true},
      {"l", FieldType::dtBoolean, 0, 0, 0, true},        {"ts", FieldType::dtDateTimeStamp, 0, 0, 0, true},
      {"d", FieldType::dtDate, 0, 0, 0, true},           {"tm", FieldType::dtTime, 0, 0, 0, true},
      {"y", FieldType::dtBlob, 0, 0, 0, true},           {"g", FieldType::dtGUID, 0, 0, 0, true},
  };
  // ASSERT, not EXPECT: the loop indexes Columns() by the position in shapes and must not run past
  // the end.
  ASSERT_EQ(t.ColumnCount(), shapes.size());
  for (size_t k = 0; k < shapes.size(); ++k) {
    const Column& c = t.Columns()[k];
    EXPECT_EQ(c.name, shapes[k].name);
    EXPECT_EQ(c.type, shapes[k].type) << c.name << " " << FieldTypeName(c.type);
    EXPECT_EQ(c.size, shapes[k].size) << c.name;
    EXPECT_EQ(c.precision, shapes[k].precision) << c.name;
    EXPECT_EQ(c.scale, shapes[k].scale) << c.name;
    EXPECT_EQ(c.allowNull, shapes[k].allowNull) << c.name;
  }
  ASSERT_EQ(t.RowCount(), 2u);
  const size_t full = 0, nulls = 1;  // -7 sorts first
  EXPECT_EQ(t.Get(full, "I"), Value(int64_t{-7}));
  EXPECT_EQ(t.Get(full, "S"), Value(int64_t{300}));
  EXPECT_EQ(t.Get(full, "B"), Value(int64_t{9000000000}));
  EXPECT_EQ(t.Get(full, "V"), Value("Peça nº 3 — ação €"));
  EXPECT_EQ(t.Get(full, "M"), Value(std::string(100000, 'x') + "ü"));
  // numeric(12,3) gives back three decimals, so the -1234.5 that was sent is expected as
  // -1234.500.
  EXPECT_EQ(t.Get(full, "N"), Value::FromDecimalText("-1234.500"));
  EXPECT_EQ(t.Get(full, "F"), Value(2.5));
  EXPECT_EQ(t.Get(full, "R"), Value(0.25));
  EXPECT_EQ(t.Get(full, "L"), Value(true));
  EXPECT_EQ(t.Get(full, "TS"), Value::FromDateTime(moment));
  EXPECT_EQ(t.Get(full, "D"), Value::FromDateTime(EncodeDate(2024, 2, 13)));
  EXPECT_EQ(t.Get(full, "TM").AsDateTime(), EncodeTime(14, 5, 9, 250));
  EXPECT_EQ(t.Get(full, "Y"), Value::FromBytes(std::string("\x00\xFF\x01", 3)));
  // The GUID went in bare and in lower case; it comes back in braces and upper case.
  EXPECT_EQ(t.Get(full, "G"), Value("{6F9619FF-8B86-D011-B42D-00C04FC964FF}"));
  // Starts at column 1 because column 0 is I, which holds 1 in this row.
  for (size_t k = 1; k < t.ColumnCount(); ++k) EXPECT_TRUE(t.Get(nulls, k).IsNull()) << t.Columns()[k].name;
}

// Covers both ends of the size range: an empty value, a single zero byte, and several megabytes
// that have to be sent and read without being cut.
TEST_F(ConnectionTest, BinaryAndTextOfAnySize) {
  conn_.Execute("create table A (K integer, DADOS bytea, TEXTO text)");
  std::string big(6 * 1024 * 1024, '\0');
  // 131 is odd, so 256 bytes in a row hold every byte value once: the pattern starts 7, 138, 13.
  // Zero bytes and bytes that are not valid UTF-8 are therefore spread all through the data.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + 7) % 256);
  std::string longText;
  // The letter takes two bytes in UTF-8, so this makes 3000000 bytes of text; a buffer boundary
  // that splits a character would show as a difference.
  for (int i = 0; i < 1500000; ++i) longText += "ç";
  for (const auto& [k, data] : std::vector<std::pair<int, std::string>>{{1, ""}, {2, big}, {3, std::string(1, '\0')}})
    conn_.Execute("insert into A values (:K, :D, :T)",
                  {{"K", int64_t{k}}, {"D", Value::FromBytes(data)}, {"T", k == 2 ? longText : ""}});
  // length(DADOS) is counted by the server, so a wrong N points to the sending side and a wrong
  // DADOS with a right N to the reading side.
  const MemTable t = conn_.Query("select DADOS, TEXTO, length(DADOS) as N from A order by K");
  ASSERT_EQ(t.RowCount(), 3u);
  EXPECT_EQ(t.Get(0, "DADOS"), Value::FromBytes(""));  // empty, not NULL
  EXPECT_EQ(t.Get(0, "N"), Value(int64_t{0}));
  EXPECT_EQ(t.Get(1, "N"), Value(static_cast<int64_t>(big.size())));
  // EXPECT_TRUE reports only the expression when it fails, not the contents of these very long
  // values.
  EXPECT_TRUE(t.Get(1, "DADOS") == Value::FromBytes(big));
  EXPECT_TRUE(t.Get(1, "TEXTO") == Value(longText));
  EXPECT_EQ(t.Get(2, "DADOS"), Value::FromBytes(std::string(1, '\0')));
}

// The bound text holds a quote, a semicolon and a drop statement. The later queries on P work only
// if it stayed plain data.
TEST_F(ConnectionTest, NamedParametersBindByValueNeverIntoTheText) {
  conn_.Execute("create table P (A integer, B varchar(50))");
  // A repeated name binds the same value at every place.
  conn_.Execute("insert into P values (:N, :T), (:N + 1, :T)", {{"n", int64_t{5}}, {"T", "o'hara; drop table P; --"}});
  // The insert made rows with A = 5 and A = 6, since :N + 1 used the same 5. Both match here,
  // which also shows that the quote was stored and compared unchanged. The insert gave the name as
  // "n" and the text says :N, so letter case does not matter.
  const MemTable t = conn_.Query("select A, B from P where B = :T and A >= :N order by A",
                                 {{"T", "o'hara; drop table P; --"}, {"N", int64_t{5}}});
  ASSERT_EQ(t.RowCount(), 2u);
  EXPECT_EQ(t.Get(1, "A"), Value(int64_t{6}));
  // NULLs, typed or not.
  Params nulls;
  // A carries a declared type with its NULL and B carries none; the driver needs some type for
  // both when binding.
  nulls.SetNull("A", FieldType::dtInt32).Set("B", Value::Null());
  EXPECT_EQ(conn_.Execute("insert into P values (:A, :B)", nulls), 1);
  // The test has to be "is null", as a comparison with = NULL is never true in SQL. The two
  // earlier rows have values, so the count is exactly 1.
  EXPECT_EQ(conn_.QueryValue("select count(*) from P where A is null and B is null"), Value(int64_t{1}));
  // The text of a statement can hold what looks like a parameter.
  EXPECT_EQ(conn_.QueryValue("select ':N' || :N", {{"N", "x"}}), Value(":Nx"));

  // A parameter with no value given is an error that names the parameter, not a silent NULL.
  try {
    conn_.Query("select :MISSING");
    ADD_FAILURE();
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("MISSING"), std::string::npos) << e.what();
  }
  // A query that finds no row answers with a NULL value instead of throwing.
  EXPECT_EQ(conn_.QueryValue("select A from P where A = 12345"), Value::Null());
}

// Checks that the five-character SQLSTATE and the server's own wording both reach the caller. The
// fragments are in English, so the cluster has to report its messages in English.
TEST_F(ConnectionTest, ErrorsCarryTheDatabaseMessage) {
  // The table is asked for in upper case but expected in the message in lower case, because the
  // server folds the name before it looks it up.
  const struct {
    std::string sql;
    std::string state;
    std::string text;
  } cases[] = {
      {"select * from NO_SUCH_TABLE", "42P01", "no_such_table"},
      {"select 1/0", "22012", "division by zero"},
      {"select cast('abc' as integer)", "22P02", "invalid input syntax"},
      {"selec 1", "42601", "syntax error"},
  };
  for (const auto& c : cases) {
    try {
      conn_.Query(c.sql);
      ADD_FAILURE() << c.sql;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.SqlState(), c.state) << c.sql << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
      // A failed statement must not be taken for a broken connection; the query after the loop
      // runs on this same one.
      EXPECT_FALSE(e.ConnectionLost());
    }
  }
  // The connection is still good after every error.
  EXPECT_EQ(conn_.QueryValue("select 41 + 1"), Value(int64_t{42}));
  // A value of the wrong type for a column.
  conn_.Execute("create table W (N integer not null)");
  // The text reaches the server as a parameter and fails there or in the driver; either way the
  // caller sees a DatabaseError.
  EXPECT_THROW(conn_.Execute("insert into W values (:N)", {{"N", "not a number"}}), DatabaseError);
  // A NULL where a number must be.
  try {
    conn_.Execute("insert into W values (:N)", {{"N", Value::Null()}});
    ADD_FAILURE();
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("null value"), std::string::npos) << e.what();
  }
  // A number read from NULL is 0, as a dataset field gives it; the cell says NULL.
  const Value none = conn_.QueryValue("select cast(null as integer)");
  EXPECT_TRUE(none.IsNull());
  EXPECT_EQ(none.AsInteger(), 0);
}

// Follows the sum of N: 1 is rolled back, 2 is committed, 3 is autocommitted and 100 is lost on
// Close, so the visible total stays at 5.
TEST_F(ConnectionTest, TransactionsCommitAndRollBack) {
  conn_.Execute("create table X (N integer)");
  conn_.StartTransaction();
  EXPECT_TRUE(conn_.InTransaction());
  conn_.Execute("insert into X values (1)");
  conn_.Rollback();
  EXPECT_FALSE(conn_.InTransaction());
  conn_.StartTransaction();
  conn_.Execute("insert into X values (2)");
  // Transactions do not nest. The refused call leaves the open one as it was, since the Commit
  // below still keeps the 2.
  EXPECT_THROW(conn_.StartTransaction(), DatabaseError);
  conn_.Commit();
  conn_.Execute("insert into X values (3)");  // back to autocommit
  // A separate connection sees only committed rows, so 2 + 3 = 5 proves more than asking conn_
  // itself would.
  Connection other = conn_.Sibling();
  EXPECT_EQ(other.QueryValue("select sum(N) from X"), Value(int64_t{5}));
  // With no transaction open, Commit is an error and not a call without effect.
  EXPECT_THROW(conn_.Commit(), DatabaseError);
  // Closing in the middle of a transaction rolls it back.
  conn_.StartTransaction();
  conn_.Execute("insert into X values (100)");
  conn_.Close();
  // Still 5 and not 105. The check goes through the other connection because conn_ is closed.
  EXPECT_EQ(other.QueryValue("select sum(N) from X"), Value(int64_t{5}));
}

// Uses no fixture, because the subject is the login itself and each case changes its own copy of
// the parameters.
TEST(ConnectionLogin, RefusedAndUnreachableServersSayWhy) {
  test::PostgresCluster& pg = SharedCluster();
  ConnectionParams wrong = PgParams(pg);
  wrong.password = "not the password";
  try {
    Connection::Direct(wrong).Open();
    ADD_FAILURE();
  } catch (const DatabaseError& e) {
    EXPECT_NE(std::string(e.what()).find("password authentication failed"), std::string::npos) << e.what();
    // The password that was tried must not be repeated in an error text, which may end up in logs
    // or on a screen.
    EXPECT_EQ(std::string(e.what()).find("not the password"), std::string::npos) << "secret in the message";
  }
  ConnectionParams nowhere = PgParams(pg);
  // The server is written as host,port with a comma, so this is port 1, where no server is
  // expected to listen.
  nowhere.server = "127.0.0.1,1";
  EXPECT_THROW(Connection::Direct(nowhere).Open(), DatabaseError);
  ConnectionParams mysql = PgParams(pg);
  mysql.driverName = "MySQL";
  // An unsupported driver name is refused by Direct() itself; Open() is not needed to find out.
  EXPECT_THROW(Connection::Direct(mysql), DatabaseError);
  // A password with the connection string's own characters logs in.
  Connection admin = Connection::Direct(PgParams(pg));
  // Roles belong to the whole cluster, so one left by an earlier run would make the create below
  // fail. No Open() comes first here: a connection need not be opened by hand before its first
  // statement.
  admin.Execute("drop role if exists odd_user");
  admin.Execute("create role odd_user login password 'a;b}c{d=e f'");
  ConnectionParams odd = PgParams(pg);
  odd.user = "odd_user";
  // Semicolon, braces, equals sign and space all have a meaning in an ODBC connection string, so
  // the value has to be quoted there to arrive whole.
  odd.password = "a;b}c{d=e f";
  Connection c = Connection::Direct(odd);
  EXPECT_EQ(c.QueryValue("select current_user"), Value("odd_user"));
}

// The dialect returns pieces of SQL text. They are run here on the server rather than compared as
// strings, so what counts is their result.
TEST_F(ConnectionTest, PostgreSqlDialectStatementsRun) {
  const SqlDialect& d = conn_.Dialect();
  ASSERT_EQ(d.Kind(), DriverKind::kPG);
  // Half a minute before midnight, one day before a leap day, so that small steps cross a day and
  // a month.
  const Params at{{"M", Value::FromDateTime(EncodeDateTime(2024, 2, 28, 23, 59, 30, 500))}};
  // Two days after 28 February 2024 is 1 March, because the 29th exists that year. 45 seconds
  // after 23:59:30.500 is 00:00:15.500 on the 29th. The expressions nest, so the output of one
  // helper must be a valid argument for another.
  const struct {
    std::string expression;
    Value want;
  } cases[] = {
      {d.AddDays(":M", "2"), Value::FromDateTime(EncodeDateTime(2024, 3, 1, 23, 59, 30, 500))},
      {d.AddSeconds(":M", "45"), Value::FromDateTime(EncodeDateTime(2024, 2, 29, 0, 0, 15, 500))},
      {d.DateOnly(":M"), Value::FromDateTime(EncodeDate(2024, 2, 28))},
      {d.TimeOfDay(":M"), Value::FromDateTime(EncodeTime(23, 59, 30, 500))},
      // The time column's own day does not count.
      {d.DatePlusTimeOfDay(d.DateOnly(":M"), d.TimeOfDay(d.AddDays(":M", "-1"))),
       Value::FromDateTime(EncodeDateTime(2024, 2, 28, 23, 59, 30, 500))},
      // SQL Server's coalesce(X, 0) of a date-time.
      {d.DateTimeOrZero("cast(null as timestamp)"), Value::FromDateTime(EncodeDate(1900, 1, 1))},
      {d.DateTimeOrZero(":M"), Value::FromDateTime(EncodeDateTime(2024, 2, 28, 23, 59, 30, 500))},
      {d.DiffDays(":M", d.AddDays(":M", "3")), Value(int64_t{3})},
      {d.DiffSeconds(":M", d.AddSeconds(":M", "90")), Value(int64_t{90})},
      {d.Concat({"'a'", "'-'", "'b'"}), Value("a-b")},
      {d.BinaryToText(d.TextToBinary("'x'")), Value("x")},
  };
  for (const auto& c : cases) {
    // The same Params go with every case, also those whose text has no :M, so a parameter that the
    // text does not use is accepted.
    const Value got = conn_.QueryValue("select " + c.expression, at);
    // Date-times are compared with a small tolerance because fractions of a day are rarely exact
    // in a double. Other kinds are compared as text, so a count that comes back in another numeric
    // type still passes if it reads the same.
    if (c.want.Raw().index() == got.Raw().index() && std::holds_alternative<Value::DateTimeValue>(got.Raw()))
      EXPECT_NEAR(got.AsDateTime(), c.want.AsDateTime(), 1e-9) << c.expression;
    else
      EXPECT_EQ(got.AsString(), c.want.AsString()) << c.expression;
  }
  // Windows-1252 bytes read back as text.
  EXPECT_EQ(conn_.QueryValue("select " + d.BinaryToText(":B"), {{"B", Value::FromBytes("a\xE7\xE3o \x80")}}),
            Value("ação €"));
  conn_.Execute("create table L (N integer)");
  conn_.Execute("insert into L values (1), (2), (3)");
  // Top() goes before the column list and Limit() at the end, and a caller writes both whatever
  // the dialect. Top() must be empty or end in a space, or it would run into the N.
  EXPECT_EQ(conn_.Query("select " + d.Top(2) + "N from L order by N" + d.Limit(2)).RowCount(), 2u);
  // NULLs sort as on SQL Server: first going up, last going down.
  conn_.Execute("insert into L values (null)");
  // PostgreSQL's own default puts NULLs last going up, so the order by text from the dialect has
  // to say otherwise.
  const MemTable up = conn_.Query("select N from L order by " + d.SortAscending("N"));
  EXPECT_TRUE(up.Get(0, "N").IsNull());
  EXPECT_EQ(up.Get(1, "N"), Value(int64_t{1}));
  const MemTable down = conn_.Query("select N from L order by " + d.SortDescending("N"));
  EXPECT_EQ(down.Get(0, "N"), Value(int64_t{3}));
  EXPECT_TRUE(down.Get(3, "N").IsNull());

  // The table is stored as l and asked for as L, so the query has to allow for folded names. It
  // gives 1 or 0.
  EXPECT_EQ(conn_.QueryValue(d.TableExistsSql(), {{"TABLE_NAME", "L"}}).AsInteger(), 1);
  EXPECT_EQ(conn_.QueryValue(d.TableExistsSql(), {{"TABLE_NAME", "NOPE"}}).AsInteger(), 0);
  EXPECT_EQ(conn_.QueryValue(d.DatabaseExistsSql(), {{"pDataBase", database_}}).AsInteger(), 1);
  // The double quotes, semicolon and space make a name that works only when it is quoted as an
  // identifier.
  const std::string odd = "Planta \"Nova\"; x";
  EXPECT_EQ(conn_.QueryValue(d.DatabaseExistsSql(), {{"pDataBase", odd}}).AsInteger(), 0);
  // One statement at a time and outside a transaction, as PostgreSQL refuses to create a database
  // inside a transaction block.
  for (const std::string& sql : d.CreateDatabaseSql(odd)) conn_.Execute(sql);
  EXPECT_EQ(conn_.QueryValue(d.DatabaseExistsSql(), {{"pDataBase", odd}}).AsInteger(), 1);
  // The new database lives in the shared cluster, and the check for 0 above would fail on a later
  // run if it stayed.
  conn_.Execute("drop database " + d.QuoteIdentifier(odd));
}

TEST_F(ConnectionTest, DuplicateResultNamesStayApart) {
  // The three names fold to the same one on the server. Later ones get a number, giving codigo,
  // codigo_1 and codigo_2, so that each can still be reached by name.
  const MemTable t = conn_.Query("select 1 as CODIGO, 2 as codigo, 3 as Codigo");
  ASSERT_EQ(t.ColumnCount(), 3u);
  EXPECT_EQ(t.Columns()[0].name, "codigo");
  EXPECT_EQ(t.Columns()[1].name, "codigo_1");
  EXPECT_EQ(t.Get(0, "CODIGO_2"), Value(int64_t{3}));
}

// Nothing in this test creates the tables: they have to be in the database that FreshDatabase
// hands out.
TEST_F(ConnectionTest, FixtureSchemaLoads) {
  for (const char* table : {"TINI", "TGENERAT", "TFORMATO_ME", "TDATABASE"})
    EXPECT_EQ(conn_.QueryValue(conn_.Dialect().TableExistsSql(), {{"TABLE_NAME", table}}).AsInteger(), 1) << table;
}

// A statement's result columns are described once per connection and
// described again when the table may have changed: after DDL run anywhere
// in the program (committed or taken back), for another number of columns,
// for other parameter types, and on a new login.
TEST_F(ConnectionTest, ColumnDescriptionsFollowTheTablesThroughDdlAndReconnects) {
  Connection other = Connection::Direct(PgParams(SharedCluster(), database_));
  conn_.Execute("create table T (A integer)");
  conn_.Execute("insert into T values (1)");
  // Named columns: a text whose description is kept (a star is described
  // each time, below).
  const std::string leitura = "select A from T";
  // Asks for A through the exact text in leitura, the one whose description can be reused, and for
  // other columns through a star. A column that is not there gives dtUnknown rather than a
  // failure.
  auto tipo = [&](const std::string& coluna) {
    const MemTable t = conn_.Query(coluna == "A" ? leitura : "select * from T");
    const auto c = t.FindColumn(coluna);
    return c ? t.Columns()[*c].type : FieldType::dtUnknown;
  };
  ASSERT_EQ(tipo("A"), FieldType::dtInt32);
  // Asked twice on purpose: the first run describes the statement and the second may use the kept
  // description, which must say the same.
  ASSERT_EQ(tipo("A"), FieldType::dtInt32);

  // The order matters, as each case starts from the type the one before left: integer, then
  // varchar(10), then bigint, and the rolled-back change leaves bigint. The using clause is needed
  // because PostgreSQL will not turn varchar into bigint by itself.
  const struct {
    const char* nome;
    const char* ddl;
    bool transacao;
    bool desfaz;
    FieldType depois;
  } casos[] = {
      {"altered on another connection", "alter table T alter column A type varchar(10)", false, false,
       FieldType::dtAnsiString},
      {"altered in a transaction", "alter table T alter column A type bigint using A::bigint", true, false, FieldType::dtInt64},
      {"altered and rolled back", "alter table T alter column A type varchar(10)", true, true, FieldType::dtInt64},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    if (c.transacao) other.StartTransaction();
    other.Execute(c.ddl);
    if (c.transacao) {
      // The connection that runs it sees the change at once; a rollback
      // takes it back there too.
      EXPECT_EQ(other.Query(leitura).Columns()[0].type, c.desfaz ? FieldType::dtAnsiString : c.depois);
      c.desfaz ? other.Rollback() : other.Commit();
    }
    EXPECT_EQ(other.Query(leitura).Columns()[0].type, c.depois);
    // conn_ did not run the DDL, yet its next query must describe the column as it is now.
    EXPECT_EQ(tipo("A"), c.depois);
    EXPECT_EQ(conn_.QueryValue(leitura).AsInteger(), 1);
  }

  // Another program's DDL (hidden here in a function, so no text this
  // process runs tells of it): a star takes the table's columns as they are
  // now, the same number under other names included.
  conn_.Execute("create table S (X integer)");
  // The words are split as 'al' || 'ter' so that even this create statement does not contain the
  // DDL in readable form. S goes from one column to one column, so a check on the column count
  // alone would miss the change.
  conn_.Execute(
      "create function TROCA() returns integer language plpgsql as $f$ begin execute 'al' || 'ter table S drop X'; "
      "execute 'al' || 'ter table S add Y varchar(5)'; return 1; end $f$");
  const std::string estrela = "select * from S";
  ASSERT_EQ(conn_.Query(estrela).Columns()[0].name, "x");
  ASSERT_EQ(conn_.Query(estrela).Columns()[0].name, "x");
  other.Query("select TROCA()");
  EXPECT_EQ(conn_.Query(estrela).Columns()[0].name, "y");
  EXPECT_EQ(conn_.Query(estrela).Columns()[0].type, FieldType::dtAnsiString);

  // A change no statement here shows: hidden in a function.
  conn_.Execute(
      "create function MUDA() returns integer language plpgsql as $f$ begin execute 'al' || 'ter table T add B "
      "integer'; execute 'al' || 'ter table T alter column A type varchar(10)'; return 1; end $f$");
  ASSERT_EQ(tipo("A"), FieldType::dtInt64);
  other.Query("select MUDA()");
  // A star's columns are described again at once.
  const MemTable estrelaT = conn_.Query("select * from T");
  EXPECT_EQ(estrelaT.Columns()[*estrelaT.FindColumn("A")].type, FieldType::dtAnsiString);
  EXPECT_EQ(tipo("B"), FieldType::dtInt32);
  other.Execute("create function MUDA2() returns integer language plpgsql as $f$ begin execute 'al' || 'ter table T "
                "alter column B type varchar(5)'; return 1; end $f$");
  ASSERT_EQ(tipo("B"), FieldType::dtInt32);
  other.Query("select MUDA2()");
  // A new login describes again.
  conn_.Close();
  conn_.Open();
  EXPECT_EQ(tipo("B"), FieldType::dtAnsiString);

  // A fetch answers with what its cursor holds, whatever its text.
  for (const char* consulta : {"select A from T", "select 1 as UM"}) {
    // A cursor declared without hold exists only inside a transaction.
    conn_.StartTransaction();
    conn_.Execute(std::string("declare C no scroll cursor for ") + consulta);
    const MemTable t = conn_.Query("fetch forward 10 from C");
    // Rolling back closes the cursor, so the name C is free for the second round. The fetch text
    // is the same in both rounds while its columns differ. The rows in t are already in memory and
    // stay readable.
    conn_.Rollback();
    EXPECT_EQ(t.Columns()[0].name, std::string(consulta).find("UM") != std::string::npos ? "um" : "a");
  }

  // The same text with parameters of other types.
  const std::string eco = "select :P as V";
  EXPECT_EQ(conn_.QueryValue(eco, {{"P", int64_t{7}}}).AsString(), "7");
  EXPECT_EQ(conn_.QueryValue(eco, {{"P", "sete"}}).AsString(), "sete");
  EXPECT_EQ(conn_.QueryValue(eco, {{"P", int64_t{8}}}).AsString(), "8");
}

// A program that left the C library's numbers in a locale with a decimal
// comma (a desktop under pt_BR) reads and writes the same decimals.
TEST_F(ConnectionTest, DecimalsAreTheSameUnderADecimalCommaLocale) {
  // Copied into a string at once, because a later setlocale call may overwrite the buffer it
  // returns.
  const std::string antes = std::setlocale(LC_NUMERIC, nullptr);
  if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8")) GTEST_SKIP() << "pt_BR.UTF-8 is not installed";
  // The locale belongs to the whole process. The destructor puts it back on every way out, also
  // when an ASSERT returns early, so later tests are not affected.
  struct Volta {
    std::string l;
    ~Volta() { std::setlocale(LC_NUMERIC, l.c_str()); }
  } volta{antes};
  conn_.Execute("create table TD (I integer, N numeric(12,4), F double precision)");
  // C formatting under this locale would write 16.5 as 16,5, which PostgreSQL does not read as a
  // number.
  EXPECT_EQ(conn_.Execute("insert into TD values (1, :N, :F)",
                          {{"N", Value::FromDecimalText("-1234.5")}, {"F", 16.5}}),
            1);
  const MemTable t = conn_.Query("select N, F, cast(2 as numeric(10,4)) as D from TD");
  ASSERT_EQ(t.RowCount(), 1u);
  EXPECT_EQ(t.Get(0, "N"), Value::FromDecimalText("-1234.5000"));
  EXPECT_EQ(t.Get(0, "F"), Value(16.5));
  EXPECT_EQ(t.Get(0, "D"), Value::FromDecimalText("2.0000"));
  // The server makes this text itself, so it shows what was stored without any number being
  // converted on the client.
  EXPECT_EQ(conn_.QueryValue("select cast(N as varchar(20)) from TD").AsString(), "-1234.5000");
}

}  // namespace
}  // namespace vyn::data
