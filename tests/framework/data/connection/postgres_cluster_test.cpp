// The private PostgreSQL cluster, reached the way the data-access layer will
// reach it: unixODBC and psqlODBC over TCP with a password login.
#include "support/postgres_cluster.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <optional>
#include <string>

#include "framework/data/connection/physical_connection.h"

namespace vyn::test {
namespace {

// Just enough raw ODBC to log in and read one value.
class OdbcSession {
 public:
  // The order is fixed: the driver's log is turned off before anything can load the driver, and
  // the environment must know its ODBC version before a connection handle can be taken from it.
  // The login timeout of 10 seconds only works when set before connecting.
  OdbcSession() {
    data::ConnectionParams driver;
    driver.driverName = "PG";
    driver.odbcDriver = PostgresOdbcDriver();
    data::KeepPgDriverLogOff(driver);  // no psqlodbc_*.log left in /tmp
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(10), 0);
  }
  // Goes in the reverse order of the constructor. ODBC refuses to free a connection handle that is
  // still connected, or an environment that still has connections.
  ~OdbcSession() {
    if (connected_) SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  // The handles have one owner; a copy would free them a second time.
  OdbcSession(const OdbcSession&) = delete;
  OdbcSession& operator=(const OdbcSession&) = delete;

  // Empty when connected, else the driver's diagnostics.
  std::string Connect(const std::string& connection_string) {
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    // SQL_DRIVER_NOPROMPT makes an incomplete connection string fail instead of opening a dialog.
    // The const_cast is there because the ODBC call takes a non-const pointer.
    const SQLRETURN rc = SQLDriverConnect(
        dbc_, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
        SQL_NTS, out, sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
    connected_ = SQL_SUCCEEDED(rc);
    return connected_ ? "" : "connect failed: " + Diagnostics(SQL_HANDLE_DBC, dbc_);
  }

  // Runs a statement and returns the first column of its first row (if any),
  // with that column's SQL type.
  struct Value {
    std::string text;
    SQLSMALLINT type = 0;
  };
  // The result is empty for a statement without a result set, for a query without rows and for a
  // failed statement; the last also marks the test as failed.
  std::optional<Value> Query(const std::string& sql) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt);
    std::optional<Value> result;
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                 SQL_NTS);
    // SQL_NO_DATA is not an error here: ODBC returns it for an update or delete that touches no
    // row.
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
      ADD_FAILURE() << sql << ": " << Diagnostics(SQL_HANDLE_STMT, stmt);
    } else {
      SQLSMALLINT columns = 0;
      SQLNumResultCols(stmt, &columns);
      // A create or insert has 0 columns, and fetching from it would be an error.
      if (columns > 0 && SQL_SUCCEEDED(SQLFetch(stmt))) {
        Value v;
        SQLCHAR name[128];
        SQLSMALLINT name_len = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        SQLDescribeCol(stmt, 1, name, sizeof name, &name_len, &v.type, &size, &digits, &nullable);
        char buf[256];
        SQLLEN len = 0;
        // Everything is read as characters, and binary data arrives as hex digits, two for a byte.
        // Text beyond 255 characters is cut to fit buf. A NULL leaves text empty, so it looks the
        // same as an empty string.
        if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buf, sizeof buf, &len)) &&
            len != SQL_NULL_DATA)
          v.text = buf;
        result = v;
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return result;
  }

  // "<no row>" keeps a missing row apart from an empty value; a failed statement gives it too.
  std::string Text(const std::string& sql) {
    const auto v = Query(sql);
    return v ? v->text : "<no row>";
  }

 private:
  static std::string Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::string all;
    SQLCHAR state[6], message[1024];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // ODBC numbers diagnostic records from 1, and the call stops succeeding after the last one.
    for (SQLSMALLINT i = 1; SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message,
                                                        sizeof message, &len));
         ++i)
      all += std::string(reinterpret_cast<char*>(state)) + " " +
             reinterpret_cast<char*>(message) + "\n";
    return all;
  }

  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

TEST(PostgresClusterTest, PasswordLoginOverTcpAndNewDatabase) {
  // This test starts a cluster of its own instead of using the shared one, so it can create
  // databases freely.
  PostgresCluster pg;
  ASSERT_GT(pg.Port(), 0);
  {
    OdbcSession s;
    // Connect returns an empty string on success, so a failed comparison prints the driver's
    // diagnostics.
    ASSERT_EQ(s.Connect(pg.OdbcConnectionString("postgres")), "");
    EXPECT_EQ(s.Text("select 1"), "1");
    EXPECT_EQ(s.Text("select current_user"), pg.Superuser());
    // Over TCP on our port, not the local socket.
    EXPECT_EQ(s.Text("select host(inet_server_addr())"), "127.0.0.1");
    EXPECT_EQ(s.Text("select inet_server_port()"), std::to_string(pg.Port()));
    // The password login went through scram, not a trusted shortcut.
    EXPECT_EQ(s.Text("select auth_method from pg_hba_file_rules where type = 'host' "
                     "and address = '127.0.0.1' and 'all' = any(database)"),
              "scram-sha-256");
    // bytea must reach the data layer as long binary, not as text.
    const auto bytes = s.Query("select '\\x0102ff'::bytea");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->type, SQL_LONGVARBINARY);
    EXPECT_EQ(bytes->text, "0102ff");
  }

  pg.CreateDatabase("vyn_plant");
  OdbcSession s;
  ASSERT_EQ(s.Connect(pg.OdbcConnectionString("vyn_plant")), "");
  EXPECT_EQ(s.Text("select current_database()"), "vyn_plant");
  EXPECT_EQ(s.Text("select pg_encoding_to_char(encoding) from pg_database "
                   "where datname = current_database()"),
            "UTF8");
  // The name is already taken, and the helper reports that by throwing.
  EXPECT_THROW(pg.CreateDatabase("vyn_plant"), std::runtime_error);
  EXPECT_NE(OdbcSession().Connect(pg.OdbcConnectionString("no_such_db")), "");
}

TEST(PostgresClusterTest, RestartKeepsPortAndData) {
  PostgresCluster pg;
  const int port = pg.Port();
  {
    // The inner block ends this session before the cluster is stopped, so the plain stop is tested
    // apart from the one with a session still open.
    OdbcSession s;
    ASSERT_EQ(s.Connect(pg.OdbcConnectionString()), "");
    s.Query("create table kept (n integer)");
    s.Query("insert into kept values (42)");
  }
  pg.Stop();
  // Without this check, a Stop() that did nothing would go unnoticed and the port and data would
  // match anyway.
  EXPECT_NE(OdbcSession().Connect(pg.OdbcConnectionString()), "");
  pg.Start();
  EXPECT_EQ(pg.Port(), port);
  {
    OdbcSession s;
    ASSERT_EQ(s.Connect(pg.OdbcConnectionString()), "");
    EXPECT_EQ(s.Text("select n from kept"), "42");
  }
  // Fast shutdown does not wait for open sessions.
  OdbcSession held;
  ASSERT_EQ(held.Connect(pg.OdbcConnectionString()), "");
  pg.Restart();
  EXPECT_EQ(pg.Port(), port);
  OdbcSession s;
  ASSERT_EQ(s.Connect(pg.OdbcConnectionString()), "");
  // The table has one row, so the count is 1; the data has now outlived two restarts.
  EXPECT_EQ(s.Text("select count(*) from kept"), "1");
}

TEST(PostgresClusterTest, WrongPasswordRefusedAndBracedValuesAccepted) {
  PostgresCluster pg;
  const std::string refused =
      OdbcSession().Connect(pg.OdbcConnectionString("postgres", pg.Superuser(), pg.Password() + "x"));
  EXPECT_NE(refused.find("password authentication failed"), std::string::npos) << refused;

  // A password with the connection string's own delimiters must survive quoting.
  const std::string tricky = "a}b;c=d{e";
  {
    OdbcSession admin;
    ASSERT_EQ(admin.Connect(pg.OdbcConnectionString()), "");
    // The role is made with the password as an SQL literal, so only the connection string has to
    // cope with the delimiters.
    admin.Query("create role plant login password 'a}b;c=d{e'");
  }
  OdbcSession s;
  ASSERT_EQ(s.Connect(pg.OdbcConnectionString("postgres", "plant", tricky)), "");
  EXPECT_EQ(s.Text("select current_user"), "plant");
  // "a}b" is the part before the semicolon. Its refusal shows that the server compares the whole
  // password and that the login above did not pass with a cut one.
  EXPECT_NE(OdbcSession().Connect(pg.OdbcConnectionString("postgres", "plant", "a}b")), "");
}

}  // namespace
}  // namespace vyn::test
