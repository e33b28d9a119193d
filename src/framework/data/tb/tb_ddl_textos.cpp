/*
 * Builds SQL text for bringing a database into line with the dictionary tables; nothing here opens
 * a connection or runs a statement. Two kinds of text leave it: queries that carry their values as
 * bound parameters in a ConsultaDDL, and plain DDL strings, where names cannot be bound and so
 * pass through NomeDDL before being joined in. Functions that depend on the database kind either
 * choose a dialect or refuse it through RecusaTipoDDL. An empty text is a normal answer meaning
 * the kind or type word has nothing to run, so a caller tests for it before executing.
 */
#include "framework/data/tb/tb_ddl_textos.h"

#include <algorithm>
#include <cctype>

#include "framework/data/connection/connection_params.h"

namespace vyn::data {

namespace {

// Works byte by byte. The cast to unsigned char is needed because toupper is undefined for
// negative values, which a plain char can hold for accented letters.
std::string Maiusculas(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return r;
}

// Blank text returns early, since substr at npos would throw. For " 30 " the first kept position
// is 1 and the last is 2, so the length is 2 - 1 + 1 = 2.
std::string Apara(std::string_view s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1));
}

// Column defaults sit inside DDL, where a parameter cannot be bound, so the value is written as a
// quoted literal: D'or becomes 'D''or'.
std::string Literal(std::string_view s) {
  std::string r = "'";
  for (char c : s) r += c == '\'' ? std::string("''") : std::string(1, c);
  return r + "'";
}

bool Um(std::string_view w, std::initializer_list<std::string_view> lista) {
  return std::find(lista.begin(), lista.end(), w) != lista.end();
}

// Dictionary type words that share a column type fall into one group, so Tipo needs one dialect
// switch per group. kNenhum leads to an empty clause.
enum class Grupo { kTexto, kInteiro, kReal, kData, kHora, kDataHora, kBlob, kNenhum };

// Expects the word already in upper case, as CampoDDL passes it. FTBOOLEAN and FTAUTOINC become
// plain integers, with no boolean type and no identity clause.
Grupo GrupoDe(const std::string& w) {
  if (Um(w, {"FTSTRING", "FTGUID"})) return Grupo::kTexto;
  if (Um(w, {"FTINTEGER", "FTSMALLINT", "FTBOOLEAN", "FTWORD", "FTAUTOINC", "FTLARGEINT"})) return Grupo::kInteiro;
  if (Um(w, {"FTFLOAT", "FTCURRENCY", "FTSISTEMAFLOATVLUNITARIO", "FTSISTEMAFLOATPERCENTUAL",
             "FTSISTEMAFLOATQUANTIDADE", "FTSISTEMAFATORCONVERSAO", "FTSISTEMAFLOATDECIMAL4"}))
    return Grupo::kReal;
  if (w == "FTDATE") return Grupo::kData;
  if (w == "FTTIME") return Grupo::kHora;
  if (w == "FTDATETIME") return Grupo::kDataHora;
  if (Um(w, {"FTBLOB", "FTMEMO", "FTGRAPHIC"})) return Grupo::kBlob;
  return Grupo::kNenhum;
}

// The clause without default, not null and collation.
std::string Tipo(TTipoBanco tipo, Grupo g, const std::string& n) {
  using T = TTipoBanco;
  switch (g) {
    // Only this group uses the length n; the others ignore it. Integer and real clauses below all
    // end in a space, which CampoDDL relies on when it appends a default.
    case Grupo::kTexto:
      switch (tipo) {
        case T::tbInterbase: return " varchar (" + n + ") character set WIN1252";
        case T::tbOracle: return " Nvarchar2 (" + n + ")";
        default: return " varchar (" + n + ")";
      }
    case Grupo::kInteiro:
      switch (tipo) {
        case T::tbInterbase: case T::tbPostgreSQL: return " integer ";
        case T::tbOracle: return " number (9) ";
        default: return " int ";
      }
    case Grupo::kReal:
      switch (tipo) {
        case T::tbInterbase: return " double Precision ";
        case T::tbMySQL: return " double ";
        case T::tbOracle: return " number ";
        case T::tbPostgreSQL: return " double precision ";
        default: return " float  ";
      }
    case Grupo::kData:
      switch (tipo) {
        case T::tbInterbase: return " Date ";
        case T::tbMySQL: return " date ";
        case T::tbOracle: return " date  ";
        case T::tbPostgreSQL: return " timestamp(3) ";
        default: return " datetime  ";
      }
    case Grupo::kHora:
      switch (tipo) {
        case T::tbInterbase: case T::tbMySQL: return " time ";
        case T::tbOracle: return " TIMESTAMP  ";
        case T::tbPostgreSQL: return " timestamp(3) ";
        default: return " datetime  ";
      }
    case Grupo::kDataHora:
      switch (tipo) {
        case T::tbInterbase: return " TIMESTAMP ";
        case T::tbMySQL: return " datetime ";
        case T::tbOracle: return " TIMESTAMP  ";
        case T::tbPostgreSQL: return " timestamp(3) ";
        default: return " datetime  ";
      }
    case Grupo::kBlob:
      switch (tipo) {
        case T::tbInterbase: return " BLOB SUB_TYPE 0 SEGMENT SIZE 80 ";
        case T::tbMySQL: return " LONGBLOB ";
        case T::tbOracle: return " BLOB  ";
        case T::tbPostgreSQL: return " bytea ";
        default: return " varbinary(max) ";
      }
    case Grupo::kNenhum: break;
  }
  return {};
}

bool Servidor(TTipoBanco tipo) { return tipo == TTipoBanco::tbSQLServer; }

ConsultaDDL Contagem(std::string sql, Params p) { return {std::move(sql), std::move(p)}; }

}  // namespace

// Names are written without quotes, so the database applies its own letter-case rules to them. The
// emptiness test must come first because nome[0] is read after it. "PK_CLIENTE" passes; "2VIA", "A
// B" and "A.B" throw, which also rules out schema-qualified names.
std::string NomeDDL(std::string_view nome) {
  const bool ok = !nome.empty() && nome.size() <= 128 && !std::isdigit(static_cast<unsigned char>(nome[0])) &&
                  std::all_of(nome.begin(), nome.end(), [](char c) {
                    // No "#" or "$": a leading "#" makes a temporary table on SQL Server.
                    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                  });
  if (!ok) throw DatabaseError("nome inválido para DDL: '" + std::string(nome) + "'");
  return std::string(nome);
}

// {"ID", "NOME"} gives "ID,NOME", and an empty list gives empty text. One bad name throws, so no
// partial list is returned.
std::string ListaDDL(const std::vector<std::string>& nomes) {
  std::string r;
  for (const std::string& n : nomes) r += (r.empty() ? "" : ",") + NomeDDL(n);
  return r;
}

std::string CampoDDL(TTipoBanco tipo, std::string_view campo, int obrigatorio, std::string_view tamanho,
                     std::string_view padrao, std::string_view calculo) {
  // Leaves before the length check, so tbODBC never raises an error here.
  if (tipo == TTipoBanco::tbODBC) return {};
  const Grupo g = GrupoDe(Maiusculas(campo));
  std::string n = Apara(tamanho);
  // A missing or zero length becomes 150, giving " varchar (150)" on SQL Server.
  if (n.empty() || n == "0") n = "150";
  // The length is joined into the clause as text, so anything but digits is refused, including a
  // sign or a "10,2" form. Other groups do not use it and skip the test.
  if (g == Grupo::kTexto && !std::all_of(n.begin(), n.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    throw DatabaseError("tamanho inválido: '" + n + "'");
  std::string r = Tipo(tipo, g, n);
  if (r.empty()) return r;
  // A calculated column gets no default, nor do date, time and blob columns. Numeric defaults are
  // quoted too and need no leading space. On SQL Server, FTSTRING with length 30, default X and
  // obrigatorio 1 gives " varchar (30) default 'X' not null ".
  if (Apara(calculo).empty() && !padrao.empty()) {
    if (g == Grupo::kTexto) r += " default " + Literal(padrao);
    else if (g == Grupo::kInteiro || g == Grupo::kReal) r += "default " + Literal(padrao);
  }
  if (obrigatorio == 1) r += " not null ";
  // The collation goes last, after the default and the not null.
  if (tipo == TTipoBanco::tbInterbase && g == Grupo::kTexto) r += " collate PXW_INTL850";
  return r;
}

// Returns normally for the two accepted kinds alone. For the rest, DriverKindFromName is called to
// raise the same error a connection would give.
void RecusaTipoDDL(TTipoBanco tipo) {
  switch (tipo) {
    case TTipoBanco::tbSQLServer: case TTipoBanco::tbPostgreSQL: return;
    case TTipoBanco::tbInterbase: DriverKindFromName("FB"); break;
    case TTipoBanco::tbODBC: DriverKindFromName("ODBC"); break;
    default: DriverKindFromName(util::TipoBancoNome(tipo)); break;
  }
  // Reached if DriverKindFromName returns instead of throwing, so a refused kind can never fall
  // through to the caller.
  throw DatabaseError("database kind not supported");
}

// SQL Server index names are unique per table, so the table must be named as well; the other kinds
// take the index name by itself.
std::string DropIndexInstrucaoSql(TTipoBanco tipo, std::string_view tabela, std::string_view indice) {
  if (tipo == TTipoBanco::tbODBC) return {};
  if (Servidor(tipo)) return "drop index " + NomeDDL(tabela) + "." + NomeDDL(indice);
  return "drop index " + NomeDDL(indice);
}

// Both sides of the ARQUIVO comparison are upper-cased, so the spelling in the dictionary does not
// matter. Rows of type ftAggregate are left out, and so are rows with a null TIPO, because the <>
// test is not true for null.
ConsultaDDL ColunasSatribSql(std::string_view tabela) {
  return {"SELECT DISTINCT ARQUIVO, SEQUENCIA, NOME, TIPO, TAMANHO, CHAVE_DE_PESQUISA,MASCARA,DISCRIMINACAO,"
          "VALOR_PADRAO, SOMENTE_LEITURA,  VISIVEL, PREENCHIMENTO_OBRIGATORIO,INCREMENTO, LOOKUP_ARQUIVO, "
          "LOOKUP_CP_PESQUISA,LOOKUP_INDICE, LOOKUP_CP_CHAVE, LOOKUP_CP_RETORNO,  LOG,CALCULO FROM SATRIB "
          "WHERE UPPER(ARQUIVO) = :ARQUIVO AND (TIPO <> 'ftAggregate') ORDER BY SEQUENCIA",
          {{"ARQUIVO", Maiusculas(tabela)}}};
}

// Always yields one row; soma is 0 when the dictionary does not have the column.
ConsultaDDL ContaColunaSatribSql(std::string_view tabela, std::string_view coluna) {
  return {" select count(*) as soma from Satrib where upper(arquivo) = :arquivo and Upper(nome) = :nome",
          {{"arquivo", Maiusculas(tabela)}, {"nome", Maiusculas(coluna)}}};
}

// Unlike ColunasSatribSql, this keeps ftAggregate rows and promises no order.
ConsultaDDL LinhasSatribSql(std::string_view tabela) {
  return {"Select * from Satrib where (Upper(arquivo) = :PNome_Tabela)", {{"PNome_Tabela", Maiusculas(tabela)}}};
}

// Returns the rows flagged 1 in chave_de_pesquisa, in key order. sequencia is selected because a
// DISTINCT query can sort only by columns it returns.
ConsultaDDL ChavesSatribSql(std::string_view tabela) {
  return {" select DISTINCT nome,sequencia from satrib where chave_de_pesquisa = :chave and Upper(arquivo) = "
          ":arquivo order by sequencia",
          {{"chave", int64_t{1}}, {"arquivo", Maiusculas(tabela)}}};
}

// ARQUIVO is compared with the name exactly as given, without the upper-casing used for SATRIB, so
// letter case counts wherever the database compares it.
ConsultaDDL IndicesSindsecSql(std::string_view tabela) {
  return {"SELECT DISTINCT * FROM SINDSEC WHERE ARQUIVO = :ARQUIVO", {{"ARQUIVO", std::string(tabela)}}};
}

// The order by SEQUENCIA sets the column order of the index, which decides the searches it can
// serve.
ConsultaDDL ColunasSindsecaSql(std::string_view tabela, std::string_view indice) {
  return {"SELECT DISTINCT * FROM SINDSECA WHERE ARQUIVO = :ARQUIVO AND NOME  = :NOME ORDER BY SEQUENCIA",
          {{"ARQUIVO", std::string(tabela)}, {"NOME", std::string(indice)}}};
}

// Reads the dictionary backwards: tabela is the table pointed at, and each ARQUIVO returned is a
// table whose NOME column looks it up.
ConsultaDDL ReferenciasSatribSql(std::string_view tabela) {
  return {"select ARQUIVO,NOME, LOOKUP_INDICE from satrib where lookup_arquivo = :lookup_arquivo",
          {{"lookup_arquivo", std::string(tabela)}}};
}

ConsultaDDL ParesSlookupSql(std::string_view arquivo, std::string_view campo) {
  return {"select CAMPOPAI, CAMPOFILHO from SLOOKUP where arquivo = :arquivo and campo = :campo",
          {{"arquivo", std::string(arquivo)}, {"campo", std::string(campo)}}};
}

// Relies on the PK_ plus table name that CriaIndicePrimarioSql gives the constraint. A primary key
// under another name counts as absent.
ConsultaDDL ExisteIndicePrimarioSql(TTipoBanco tipo, std::string_view tabela) {
  return VerificaIndiceSql(tipo, Maiusculas(tabela), "PK_" + Maiusculas(tabela));
}

// PostgreSQL folds unquoted names to lower case, so both sides are lowered there and the
// upper-cased indice still matches. The search stays within the current schema.
ConsultaDDL VerificaIndiceSql(TTipoBanco tipo, std::string_view tabela, std::string_view indice) {
  RecusaTipoDDL(tipo);
  Params p{{"tabela", std::string(tabela)}, {"indice", Maiusculas(indice)}};
  if (Servidor(tipo))
    return Contagem("select count(*) as total from sysindexes where id = object_id(:tabela) AND NAME = :indice", p);
  return Contagem("select count(*) as total from pg_indexes where (schemaname = current_schema()) and "
                  "(lower(tablename) = lower(:tabela)) and (lower(indexname) = lower(:indice))",
                  p);
}

// SQL Server keeps a column default as a named constraint that blocks dropping the column, so its
// name must be found first for ApagaConstraintSql. PostgreSQL drops the default with the column,
// hence the empty result. Refused kinds throw before that, so empty never stands for them.
ConsultaDDL ConstraintPadraoSql(TTipoBanco tipo, std::string_view tabela, std::string_view campo) {
  RecusaTipoDDL(tipo);
  if (!Servidor(tipo)) return {};
  return {"SELECT OBJECT_NAME(PARENT_OBJECT_ID) AS TABLE_NAME, COL_NAME (PARENT_OBJECT_ID, PARENT_COLUMN_ID) AS "
          "COLUMN_NAME, NAME AS DEFAULT_CONSTRAINT_NAME FROM SYS.DEFAULT_CONSTRAINTS where "
          "OBJECT_NAME(PARENT_OBJECT_ID)  = :tabela AND COL_NAME (PARENT_OBJECT_ID, PARENT_COLUMN_ID) = :campo",
          {{"tabela", std::string(tabela)}, {"campo", std::string(campo)}}};
}

// Finds an index that holds the column at any position, so one over (A, B) is returned for B as
// well. Primary key and unique indexes are excluded on both databases.
ConsultaDDL IndiceDoCampoSql(TTipoBanco tipo, std::string_view tabela, std::string_view campo) {
  RecusaTipoDDL(tipo);
  Params p{{"NOME_TABELA", std::string(tabela)}, {"NOME_CAMPO", std::string(campo)}};
  if (Servidor(tipo))
    return {"SELECT T.NAME AS TABELA, IND.NAME AS INDICE, COL.NAME AS COLUNA FROM SYS.INDEXES IND INNER JOIN "
            "SYS.INDEX_COLUMNS IC ON IND.OBJECT_ID = IC.OBJECT_ID AND IND.INDEX_ID = IC.INDEX_ID INNER JOIN "
            "SYS.COLUMNS COL ON IC.OBJECT_ID = COL.OBJECT_ID AND IC.COLUMN_ID = COL.COLUMN_ID INNER JOIN SYS.TABLES "
            "T ON IND.OBJECT_ID = T.OBJECT_ID WHERE IND.IS_PRIMARY_KEY = 0 AND IND.IS_UNIQUE = 0 AND "
            "IND.IS_UNIQUE_CONSTRAINT = 0 AND T.IS_MS_SHIPPED = 0 AND T.NAME = :NOME_TABELA AND COL.NAME = "
            ":NOME_CAMPO ORDER BY T.NAME, IND.NAME, IND.INDEX_ID, IC.INDEX_COLUMN_ID;",
            p};
  return {"select t.relname as TABELA, ic.relname as INDICE, a.attname as COLUNA from pg_index x "
          "join pg_class ic on ic.oid = x.indexrelid join pg_class t on t.oid = x.indrelid "
          "join pg_namespace n on n.oid = t.relnamespace "
          "join pg_attribute a on a.attrelid = t.oid and a.attnum = any(x.indkey) "
          "where (n.nspname = current_schema()) and not x.indisprimary and not x.indisunique and "
          "(lower(t.relname) = lower(:NOME_TABELA)) and (lower(a.attname) = lower(:NOME_CAMPO)) "
          "order by ic.relname",
          p};
}

// A PostgreSQL index name can be used once per schema, so creating one fails if another table
// holds it. SQL Server allows the same name on different tables, so there is nothing to ask.
ConsultaDDL IndiceEmOutraTabelaSql(TTipoBanco tipo, std::string_view tabela, std::string_view indice) {
  RecusaTipoDDL(tipo);
  if (Servidor(tipo)) return {};
  return {"select tablename as TABELA from pg_indexes where (schemaname = current_schema()) and "
          "(lower(indexname) = lower(:indice)) and (lower(tablename) <> lower(:tabela))",
          {{"tabela", std::string(tabela)}, {"indice", std::string(indice)}}};
}

std::string ApagaConstraintSql(std::string_view tabela, std::string_view constraint) {
  return "ALTER TABLE " + NomeDDL(tabela) + " DROP CONSTRAINT " + NomeDDL(constraint) + ";";
}

std::string ApagaIndiceDoCampoSql(TTipoBanco tipo, std::string_view tabela, std::string_view indice) {
  if (Servidor(tipo)) return "DROP INDEX " + NomeDDL(indice) + " ON " + NomeDDL(tabela) + ";";
  return "drop index " + NomeDDL(indice);
}

// colunas is placed as received, already joined; ListaDDL produces such a list with each name
// checked. The PK_ name must stay the same here, in ApagaIndicePrimarioSql and in
// ExisteIndicePrimarioSql.
std::string CriaIndicePrimarioSql(std::string_view tabela, std::string_view colunas) {
  return "alter table " + NomeDDL(tabela) + "  add constraint PK_" + NomeDDL(tabela) + " primary key(" +
         std::string(colunas) + ")";
}

std::string ApagaIndicePrimarioSql(std::string_view tabela) {
  return "ALTER TABLE " + NomeDDL(tabela) + " DROP CONSTRAINT PK_" + NomeDDL(tabela);
}

std::string CriaIndiceSql(std::string_view tabela, std::string_view indice, std::string_view colunas, bool unico) {
  return std::string("CREATE ") + (unico ? "UNIQUE " : "") + "INDEX " + NomeDDL(indice) + " ON " + NomeDDL(tabela) +
         "(" + std::string(colunas) + ")";
}

// Gives one row per repeated key holding that key's row count, and no rows when there are no
// repeats: keys A, A, B, B, B, C return 2 and 3. maiusculas changes the letter case of the SQL
// text, not how values are compared.
std::string DuplicadosContaSql(std::string_view tabela, std::string_view colunas, bool maiusculas) {
  return maiusculas ? "SELECT COUNT(*) AS TOTAL FROM " + NomeDDL(tabela) + " GROUP BY " + std::string(colunas) +
                          " HAVING COUNT(*) > 1"
                    : " select count(*) as total from " + NomeDDL(tabela) + " group by " + std::string(colunas) +
                          " having count(*) > 1";
}

// Companion to DuplicadosContaSql that returns the repeated key values themselves, once each: A
// and B for A, A, B, B, B, C.
std::string DuplicadosListaSql(std::string_view tabela, std::string_view colunas) {
  return " select " + std::string(colunas) + " from " + NomeDDL(tabela) + " group by " + std::string(colunas) +
         " having count(*) > 1";
}

// No space is added before clausula, because the clauses from CampoDDL start with one. An empty
// clause would leave the column without a type, so it must be ruled out first. A " not null "
// clause without a default is refused when the table already has rows.
std::string AdicionaColunaSql(std::string_view tabela, std::string_view coluna, std::string_view clausula) {
  return "alter table " + NomeDDL(tabela) + " add " + NomeDDL(coluna) + std::string(clausula);
}

// SQL Server refuses this while a default constraint or an index still depends on the column, so
// those drops must run earlier.
std::string ApagaColunaSql(std::string_view tabela, std::string_view coluna) {
  return "alter table " + NomeDDL(tabela) + " drop column " + NomeDDL(coluna);
}

std::string ApagaTabelaSql(std::string_view tabela) { return "drop table " + NomeDDL(tabela); }

}  // namespace vyn::data
