#pragma once
// The generic search's engine, without any window: the search definitions
// of a table (SPESQ), the result columns (SATRIB and SPESQAUX), the input a
// definition asks for, the preference sections in TINI, and the one SELECT
// a search runs. What the user typed only ever travels as the bound
// parameter :pesquisa; the rest of the statement comes from the dictionary,
// the definitions and the caller.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/mem_table.h"
#include "core/datetime.h"
#include "framework/data/connection/params.h"

namespace vyn::data {

class Dicionario;
class SqlDialect;

// One search definition of a table: a row of SPESQ.
struct TDefinicaoPesquisa {
  std::string arquivo;
  int seq = 0;
  std::string NomePesquisa;  // e.g. "TPRODUTO_P_CODI"
  std::string Titulo;        // the caption listed under "Pesquisar por"
  std::string indice;        // ";"-list: search field, order, client index
};

// The definitions of a table, parameter :arquivo.
inline constexpr const char* kSqlDefinicoesPesquisa = "select * from spesq where arquivo = :arquivo order by seq";
// The result columns of a table, parameter :arquivo (upper case): main
// fields first, then by search sequence (none counts 1000), then by
// dictionary sequence.
inline constexpr const char* kSqlColunasPesquisa =
    "SELECT DISTINCT * FROM (  SELECT COALESCE(SEQUENCIA_PESQUISA,1000) AS SEQUENCIA_PESQUISA,SEQUENCIA,NOME,TAMANHO, "
    "PRINCIPAL FROM SATRIB WHERE ARQUIVO = :arquivo  AND PESQUISA_VISIVEL = 1  UNION  SELECT "
    "COALESCE(SEQUENCIA_PESQUISA,1000) AS SEQUENCIA_PESQUISA,SEQUENCIA,SATRIB.NOME,TAMANHO, PRINCIPAL FROM SPESQAUX "
    "INNER JOIN SATRIB ON (SATRIB.ARQUIVO = SPESQAUX.ARQUIVO AND SATRIB.NOME = SPESQAUX.CAMPOS AND SPESQAUX.ARQUIVO = "
    ":arquivo) )  AS T ORDER BY  PRINCIPAL DESC, SEQUENCIA_PESQUISA,SEQUENCIA ";
// The same for the connection's database: fields whose PRINCIPAL is NULL
// come after the main ones there too (PostgreSQL puts NULLs first in a
// descending order).
std::string SqlColunasPesquisa(const SqlDialect& dialeto);

// The rows of kSqlDefinicoesPesquisa (columns found in any letter case).
std::vector<TDefinicaoPesquisa> DefinicoesPesquisa(const MemTable& linhas);
// The position of the definition named `nome` (letter case ignored); the
// first (0) when none has it; -1 for an empty list.
int LocalizaDefinicao(const std::vector<TDefinicaoPesquisa>& definicoes, std::string_view nome);

// The preference prefixes and their keys.
inline constexpr const char* kSecaoNomePesquisa = "NOME_PESQ_PADRAO";
inline constexpr const char* kChaveNomePesquisa = "NOME_PESQUISA";
inline constexpr const char* kSecaoOpcaoPesquisa = "OPCAO_PESQ_PADRAO";
inline constexpr const char* kSecaoAtivoPesquisa = "ATIVO_PESQ_PADRAO";
inline constexpr const char* kChaveIndicePesquisa = "INDEX";
inline constexpr const char* kSecaoFoneticaPesquisa = "BUSFONETICA_PESQ_PADRAO";
inline constexpr const char* kChaveFoneticaPesquisa = "BUSCA_FONETICA";
// prefix "_" company ";" user table, or prefix "_" user table when
// preferences are per user; company 0 counts as 1.
std::string SecaoPreferenciaPesquisa(std::string_view prefixo, int empresa, int usuario, bool porUsuario,
                                     std::string_view tabela);
// A stored index: a text that is no number gives 0.
int IndicePreferencia(std::string_view valor);

// The select list: the primary key and the extra search fields ("," or ";"
// lists), then the column rows' names; trimmed, upper-cased, no empty part
// nor repeat.
std::vector<std::string> CamposPesquisa(std::string_view indicePrimario, std::string_view adicionais,
                                        const std::vector<std::string>& colunas);
std::string CamposSelectPesquisa(const std::vector<std::string>& campos);  // joined by ", "
// The client index a result table without one gets: "u_cod_empresa" for a
// "U_" table, "cod_empresa" when the table's columns hold COD_EMPRESA.
std::string IndicePadraoPesquisa(std::string_view tabela, const std::vector<std::string>& colunasDaTabela);

// The field whose type decides between the text and the date box: the
// second part of `indice`, else the first, else the third.
std::string CampoDaEntrada(std::string_view indice);
// The field searched: `indice` without a leading "COD_EMPRESA;", cut
// before its first ";".
std::string CampoPesquisa(std::string_view indice);
// The text box's maximum length: the dictionary size of a string or GUID
// field, else 30 (also for a size of 0 or a field not in the dictionary).
int TamanhoMaximoPesquisa(const Dicionario& dicionario, std::string_view tabela, std::string_view campo);

// The match options, as the radio group "Opções" lists them.
enum TOpcaoPesquisa { opIniciandoCom = 0, opExato = 1, opContendo = 2 };
// The value of :pesquisa: "Iniciando com" adds "%" while it fits the
// maximum length; "Exato" is the text, or the date as "mm/dd/yyyy";
// "Contendo" wraps the text in "%" while each fits.
std::string ValorPesquisa(int opcao, std::string_view texto, int tamanhoMaximo,
                          std::optional<TDateTime> data = std::nullopt);

// What one search is made of.
struct TPedidoSentencaPesquisa {
  std::string tabela;        // the definition's table
  std::string indice;        // the definition's indice
  std::string camposSelect;  // the select list
  std::string filtro2;       // the caller's condition, put first
  // A window's own conditions, right after "Where" and ending with " and ";
  // their values travel bound (the caller adds them to the params).
  std::string filtroAntes;
  int ativos = -1;           // "Ativo/Inativo": 0, 1, 2; -1 while hidden
  bool fonetica = false;     // "Busca Fonética" checked
  bool entradaData = false;  // the date box is shown
  int codEmpresa = 1;
  std::string pesquisa;      // ValorPesquisa
  // A window's conditions after the search's comparison, each starting with
  // " and "; their values travel bound (the caller adds them to the params).
  std::string filtroDepois;
  // Sound-alike matching on the date box too (the invoice search).
  bool foneticaEmData = false;
};
struct TSentencaPesquisa {
  std::string sql;
  Params params;  // pesquisa (text), and cod_empresa (integer) when the search is by company
  bool fonetica = false;  // funFonetica is called: the database must have it
};
TSentencaPesquisa MontaSentencaPesquisa(const TPedidoSentencaPesquisa& pedido, const Dicionario& dicionario,
                                        const SqlDialect& dialeto);

}  // namespace vyn::data
