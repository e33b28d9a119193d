// Statement texts from outside read with each engine's quoting: one
// statement or several, a read or anything else, and the quotes and comments
// that hide or do not hide a ";".
#include "framework/data/connection/sql_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vyn::data {
namespace {

constexpr DriverKind kPG = DriverKind::kPG;
constexpr DriverKind kMS = DriverKind::kMSSQL;

struct Caso {
  DriverKind kind;
  std::string sql;
  bool aceito;
};

template <size_t N>
void Conferir(const Caso (&casos)[N], std::string (*recusa)(std::string_view, DriverKind)) {
  for (const Caso& c : casos) {
    SCOPED_TRACE((c.kind == kPG ? "PG: " : "MSSQL: ") + c.sql);
    const std::string motivo = recusa(c.sql, c.kind);
    EXPECT_EQ(motivo.empty(), c.aceito) << motivo;
  }
}

TEST(SqlText, OneStatementOrSeveral) {
  const Caso casos[] = {
      {kPG, "select 1", true},
      {kPG, "select 1;", true},
      {kPG, "select 1 ;  -- fim\n /* fim */ ", true},
      {kPG, "select ';'", true},
      {kPG, "select 'it''s; here'", true},
      {kPG, "select \"a;b\" from t", true},
      {kPG, "select \"a\"\";b\" from t", true},
      {kPG, "select 1 -- ; delete from t", true},
      {kPG, "select 1 /* ; */", true},
      {kPG, "select 1 /* /* ; */ ; */", true},  // nested
      {kPG, "select $$;$$", true},
      {kPG, "select $tag$ ; $$ ; $tag$", true},
      {kPG, "select E'\\'; x'", true},  // the backslash keeps the quote
      {kPG, "select e'\\\\'", true},
      {kPG, "select $1, a$b from t", true},
      {kPG, "select 1; commit", false},
      {kPG, "select 1;;", false},
      {kPG, "select 1; commit; delete from t where c = 2", false},
      {kPG, "select 1 /* x */ ; /* y */ delete from t", false},
      {kPG, "select '';delete from t", false},
      {kPG, "select 'a'';' ; delete from t", false},
      // PostgreSQL does not nest a "--" in a block comment, and ends a "--"
      // comment at the line break.
      {kPG, "select 1 -- x\n; delete from t", false},
      {kPG, "select 1 /* -- */ ; delete from t", false},
      // A plain string on PostgreSQL has no backslash escape; a word ending
      // in e before a quote is no E'' string.
      {kPG, "select '\\'; delete from t; --'", false},
      {kPG, "select somee'\\'; delete from t; --'", false},
      // After a number, e and a quote start an E'' string.
      {kPG, "select 1e'\\'; x'", true},
      {kPG, "select 1e5'\\'; delete from t; --'", false},
      // An E'' string goes on after a line break, escapes included.
      {kPG, "select E'x'\n'\\' '; delete from t; --'", false},
      {kPG, "select E'x' -- c\n  '\\' ; '", true},
      {kPG, "select E'x' '\\' ; '", false},  // no line break: a new plain string
      // SQL Server's [] names; a dollar there is no quote.
      {kMS, "select [a;b] from t", true},
      {kMS, "select [a]];b] from t", true},
      {kMS, "select N'it''s;'", true},
      {kMS, "select '\\'; delete from t; --'", false},
      {kMS, "select $$;$$", false},
      {kPG, "select [a;b] from t", false},
      {kMS, "select 1 /* /* ; */ ; */", true},
      {kMS, "select 1 /* /* */ ' */ ; delete from t; --'", false},
      // Nothing to run, or a quote or comment left open.
      {kPG, "", false},
      {kPG, " ; ", false},
      {kPG, "-- nada", false},
      {kPG, "select 'x", false},
      {kPG, "select \"x", false},
      {kPG, "select E'x\\'", false},
      {kPG, "select $$x$", false},
      {kPG, "select 1 /* x", false},
      {kPG, "select 1 /* /* x */", false},
      {kMS, "select [x", false},
  };
  Conferir(casos, RefusalOfStatement);
}

TEST(SqlText, TheRefusalSaysWhy) {
  EXPECT_EQ(RefusalOfStatement("select 1; commit", kPG), "mais de um comando");
  EXPECT_EQ(RefusalOfStatement("select 'x", kPG), "aspas sem fim");
  EXPECT_EQ(RefusalOfStatement("select 1 /* x", kMS), "comentário sem fim");
  EXPECT_EQ(RefusalOfStatement("  ", kMS), "nenhum comando");
  EXPECT_EQ(RefusalOfRead("delete from t", kPG), "não é uma leitura (começa com delete)");
  EXPECT_EQ(RefusalOfRead("'x'", kPG), "não começa com select, with, values ou table");
  EXPECT_EQ(RefusalOfRead("select 1 commit", kMS), "palavra não permitida numa leitura: commit");
}

TEST(SqlText, AReadOpensWithSelectWithValuesOrTable) {
  const Caso casos[] = {
      {kPG, "select 1", true},
      {kPG, "  -- c\n /* c */ ((SELECT 1)) union (select 2)", true},
      {kPG, "WITH x as (select 1) select * from x", true},
      {kPG, "values (1), (2)", true},
      {kPG, "table tmaquina", true},
      {kPG, "delete from t", false},
      {kPG, "commit", false},
      {kPG, "begin", false},
      {kPG, "set transaction read write", false},
      {kPG, "copy (select 1) to program 'touch x'", false},
      {kPG, "do $$ begin delete from t; end $$", false},
      {kPG, "call p()", false},
      {kPG, "show all", false},
      {kPG, "explain analyze delete from t", false},
      {kPG, "selectx 1", false},
      {kPG, "(delete from t)", false},
      {kPG, "select 1; delete from t", false},
      // Writing CTEs and functions are the read-only transaction's to refuse.
      {kPG, "with d as (delete from t returning *) select * from d", true},
      {kMS, "select c from t with (nolock) where x = 'commit'", true},
      {kMS, "select [update], \"delete\" from t -- exec", true},
      {kMS, "select @@rowcount, #t.x from #t", true},
      // SQL Server needs no ";" between statements.
      {kMS, "select 1 commit delete from t", false},
      {kMS, "select 1 delete from t", false},
      {kMS, "select 1update t set c = 2", false},
      {kMS, "with x as (select 1 as c) delete from t", false},
      {kMS, "select * into t2 from t", false},
      {kMS, "select 1 exec xp_cmdshell 'dir'", false},
      {kMS, "select * from openrowset('SQLNCLI', 'x', 'select 1')", false},
      {kMS, "select 1 waitfor delay '00:10'", false},
      {kMS, "exec sp_who", false},
      {kMS, "declare @x int", false},
      {kMS, "select 1 SET IMPLICIT_TRANSACTIONS OFF", false},
  };
  Conferir(casos, RefusalOfRead);
}

// The standard paging clause is a read on both engines; a cursor's "fetch"
// is not, wherever it stands.
TEST(SqlText, ReadsWithPagingAreReadsOnBothEngines) {
  const Caso casos[] = {
      {kMS, "select x from t order by x offset 0 rows fetch next 10 rows only", true},
      {kMS, "SELECT x FROM t ORDER BY x OFFSET 20 ROWS FETCH FIRST 1 ROW ONLY", true},
      {kMS, "select x from t order by x offset @ini rows fetch next @n rows only", true},
      {kMS, "select x from t order by x offset (2 * 10) rows fetch next (10) rows only", true},
      {kMS, "select * from (select x from t order by x offset 0 rows fetch next 5 rows only) a", true},
      {kMS, "select 'fetch' as c, [fetch] from t", true},
      {kMS, "select x from t order by x offset 0 rows", true},
      {kMS, "select 1 fetch next from c", false},
      {kMS, "select 1 fetch from c", false},
      {kMS, "select x from t order by x offset 0 rows fetch next from c", false},
      {kMS, "select x from t order by x offset 0 rows fetch next 10 rows only fetch next from c", false},
      {kMS, "select x from t order by x rows fetch next 10 rows only", false},
      {kMS, "select x from t order by x offset 0 rows fetch next 10 rows only delete from t", false},
      {kMS, "declare c cursor for select x from t open c fetch next from c", false},
      {kPG, "select x from t order by x offset 0 rows fetch next 10 rows only", true},
      {kPG, "select x from t order by x fetch first 10 rows only", true},
      {kPG, "select x from t order by x limit 10 offset 20", true},
  };
  Conferir(casos, RefusalOfRead);
}

// What would write through a read on PostgreSQL, written for SQL Server:
// each is refused before it reaches the server.
TEST(SqlText, HostileReadsAreRefusedOnSqlServer) {
  for (const char* sql : {
           "select CODIGO from TMAQUINA; commit; delete from TMAQUINA where CODIGO = 2",
           "select CODIGO from TMAQUINA commit delete from TMAQUINA where CODIGO = 2",
           "select 1; rollback; insert into TMAQUINA (CODIGO) values (9)",
           "select 1 rollback insert TMAQUINA (CODIGO) values (9)",
           "commit; update TMAQUINA set NOME = 'x'",
           "with d as (select * from TMAQUINA) delete from d",
           "select next value for dbo.SONDA",
           "select * into TMAQUINA2 from TMAQUINA",
           "select 1 set transaction isolation level read uncommitted",
           "select 1 begin tran",
           "select 1 save tran x",
           "copy (select 1) to program 'touch x'",
           "do $$ begin delete from TMAQUINA; end $$",
           "select 1 exec('delete from TMAQUINA')",
           "select 1 execute sp_executesql N'delete from TMAQUINA'",
           "select * from opendatasource('SQLNCLI', 'x').b.dbo.t",
           "select * from openquery(LINK, 'update t set c = 1')",
           "select 1 dbcc checkident('TMAQUINA', reseed, 0)",
           "select 1 truncate table TMAQUINA",
           "select 1 drop table TMAQUINA",
           "select 1 shutdown",
       }) {
    SCOPED_TRACE(sql);
    EXPECT_NE(RefusalOfRead(sql, kMS), "");
  }
  for (const char* sql : {"select ';'", "select 1 /* ; */", "select [next], value from t for xml auto"}) {
    SCOPED_TRACE(sql);
    EXPECT_EQ(RefusalOfRead(sql, kMS), "");
  }
}

TEST(SqlText, WordsOutsideQuotesAndCommentsInLowerCase) {
  const SqlText t = ReadSqlText("Select A, 'B' /* C */ from \"D\" -- E\n where F$1 = $x$G$x$", kPG);
  EXPECT_EQ(t.first, "select");
  EXPECT_EQ(t.words, (std::vector<std::string>{"select", "a", "from", "where", "f$1"}));
}

}  // namespace
}  // namespace vyn::data
