#pragma once
// The statements that make a database match the data dictionary, per
// database kind: column type clauses, catalogue reads (values bound) and
// the DDL itself. Names placed in DDL pass NomeDDL first. SQL Server and
// PostgreSQL have every text; Interbase, MySQL and Oracle only the type
// clauses and the index drop, the rest refuse as their connections do.
#include <string>
#include <string_view>
#include <vector>

#include "framework/data/connection/params.h"
#include "framework/util/tipo_banco.h"

namespace vyn::data {

using util::TTipoBanco;

// A query with its parameters.
struct ConsultaDDL {
  std::string sql;
  Params params;
};

// A table, column or index name checked for DDL: letters, digits, "_",
// "$" and "#", not starting with a digit, at most 128 characters; written
// as given. Anything else throws DatabaseError.
std::string NomeDDL(std::string_view nome);
// Several names joined by ",", each checked.
std::string ListaDDL(const std::vector<std::string>& nomes);

// The column type clause of a dictionary type word (letter case ignored);
// empty for an unknown word and for tbODBC. A default becomes a text
// literal with its quotes doubled.
std::string CampoDDL(TTipoBanco tipo, std::string_view campo, int obrigatorio, std::string_view tamanho = {},
                     std::string_view padrao = {}, std::string_view calculo = {});

// Throws the data layer's unknown-driver DatabaseError for a kind that
// cannot connect here (all but tbSQLServer and tbPostgreSQL).
void RecusaTipoDDL(TTipoBanco tipo);

std::string DropIndexInstrucaoSql(TTipoBanco tipo, std::string_view tabela, std::string_view indice);

// Dictionary reads.
ConsultaDDL ColunasSatribSql(std::string_view tabela);           // for CriaTabela, ARQUIVO upper-cased
ConsultaDDL ContaColunaSatribSql(std::string_view tabela, std::string_view coluna);  // soma
ConsultaDDL LinhasSatribSql(std::string_view tabela);            // for AtualizaTabela
ConsultaDDL ChavesSatribSql(std::string_view tabela);            // nome, sequencia
ConsultaDDL IndicesSindsecSql(std::string_view tabela);
ConsultaDDL ColunasSindsecaSql(std::string_view tabela, std::string_view indice);
ConsultaDDL ReferenciasSatribSql(std::string_view tabela);       // ARQUIVO, NOME, LOOKUP_INDICE
ConsultaDDL ParesSlookupSql(std::string_view arquivo, std::string_view campo);  // CAMPOPAI, CAMPOFILHO

// Catalogue reads; each gives one count column "total" unless noted.
ConsultaDDL ExisteIndicePrimarioSql(TTipoBanco tipo, std::string_view tabela);
ConsultaDDL VerificaIndiceSql(TTipoBanco tipo, std::string_view tabela, std::string_view indice);
// DEFAULT_CONSTRAINT_NAME of the column; empty sql where defaults have no name.
ConsultaDDL ConstraintPadraoSql(TTipoBanco tipo, std::string_view tabela, std::string_view campo);
// INDICE: the non-key indexes over the column.
ConsultaDDL IndiceDoCampoSql(TTipoBanco tipo, std::string_view tabela, std::string_view campo);
// TABELA: the other tables of the schema holding an index of that name
// (PostgreSQL names indexes per schema); empty sql elsewhere.
ConsultaDDL IndiceEmOutraTabelaSql(TTipoBanco tipo, std::string_view tabela, std::string_view indice);

// DDL.
std::string ApagaConstraintSql(std::string_view tabela, std::string_view constraint);
std::string ApagaIndiceDoCampoSql(TTipoBanco tipo, std::string_view tabela, std::string_view indice);
std::string CriaIndicePrimarioSql(std::string_view tabela, std::string_view colunas);
std::string ApagaIndicePrimarioSql(std::string_view tabela);
std::string CriaIndiceSql(std::string_view tabela, std::string_view indice, std::string_view colunas, bool unico);
std::string DuplicadosContaSql(std::string_view tabela, std::string_view colunas, bool maiusculas);
std::string DuplicadosListaSql(std::string_view tabela, std::string_view colunas);
std::string AdicionaColunaSql(std::string_view tabela, std::string_view coluna, std::string_view clausula);
std::string ApagaColunaSql(std::string_view tabela, std::string_view coluna);
std::string ApagaTabelaSql(std::string_view tabela);

}  // namespace vyn::data
