/*
 * Checks the SQL text built for each database kind, without opening a connection. Two families are
 * covered: statements with names written straight into the text, which NomeDDL and ListaDDL must
 * accept first, and dictionary or catalogue queries, which come back as a ConsultaDDL with the
 * values bound as parameters. Strings are mostly compared whole, so doubled and trailing spaces
 * are part of what is expected. A kind that is not served gives an empty string in some functions
 * and a DatabaseError in others.
 */
#include "framework/data/tb/tb_ddl_textos.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/data/connection/connection_params.h"

namespace vyn::data {
namespace {

using T = TTipoBanco;

// The fields follow the argument order of CampoDDL, with the expected clause last. An obrigatorio
// of 1 asks for "not null".
struct CasoCampo {
  T tipo;
  std::string palavra;
  int obrigatorio;
  std::string tamanho, padrao, calculo, esperado;
};

// The clause is joined in a fixed order: type, default, "not null". Interbase adds its character
// set before the default and its collation at the very end.
TEST(CampoDDL, ClausesOfEveryKind) {
  // The size is trimmed, so " 38 " gives 38, and an empty, blank or zero size gives 150. A default
  // is quoted even for numbers and has its apostrophes doubled. It is dropped for dates, for blobs
  // and for a calculated field, as with 5 next to QTD*VALOR. An aggregate gives no clause even
  // when it is obligatory, and neither does tbODBC.
  const CasoCampo casos[] = {
      {T::tbSQLServer, "ftString", 0, "20", "", "", " varchar (20)"},
      {T::tbSQLServer, "FTGUID", 0, " 38 ", "", "", " varchar (38)"},
      {T::tbSQLServer, "ftString", 0, "", "", "", " varchar (150)"},
      {T::tbSQLServer, "ftString", 0, "0", "", "", " varchar (150)"},
      {T::tbSQLServer, "ftString", 0, "  ", "", "", " varchar (150)"},
      {T::tbSQLServer, "ftString", 1, "10", "A", "", " varchar (10) default 'A' not null "},
      {T::tbSQLServer, "ftString", 0, "10", "O'BRIEN", "", " varchar (10) default 'O''BRIEN'"},
      {T::tbSQLServer, "ftInteger", 1, "", "", "", " int  not null "},
      {T::tbSQLServer, "ftSmallint", 0, "", "7", "", " int default '7'"},
      {T::tbSQLServer, "ftFloat", 0, "", "5", "QTD*VALOR", " float  "},
      {T::tbSQLServer, "ftCurrency", 0, "", "5", "", " float  default '5'"},
      {T::tbSQLServer, "ftSistemaFloatDecimal4", 0, "", "", "", " float  "},
      {T::tbSQLServer, "ftDate", 0, "", "01/01/2020", "", " datetime  "},
      {T::tbSQLServer, "ftTime", 1, "", "", "", " datetime   not null "},
      {T::tbSQLServer, "ftDateTime", 0, "", "", "", " datetime  "},
      {T::tbSQLServer, "ftBlob", 0, "", "x", "", " varbinary(max) "},
      {T::tbSQLServer, "ftMemo", 0, "", "", "", " varbinary(max) "},
      {T::tbSQLServer, "ftAggregate", 1, "", "", "", ""},
      {T::tbPostgreSQL, "ftString", 0, "", "", "", " varchar (150)"},
      {T::tbPostgreSQL, "ftBoolean", 0, "", "1", "", " integer default '1'"},
      {T::tbPostgreSQL, "ftLargeint", 1, "", "", "", " integer  not null "},
      {T::tbPostgreSQL, "ftSistemaFatorConversao", 0, "", "", "", " double precision "},
      {T::tbPostgreSQL, "ftDate", 0, "", "", "", " timestamp(3) "},
      {T::tbPostgreSQL, "ftTime", 0, "", "", "", " timestamp(3) "},
      {T::tbPostgreSQL, "ftDateTime", 0, "", "", "", " timestamp(3) "},
      {T::tbPostgreSQL, "ftGraphic", 0, "", "", "", " bytea "},
      {T::tbInterbase, "ftString", 1, "5", "A", "",
       " varchar (5) character set WIN1252 default 'A' not null  collate PXW_INTL850"},
      {T::tbInterbase, "ftInteger", 0, "", "", "", " integer "},
      {T::tbInterbase, "ftFloat", 0, "", "", "", " double Precision "},
      {T::tbInterbase, "ftDate", 0, "", "", "", " Date "},
      {T::tbInterbase, "ftTime", 0, "", "", "", " time "},
      {T::tbInterbase, "ftDateTime", 0, "", "", "", " TIMESTAMP "},
      {T::tbInterbase, "ftBlob", 0, "", "", "", " BLOB SUB_TYPE 0 SEGMENT SIZE 80 "},
      {T::tbMySQL, "ftString", 0, "8", "", "", " varchar (8)"},
      {T::tbMySQL, "ftWord", 0, "", "", "", " int "},
      {T::tbMySQL, "ftFloat", 0, "", "", "", " double "},
      {T::tbMySQL, "ftDate", 0, "", "", "", " date "},
      {T::tbMySQL, "ftTime", 0, "", "", "", " time "},
      {T::tbMySQL, "ftDateTime", 0, "", "", "", " datetime "},
      {T::tbMySQL, "ftMemo", 0, "", "", "", " LONGBLOB "},
      {T::tbOracle, "ftString", 0, "8", "", "", " Nvarchar2 (8)"},
      {T::tbOracle, "ftAutoInc", 0, "", "", "", " number (9) "},
      {T::tbOracle, "ftFloat", 0, "", "", "", " number "},
      {T::tbOracle, "ftDate", 0, "", "", "", " date  "},
      {T::tbOracle, "ftTime", 0, "", "", "", " TIMESTAMP  "},
      {T::tbOracle, "ftDateTime", 0, "", "", "", " TIMESTAMP  "},
      {T::tbOracle, "ftBlob", 0, "", "", "", " BLOB  "},
      {T::tbODBC, "ftString", 1, "8", "", "", ""},
  };
  // The kind, word, size and default are printed on failure, since the loop would not otherwise
  // show which row was wrong.
  for (const CasoCampo& c : casos)
    EXPECT_EQ(CampoDDL(c.tipo, c.palavra, c.obrigatorio, c.tamanho, c.padrao, c.calculo), c.esperado)
        << util::TipoBancoNome(c.tipo) << " " << c.palavra << " [" << c.tamanho << "] [" << c.padrao << "]";
}

TEST(CampoDDL, RefusesATextSizeThatIsNotANumber) {
  // The size is written between the parentheses of varchar, so this text would close them early
  // and add a column of its own.
  EXPECT_THROW(CampoDDL(T::tbPostgreSQL, "ftString", 0, "10) , X int"), DatabaseError);
}

TEST(NomeDDL, AcceptsPlainNamesOnly) {
  // A name may hold letters, digits and underscores and may not start with a digit: "_X" passes,
  // "1TAB" does not. Quotes and dots are refused too, so neither a quoted nor a qualified name
  // gets through.
  for (const char* bom : {"TPRODUTO", "U_COD_EMPRESA", "PK_T1", "_X"}) EXPECT_EQ(NomeDDL(bom), bom);
  // "#" makes a temporary table on SQL Server; "$" is left out with it.
  for (const char* ruim : {"", "1TAB", "T;drop table X", "T X", "T.COL", "\"T\"", "T--", "#T", "##T", "A$B", "T#"})
    EXPECT_THROW(NomeDDL(ruim), DatabaseError) << ruim;
  // 129 characters is one more than SQL Server allows in an identifier.
  EXPECT_THROW(NomeDDL(std::string(129, 'A')), DatabaseError);
  EXPECT_EQ(ListaDDL({"A", "B"}), "A,B");
  // One bad name refuses the whole list; it is not left out of the result.
  EXPECT_THROW(ListaDDL({"A", "B C"}), DatabaseError);
}

TEST(DropIndexInstrucao, PerKind) {
  // SQL Server index names are unique only within their table, so the table has to be part of the
  // statement there.
  EXPECT_EQ(DropIndexInstrucaoSql(T::tbSQLServer, "TPRODUTO", "IDX1"), "drop index TPRODUTO.IDX1");
  EXPECT_EQ(DropIndexInstrucaoSql(T::tbPostgreSQL, "TPRODUTO", "IDX1"), "drop index IDX1");
  EXPECT_EQ(DropIndexInstrucaoSql(T::tbInterbase, "TPRODUTO", "IDX1"), "drop index IDX1");
  EXPECT_EQ(DropIndexInstrucaoSql(T::tbMySQL, "TPRODUTO", "IDX1"), "drop index IDX1");
  EXPECT_EQ(DropIndexInstrucaoSql(T::tbOracle, "TPRODUTO", "IDX1"), "drop index IDX1");
  // An unserved kind gives an empty string here, not an exception as in the catalogue queries.
  EXPECT_EQ(DropIndexInstrucaoSql(T::tbODBC, "TPRODUTO", "IDX1"), "");
}

// These kinds have no catalogue query, so asking for one throws and cannot be mistaken for
// "nothing found". DropIndexInstrucaoSql still answers for three of the four, because it only
// writes text.
TEST(CatalogoDDL, KindsThatCannotConnectAreRefused) {
  for (T tipo : {T::tbInterbase, T::tbMySQL, T::tbOracle, T::tbODBC}) {
    EXPECT_THROW(VerificaIndiceSql(tipo, "T", "I"), DatabaseError);
    EXPECT_THROW(ExisteIndicePrimarioSql(tipo, "T"), DatabaseError);
    EXPECT_THROW(ConstraintPadraoSql(tipo, "T", "C"), DatabaseError);
    EXPECT_THROW(IndiceDoCampoSql(tipo, "T", "C"), DatabaseError);
  }
  try {
    RecusaTipoDDL(T::tbInterbase);
    FAIL();
  } catch (const DatabaseError& e) {
    // The message names the kind by its short code, FB for tbInterbase. Only that part of the text
    // is fixed.
    EXPECT_NE(std::string(e.what()).find("'FB' is not supported"), std::string::npos) << e.what();
  }
}

std::string Param(const ConsultaDDL& q, const std::string& nome) {
  const Params::Entry* e = q.params.Find(nome);
  return e ? e->value.AsString() : "<none>";
}

TEST(CatalogoDDL, SqlServerStatementsBindTheirValues) {
  // The name is upper-cased before use, so tProduto is bound as TPRODUTO and the key name derived
  // from it is PK_TPRODUTO.
  const ConsultaDDL pk = ExisteIndicePrimarioSql(T::tbSQLServer, "tProduto");
  EXPECT_EQ(pk.sql, "select count(*) as total from sysindexes where id = object_id(:tabela) AND NAME = :indice");
  EXPECT_EQ(Param(pk, "tabela"), "TPRODUTO");
  EXPECT_EQ(Param(pk, "indice"), "PK_TPRODUTO");
  const ConsultaDDL ix = VerificaIndiceSql(T::tbSQLServer, "TPRODUTO", "idx_x");
  // A primary key is looked up like any other index, just under its PK_ name, so both functions
  // share one statement.
  EXPECT_EQ(ix.sql, pk.sql);
  EXPECT_EQ(Param(ix, "indice"), "IDX_X");
  // An apostrophe is accepted here and reaches the parameter unchanged, since a bound value needs
  // no doubling. NomeDDL would refuse the same name.
  const ConsultaDDL dc = ConstraintPadraoSql(T::tbSQLServer, "T'1", "C");
  EXPECT_EQ(dc.sql,
            "SELECT OBJECT_NAME(PARENT_OBJECT_ID) AS TABLE_NAME, COL_NAME (PARENT_OBJECT_ID, PARENT_COLUMN_ID) AS "
            "COLUMN_NAME, NAME AS DEFAULT_CONSTRAINT_NAME FROM SYS.DEFAULT_CONSTRAINTS where "
            "OBJECT_NAME(PARENT_OBJECT_ID)  = :tabela AND COL_NAME (PARENT_OBJECT_ID, PARENT_COLUMN_ID) = :campo");
  EXPECT_EQ(Param(dc, "tabela"), "T'1");
  EXPECT_EQ(Param(dc, "campo"), "C");
  // Only plain indexes are listed: primary keys, unique indexes and unique constraints are
  // filtered out by the query itself.
  const ConsultaDDL ic = IndiceDoCampoSql(T::tbSQLServer, "T", "C");
  EXPECT_EQ(ic.sql,
            "SELECT T.NAME AS TABELA, IND.NAME AS INDICE, COL.NAME AS COLUNA FROM SYS.INDEXES IND INNER JOIN "
            "SYS.INDEX_COLUMNS IC ON IND.OBJECT_ID = IC.OBJECT_ID AND IND.INDEX_ID = IC.INDEX_ID INNER JOIN "
            "SYS.COLUMNS COL ON IC.OBJECT_ID = COL.OBJECT_ID AND IC.COLUMN_ID = COL.COLUMN_ID INNER JOIN SYS.TABLES "
            "T ON IND.OBJECT_ID = T.OBJECT_ID WHERE IND.IS_PRIMARY_KEY = 0 AND IND.IS_UNIQUE = 0 AND "
            "IND.IS_UNIQUE_CONSTRAINT = 0 AND T.IS_MS_SHIPPED = 0 AND T.NAME = :NOME_TABELA AND COL.NAME = "
            ":NOME_CAMPO ORDER BY T.NAME, IND.NAME, IND.INDEX_ID, IC.INDEX_COLUMN_ID;");
  // An index name may repeat across tables on SQL Server, so there is no clash to look for and the
  // query is empty.
  EXPECT_EQ(IndiceEmOutraTabelaSql(T::tbSQLServer, "T", "I").sql, "");
  EXPECT_EQ(ConstraintPadraoSql(T::tbPostgreSQL, "T", "C").sql, "");  // no named defaults there
}

TEST(CatalogoDDL, DictionaryReadsBindTheirValues) {
  // The ftAggregate filter keeps aggregates out of the column list, and SEQUENCIA sets the order
  // of the columns. The bound name is upper-cased to match UPPER(ARQUIVO).
  const ConsultaDDL c = ColunasSatribSql("tddl'x");
  EXPECT_EQ(c.sql,
            "SELECT DISTINCT ARQUIVO, SEQUENCIA, NOME, TIPO, TAMANHO, CHAVE_DE_PESQUISA,MASCARA,DISCRIMINACAO,"
            "VALOR_PADRAO, SOMENTE_LEITURA,  VISIVEL, PREENCHIMENTO_OBRIGATORIO,INCREMENTO, LOOKUP_ARQUIVO, "
            "LOOKUP_CP_PESQUISA,LOOKUP_INDICE, LOOKUP_CP_CHAVE, LOOKUP_CP_RETORNO,  LOG,CALCULO FROM SATRIB "
            "WHERE UPPER(ARQUIVO) = :ARQUIVO AND (TIPO <> 'ftAggregate') ORDER BY SEQUENCIA");
  EXPECT_EQ(Param(c, "ARQUIVO"), "TDDL'X");
  const ConsultaDDL s = ContaColunaSatribSql("t", "col");
  EXPECT_EQ(s.sql, " select count(*) as soma from Satrib where upper(arquivo) = :arquivo and Upper(nome) = :nome");
  EXPECT_EQ(Param(s, "nome"), "COL");
  EXPECT_EQ(LinhasSatribSql("t").sql, "Select * from Satrib where (Upper(arquivo) = :PNome_Tabela)");
  // Ordering by sequencia gives the key columns in the dictionary's order, which decides the
  // column order of the key built from them.
  EXPECT_EQ(ChavesSatribSql("t").sql,
            " select DISTINCT nome,sequencia from satrib where chave_de_pesquisa = :chave and Upper(arquivo) = "
            ":arquivo order by sequencia");
  EXPECT_EQ(Param(ChavesSatribSql("t"), "chave"), "1");
  // ARQUIVO is compared without UPPER here, unlike in the SATRIB queries, so a row stored in lower
  // case would not match an upper-case name.
  EXPECT_EQ(IndicesSindsecSql("T").sql, "SELECT DISTINCT * FROM SINDSEC WHERE ARQUIVO = :ARQUIVO");
  EXPECT_EQ(ColunasSindsecaSql("T", "I").sql,
            "SELECT DISTINCT * FROM SINDSECA WHERE ARQUIVO = :ARQUIVO AND NOME  = :NOME ORDER BY SEQUENCIA");
  // Searches the other way round: it finds the entries whose lookup points at the given table,
  // which are the ones that can block a delete.
  EXPECT_EQ(ReferenciasSatribSql("T").sql,
            "select ARQUIVO,NOME, LOOKUP_INDICE from satrib where lookup_arquivo = :lookup_arquivo");
}

TEST(TextosDDL, StatementsAsWritten) {
  EXPECT_EQ(ApagaConstraintSql("TP", "DF_TP_X"), "ALTER TABLE TP DROP CONSTRAINT DF_TP_X;");
  // SQL Server takes the table after ON in this statement, while DropIndexInstrucaoSql writes
  // TABLE.INDEX.
  EXPECT_EQ(ApagaIndiceDoCampoSql(T::tbSQLServer, "TP", "IX"), "DROP INDEX IX ON TP;");
  EXPECT_EQ(ApagaIndiceDoCampoSql(T::tbPostgreSQL, "TP", "IX"), "drop index IX");
  // PK_ plus the table name has to match what ExisteIndicePrimarioSql looks for, or a key just
  // made would not be found.
  EXPECT_EQ(CriaIndicePrimarioSql("TP", "A,B"), "alter table TP  add constraint PK_TP primary key(A,B)");
  EXPECT_EQ(ApagaIndicePrimarioSql("TP"), "ALTER TABLE TP DROP CONSTRAINT PK_TP");
  EXPECT_EQ(CriaIndiceSql("TP", "IX", "A,B", true), "CREATE UNIQUE INDEX IX ON TP(A,B)");
  EXPECT_EQ(CriaIndiceSql("TP", "IX", "A", false), "CREATE INDEX IX ON TP(A)");
  // The flag changes only the letter case and the leading space. The query gives one row per
  // repeated key: for keys 1/1, 1/1, 2/5, 2/5 and 3/1 it returns two rows, each with a total of 2.
  EXPECT_EQ(DuplicadosContaSql("TP", "A,B", true), "SELECT COUNT(*) AS TOTAL FROM TP GROUP BY A,B HAVING COUNT(*) > 1");
  EXPECT_EQ(DuplicadosContaSql("TP", "A", false), " select count(*) as total from TP group by A having count(*) > 1");
  EXPECT_EQ(DuplicadosListaSql("TP", "A,B"), " select A,B from TP group by A,B having count(*) > 1");
  // The type clause brings its own leading space, as CampoDDL writes it, so nothing is put between
  // the column name and the clause.
  EXPECT_EQ(AdicionaColunaSql("TP", "X", " int "), "alter table TP add X int ");
  EXPECT_EQ(ApagaColunaSql("TP", "X"), "alter table TP drop column X");
  EXPECT_EQ(ApagaTabelaSql("TP"), "drop table TP");
  // The name is checked inside the function that builds the text, so a caller that skips NomeDDL
  // still gets the exception.
  EXPECT_THROW(ApagaColunaSql("TP", "X; drop table TP"), DatabaseError);
  EXPECT_THROW(CriaIndiceSql("TP", "I X", "A", false), DatabaseError);
}

}  // namespace
}  // namespace vyn::data
