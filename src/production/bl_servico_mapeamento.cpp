// The dependency tree of a service order, worked out in the database by two
// table functions over a view that are installed on first use.
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "framework/data/connection/connection_pool.h"
#include "framework/data/connection/transacao.h"
#include "production/bl_servico.h"
#include "runtime/tini.h"

namespace vyn {
namespace {

// Answers a request for an order's dependency tree: MapeamentoDeOS turns the parameter text into a
// pooled connection, has the database objects installed when the mark in TINI is not there, runs
// the tree query and hands over the labelled table. The SQL is put together as text, with Forma
// holding differences between SQL Server and PostgreSQL, so both engines share the bodies of the
// view and the two table functions. SERVICO_COMPLETO gathers the orders involved and MAPEAMENTO_OS
// links their rows into a tree. The values are joined on last, by the query itself on SQL Server
// and by a further installed function on PostgreSQL.
constexpr const char* kSessaoMarca = "FuncaoMapeamentoDeOS";
constexpr const char* kFalhaMapeamento = "Não foi possível buscar as dependências do serviço.";

struct Rotulo {
  const char* coluna;
  const char* rotulo;
};
const Rotulo kRotulos[] = {
    {"TIPO", "Tipo"},
    {"CODIGO", "Código"},
    {"COD_INTERNO", "Cód. Interno"},
    {"DESCRICAO", "Descrição"},
    {"DT_ENTREGA", "Dt. Entrega"},
    {"DT_INICIO_PROGRAMADO", "Início Programado"},
    {"DT_TERMINO_PROGRAMADO", "Término Programado"},
    {"DT_PREVIS_ENTR_DDO", "Prev. Entr. Pelo DDO"},
    {"QTDE", "Quantidade"},
    {"QTDE_PRODUZIDA_ENTREGUE", "Qtde Produzida/Entregue"},
    {"PERCENTUAL_CONCLUSAO", "% Conclusão"},
    {"PRIMEIRO_APONT", "Primeiro Apontamento"},
    {"ULTIMO_APONT", "Último Apontamento"},
    {"TEMPO_PROD_PROGRAMADO", "Tempo de Prod. Prev."},
    {"TEMPO_PROD_PROGRAMADO_CJ", "Tempo de Prod. Prev. do Cj."},
    {"TEMPO_PROD_REAL", "Tempo de Prod. Real"},
    {"TEMPO_PROD_REAL_CJ", "Tempo de Prod. Real do Cj."},
};

// What differs between the engines in the installed objects.
struct Forma {
  bool sqlServer;
  std::string servico;  // the literal 'Serviço'
  std::string Texto(const std::string& e) const { return "cast(" + e + " as varchar(12))"; }
  std::string Junta(const std::vector<std::string>& partes) const {
    // Puts the engine's concatenation operator between the parts: 'O' and x become 'O' + x on SQL
    // Server and 'O' || x on PostgreSQL.
    std::string s;
    for (const std::string& p : partes) s += (s.empty() ? "" : (sqlServer ? " + " : " || ")) + p;
    return s;
  }
  // Despite the name, the condition holds when the mark is absent: charindex and position both
  // return 0 for a text that is not found. The recursions use it to refuse an order that is
  // already on the path.
  std::string Contem(const std::string& caminho, const std::string& marca) const {
    return sqlServer ? "charindex(" + marca + ", " + caminho + ") = 0" : "position(" + marca + " in " + caminho + ") = 0";
  }
  std::string Caminho(const std::string& e) const {
    return "cast(" + e + (sqlServer ? " as varchar(max))" : " as text)");
  }
  // SQL Server does not allow newid() inside a function, so the tree function draws its
  // identifiers through dbo.newidvyn, which reads them from a view.
  std::string NovoId() const {
    return sqlServer ? "cast(dbo.newidvyn() as varchar(50))" : "cast(gen_random_uuid() as varchar(50))";
  }
  std::string Objeto(const std::string& nome) const { return sqlServer ? "dbo." + nome : nome; }
};

Forma FormaDe(const data::SqlDialect& d) {
  const bool ss = d.Kind() == data::DriverKind::kMSSQL;
  // With the N prefix SQL Server reads the literal as Unicode. The view and the tree conditions
  // share this one literal; ValoresServico, used on PostgreSQL alone, spells it out itself.
  return {ss, ss ? "N'Serviço'" : "'Serviço'"};
}

std::string ViewSql(const Forma& f) {
  // Brings three tables to one shape: a sub-order names its parent in os_pai, and a line names the
  // sub-order it belongs to in cod_os_aux. The columns a kind has no use for are filled with '' or
  // 0 rather than NULL, and the casts give the branches of the union equal types.
  return "create view " + f.Objeto("View_Servico_Completo") +
         " as\n"
         "select cast(" + f.servico + " as varchar(10)) as tipo, O.cod_empresa as cod_Empresa, O.codigo as cod_os,"
         " cast('' as varchar(20)) as cod_os_aux, 0 as os_pai, cast('' as varchar(50)) as guid_lm from TOS O\n"
         "union all\n"
         "select cast('OS' as varchar(10)), A.cod_empresa, A.cod_os, cast(A.codigo as varchar(20)), A.os_pai,"
         " cast('' as varchar(50)) from TOS_AUX A\n"
         "union all\n"
         "select cast('LM' as varchar(10)), L.cod_empresa, L.cod_os, cast(L.cod_os_aux as varchar(20)), 0,"
         " cast(L.guid_linha as varchar(50)) from TLIS_MAT L";
}

// Orders reached from the given one through material lines that other
// orders' needs are distributed to ("M14"); an order already on the path is
// not followed again, and no further than the depth bound.
std::string ServicoCompletoCorpo(const Forma& f, const std::string& empresa, const std::string& os) {
  // The commas on both sides keep numbers apart: order 12 is looked for as ,12, and so is not
  // found in ,5,112, as it would be without them.
  const std::string marca = f.Junta({"','", f.Texto("N.cod_os"), "','"});
  // Starts with the requested order at level 0 and an empty guid_lm_pai, then goes from a material
  // line over TSOL_MAX_OS and TOS_SOLICITACAO_NECESSIDADE to the next order. From order 5 to 12
  // the path grows from ,5, to ,5,12, and order 5 is refused from there on. The final distinct
  // merges an order reached by several paths through the same line; one reached through two lines
  // keeps its rows for each, since each is a separate place in the tree.
  return std::string(f.sqlServer ? "with" : "with recursive") +
         " ordens (cod_os, guid_lm_pai, caminho, nivel) as (\n"
         "  select " + os + ", cast('' as varchar(50)), " + f.Caminho(f.Junta({"','", f.Texto(os), "','"})) + ", 0\n"
         "  union all\n"
         "  select N.cod_os, cast(L.guid_linha as varchar(50)), " + f.Caminho(f.Junta({"o.caminho", f.Texto("N.cod_os"), "','"})) +
         ", o.nivel + 1\n"
         "  from ordens o\n"
         "  inner join tlis_mat L on L.cod_empresa = " + empresa + " and L.cod_os = o.cod_os\n"
         "  inner join tsol_max_os SO on SO.cod_empresa = " + empresa +
         " and SO.guid_lm = L.guid_linha and SO.modulo_origem = 'M14'\n"
         "  inner join tos_solicitacao_necessidade N on N.cod_empresa = " + empresa +
         " and N.guid_solicitacao = SO.guid_pai\n"
         "  where o.nivel < " + std::to_string(BLServico::kProfundidadeMapeamento) + " and " +
         f.Contem("o.caminho", marca) +
         ")\n"
         "select distinct V.tipo, V.cod_Empresa as cod_empresa, V.cod_os, V.cod_os_aux, V.os_pai, V.guid_lm,"
         " o.guid_lm_pai\n"
         "from ordens o inner join " + f.Objeto("View_Servico_Completo") + " V on V.cod_Empresa = " + empresa +
         " and V.cod_os = o.cod_os";
}

// The tree: order -> its top sub-orders -> nested sub-orders and material
// lines -> the orders making a line, and so on. Each row of the order set
// gets its own key and its parent's, so the recursion is one equality join;
// the keys of orders and sub-orders carry the line their order was reached
// through. An order already on a path is not followed again (cycles end).
std::string MapeamentoCorpo(const Forma& f, const std::string& empresa, const std::string& os) {
  const std::string& serv = f.servico;
  // Keys start with a letter for the kind, so they cannot collide between kinds. Requested order 5
  // is S|5, its sub-order 2 is O|5.2, a line with guid G is LG, and order 12 reached through that
  // line is SG|12 with LG as its parent.
  const std::string ordem = f.Junta({"'S'", "S.guid_lm_pai", "'|'", f.Texto("S.cod_os")});
  const std::string sub = f.Junta({"'O'", "S.guid_lm_pai", "'|'", f.Texto("S.cod_os"), "'.'"});
  const std::string marca = f.Junta({"','", f.Texto("S.cod_os"), "','"});
  const std::string colunas = "S.tipo, S.cod_empresa, S.cod_os, S.cod_os_aux, S.guid_lm, S.chave, ";
  // In arvore each visit draws a new guid_linha and takes the parent's as guid_pai, so an order
  // met in two places gives two separate subtrees. Only order nodes add to caminho and nivel:
  // order 5, its sub-orders and its lines are at level 0, and the order making a line is at level
  // 1. The last select's columns are matched by position in the PostgreSQL declaration of the
  // function and in ValoresPostgres, so their order must agree with both.
  return std::string(f.sqlServer ? "with" : "with recursive") +
         " sc as (\n"
         "  select S.*,\n"
         "   case when S.tipo = " + serv + " then " + ordem + " when S.tipo = 'OS' then " +
         f.Junta({sub, "S.cod_os_aux"}) + " else " + f.Junta({"'L'", "S.guid_lm"}) +
         " end as chave,\n"
         "   case when S.tipo = " + serv + " then " + f.Junta({"'L'", "S.guid_lm_pai"}) +
         " when S.tipo = 'LM' then " + f.Junta({sub, "S.cod_os_aux"}) +
         " when coalesce(S.os_pai, 0) = 0 then " + ordem + " else " + f.Junta({sub, f.Texto("S.os_pai")}) +
         " end as chave_pai\n"
         "  from " + f.Objeto("SERVICO_COMPLETO") + "(" + empresa + ", " + os +
         ") S),\n"
         "arvore (tipo, cod_empresa, cod_os, cod_os_aux, guid_lm, chave, guid_linha, guid_pai, caminho, nivel) as (\n"
         "  select " + colunas + f.NovoId() + ", cast(null as varchar(50)), " + f.Caminho(marca) +
         ", 0\n"
         "  from sc S where S.tipo = " + serv + " and S.cod_os = " + os +
         " and S.guid_lm_pai = ''\n"
         "  union all\n"
         "  select " + colunas + f.NovoId() + ", a.guid_linha, " +
         f.Caminho("case when S.tipo = " + serv + " then " + f.Junta({"a.caminho", marca}) + " else a.caminho end") +
         ", a.nivel + case when S.tipo = " + serv +
         " then 1 else 0 end\n"
         "  from arvore a inner join sc S on S.chave_pai = a.chave\n"
         "  where S.tipo <> " + serv + " or (a.nivel < " + std::to_string(BLServico::kProfundidadeMapeamento) +
         " and " + f.Contem("a.caminho", marca) +
         "))\n"
         "select tipo, cod_empresa, cod_os, cod_os_aux, guid_lm, guid_linha, guid_pai as guid_Pai from arvore";
}

std::vector<std::string> InstalacaoSqlServer(const Forma& f) {
  // The entries follow dependence: newidvyn needs the id view, SERVICO_COMPLETO the service view,
  // and MAPEAMENTO_OS both functions. A create view or create function must be the first statement
  // of its batch, hence exec() behind an if and separate entries for drop and create. The two id
  // objects are kept when they exist; the other three are replaced.
  return {
      "if object_id(N'dbo.View_NewIdVyn', N'V') is null"
      " exec('create view dbo.View_NewIdVyn as select newid() as id')",
      "if object_id(N'dbo.newidvyn') is null"
      " exec('create function dbo.newidvyn() returns uniqueidentifier as begin"
      " return (select id from dbo.View_NewIdVyn) end')",
      "if object_id(N'dbo.View_Servico_Completo', N'V') is not null drop view dbo.View_Servico_Completo",
      ViewSql(f),
      "if object_id(N'dbo.SERVICO_COMPLETO') is not null drop function dbo.SERVICO_COMPLETO",
      "create function dbo.SERVICO_COMPLETO(@COD_EMPRESA INT, @COD_OS INT)\nreturns table as return\n" +
          ServicoCompletoCorpo(f, "@COD_EMPRESA", "@COD_OS"),
      "if object_id(N'dbo.MAPEAMENTO_OS') is not null drop function dbo.MAPEAMENTO_OS",
      "create function dbo.MAPEAMENTO_OS(@COD_EMPRESA INT, @COD_OS INT)\nreturns table as return\n" +
          MapeamentoCorpo(f, "@COD_EMPRESA", "@COD_OS"),
  };
}

// A value by the node's kind; NULL for the kinds not given.
std::string PorTipo(const Forma& f, const std::string& servico, const std::string& os, const std::string& lm) {
  // An empty argument leaves that kind's branch out: with O.n_os, A.cod_os_completo and an empty
  // third, a material line falls through to NULL. At least one argument has to be filled, since a
  // case without a when is not valid SQL.
  std::string s = "case";
  if (!servico.empty()) s += " when T.tipo = " + f.servico + " then " + servico;
  if (!os.empty()) s += " when T.tipo = 'OS' then " + os;
  if (!lm.empty()) s += " when T.tipo = 'LM' then " + lm;
  return s + " end";
}

std::string Percentual(const data::SqlDialect& d, const std::string& coluna) {
  // Cuts towards zero instead of rounding, so 99.9 reads 99% and 100% appears only once it is
  // reached. NULL, also from a row the left join did not find, reads 0%, and varchar(3) has room
  // for -99 to 999.
  const std::string v = "coalesce(" + coluna + ", 0)";
  return d.Concat({"cast(cast(case when " + v + " < 0 then ceiling(" + v + ") else floor(" + v +
                       ") end as integer) as varchar(3))",
                   "'%'"});
}

// The values function's columns, as the tables of the fixtures give them:
// PL/pgSQL returns exactly the declared types.
struct ColunaValor {
  const char* nome;
  const char* tipo;
};
// One list feeds the casts in ValoresPostgres and the declaration in FuncaoValoresPostgres, so the
// two cannot drift apart. Its order is also that of the select lists of ValoresServico,
// ValoresSubOrdem and ValoresMaterial, which the union matches by position.
const ColunaValor kColunasValores[] = {
    {"TIPO", "varchar"}, {"CODIGO", "varchar"}, {"COD_INTERNO", "varchar"}, {"DESCRICAO", "varchar"},
    {"DT_ENTREGA", "timestamp"}, {"DT_INICIO_PROGRAMADO", "timestamp"}, {"DT_TERMINO_PROGRAMADO", "timestamp"},
    {"DT_PREVIS_ENTR_DDO", "timestamp"}, {"QTDE", "double precision"}, {"QTDE_PRODUZIDA_ENTREGUE", "double precision"},
    {"PERCENTUAL_CONCLUSAO", "text"}, {"PRIMEIRO_APONT", "timestamp"}, {"ULTIMO_APONT", "timestamp"},
    {"TEMPO_PROD_PROGRAMADO", "integer"}, {"TEMPO_PROD_PROGRAMADO_CJ", "integer"}, {"TEMPO_PROD_REAL", "integer"},
    {"TEMPO_PROD_REAL_CJ", "integer"}, {"guid_linha", "varchar"}, {"guid_pai", "varchar"},
    {"cod_empresa", "integer"}, {"cod_os", "integer"},
};

// The rows of one kind of node with their values, in the order of
// kColunasValores, and the node's place in the tree.
const char* const kFimValores = " T.guid_linha, T.guid_pai, T.cod_empresa, T.cod_os, T.ordem\n";

// The set's spans are windows over its orders.
std::string ValoresServico(const data::SqlDialect& d) {
  // The first branch of the union names the columns, so its aliases must be the names in
  // kColunasValores. The where leaves only the orders before the windows are taken, and over ()
  // then spans all of them: with orders running from day 1 to 5 and from day 3 to 10, each shows
  // its own 4 or 7 days and 9 for the set.
  return "select T.tipo as TIPO, O.n_os as CODIGO, O.cod_pecas as COD_INTERNO, O.titulo as DESCRICAO,"
         " O.dt_prevista as DT_ENTREGA, O.dt_inicio_previsto as DT_INICIO_PROGRAMADO,"
         " O.dt_prev_con_servico as DT_TERMINO_PROGRAMADO, O.pcp_dt_previs_entrega_ddo as DT_PREVIS_ENTR_DDO,"
         " O.qtde as QTDE, O.qtde_prod_total as QTDE_PRODUZIDA_ENTREGUE,\n"
         " " + Percentual(d, "K.pcp_serv_percentual") + " as PERCENTUAL_CONCLUSAO,"
         " K.pcp_os_dt_primeiro_apont as PRIMEIRO_APONT, K.pcp_os_dt_ultimo_apont as ULTIMO_APONT,\n"
         " " + d.DiffDays("O.dt_inicio_previsto", "O.dt_prev_con_servico") + " as TEMPO_PROD_PROGRAMADO,\n"
         " " + d.DiffDays("min(O.dt_inicio_previsto) over ()", "max(O.dt_prev_con_servico) over ()") +
         " as TEMPO_PROD_PROGRAMADO_CJ,\n"
         " " + d.DiffDays("K.pcp_os_dt_primeiro_apont", "K.pcp_os_dt_ultimo_apont") + " as TEMPO_PROD_REAL,\n"
         " " + d.DiffDays("min(K.pcp_os_dt_primeiro_apont) over ()", "max(K.pcp_os_dt_ultimo_apont) over ()") +
         " as TEMPO_PROD_REAL_CJ,\n" + kFimValores +
         "from T left join TOS O on O.cod_empresa = T.cod_empresa and O.codigo = T.cod_os\n"
         " left join TKPI_OS K on K.cod_empresa = T.cod_empresa and K.cod_os = T.cod_os\n"
         "where T.tipo = 'Serviço'\n";
}

std::string ValoresSubOrdem(const data::SqlDialect& d) {
  // The nulls hold the places of columns not filled for a sub-order, such as the spans of the set.
  // codigo is cast because the view carries cod_os_aux as text, and TKPI_OS_AUX is joined through
  // A, so a node without its TOS_AUX row has no figures from there either.
  return "select T.tipo, A.cod_os_completo, null, A.subtitulo, A.dt_prevista, A.dt_inicio_presvisto,"
         " A.dt_prev_con_os, KA.pcp_dt_previs_entrega_ddo, A.qtde_pecas, null, " +
         Percentual(d, "KA.pcp_os_percentual") + ", KA.pcp_os_dt_primeiro_apont, KA.pcp_os_dt_ultimo_apont,\n"
         " " + d.DiffDays("A.dt_inicio_presvisto", "A.dt_prev_con_os") + ", null, " +
         d.DiffDays("KA.pcp_os_dt_primeiro_apont", "KA.pcp_os_dt_ultimo_apont") + ", null,\n" + kFimValores +
         "from T left join TOS_AUX A on A.cod_empresa = T.cod_empresa and A.cod_os = T.cod_os and"
         " cast(A.codigo as varchar(20)) = T.cod_os_aux\n"
         " left join TKPI_OS_AUX KA on KA.cod_empresa = A.cod_empresa and KA.cod_os = A.cod_os and"
         " KA.cod_os_aux = A.codigo\n"
         "where T.tipo = 'OS'\n";
}

std::string ValoresMaterial(const std::string& compras) {
  // compras is a boolean expression put into the SQL: true lets all lines pass, false only those
  // with metodo_repo_producao 1. The filter works on the finished tree and removes line rows
  // alone, not what hangs below them.
  return "select T.tipo, null, L.cod_interno, L.produto, L.dt_prevista_entrega, null, null, null, L.qtde,"
         " L.qtde_entregue, null, null, null, null, null, null, null,\n" + std::string(kFimValores) +
         "from T left join TLIS_MAT L on L.cod_empresa = T.cod_empresa and L.guid_linha = T.guid_lm\n"
         "where T.tipo = 'LM' and (" + compras + " or L.metodo_repo_producao = 1)\n";
}

// The tree is read once (materialized) and each kind of node joins only its
// own tables: a third of the lookups of one pass over all kinds, and no
// choice by kind per value. The rows keep the tree's order, parents first.
std::string ValoresPostgres(const data::SqlDialect& d, const std::string& empresa, const std::string& os,
                            const std::string& compras) {
  std::string colunas;
  for (const ColunaValor& c : kColunasValores)
    colunas += std::string(colunas.empty() ? "" : ", ") + "cast(U." + c.nome + " as " + c.tipo + ")";
  // The tree must be evaluated once, since each evaluation draws new identifiers and a guid_pai
  // from one branch would not match the guid_linha from another. M names the function's columns by
  // position and ordinality adds ordem as the last one; the outer sort needs it because union all
  // promises no order.
  return "with T as materialized (select * from MAPEAMENTO_OS(" + empresa + ", " + os +
         ") with ordinality as M(tipo, cod_empresa, cod_os, cod_os_aux, guid_lm, guid_linha, guid_pai, ordem))\n"
         "select " + colunas + "\nfrom (\n" + ValoresServico(d) + "union all\n" + ValoresSubOrdem(d) +
         "union all\n" + ValoresMaterial(compras) + ") U\norder by U.ordem";
}

// The node values in a PL/pgSQL function, whose statement is planned once
// per session instead of on every call.
std::string FuncaoValoresPostgres(const data::SqlDialect& d) {
  std::string colunas;
  for (const ColunaValor& c : kColunasValores)
    colunas += std::string(colunas.empty() ? "" : ", ") + c.nome + " " + c.tipo;
  // The names in returns table are also variables inside the body, and cod_empresa and guid_linha
  // are columns of the query too; use_column settles the clash in favour of the column, where
  // PL/pgSQL would by default raise an ambiguity error. volatile fits because new identifiers are
  // drawn on each call.
  return "create or replace function MAPEAMENTO_OS_VALORES(p_cod_empresa integer, p_cod_os integer,"
         " p_materiais_compra boolean)\n"
         "returns table (" + colunas + ")\n"
         "language plpgsql volatile as $$\n"
         "#variable_conflict use_column\n"
         "begin\n"
         "return query\n" +
         ValoresPostgres(d, "p_cod_empresa", "p_cod_os", "p_materiais_compra") +
         ";\n"
         "end\n$$";
}

std::vector<std::string> InstalacaoPostgres(const data::SqlDialect& d) {
  const Forma f = FormaDe(d);
  // Drops run from the outermost user down to the view, creates the other way, because the body of
  // an SQL function is checked when it is created. The drops are needed although the creates say
  // or replace, since PostgreSQL does not replace a function whose returned columns have changed.
  // The leading "create " of ViewSql is cut off to make room for "create or replace ".
  return {
      "drop function if exists MAPEAMENTO_OS_VALORES(integer, integer, boolean)",
      "drop function if exists MAPEAMENTO_OS(integer, integer)",
      "drop function if exists SERVICO_COMPLETO(integer, integer)",
      "drop view if exists View_Servico_Completo",
      "create or replace " + ViewSql(f).substr(std::string("create ").size()),
      "create or replace function SERVICO_COMPLETO(p_cod_empresa integer, p_cod_os integer)\n"
      "returns table (tipo varchar(10), cod_empresa integer, cod_os integer, cod_os_aux varchar(20),"
      " os_pai integer, guid_lm varchar(50), guid_lm_pai varchar(50))\n"
      "language sql stable as $$\n" +
          ServicoCompletoCorpo(f, "p_cod_empresa", "p_cod_os") + "\n$$",
      "create or replace function MAPEAMENTO_OS(p_cod_empresa integer, p_cod_os integer)\n"
      "returns table (tipo varchar(10), cod_empresa integer, cod_os integer, cod_os_aux varchar(20),"
      " guid_lm varchar(50), guid_linha varchar(50), guid_Pai varchar(50))\n"
      "language sql volatile as $$\n" +
          MapeamentoCorpo(f, "p_cod_empresa", "p_cod_os") + "\n$$",
      FuncaoValoresPostgres(d),
  };
}

// On PostgreSQL the mark's value names the set of objects installed, so a
// database holding an older set gets the current one.
constexpr const char* kVersaoPostgres = "2";

bool Instalado(data::Connection& c) {
  const data::SqlDialect& d = c.Dialect();
  // On SQL Server the mark alone decides; on PostgreSQL a VALOR other than kVersaoPostgres counts
  // as not installed, so a change of that constant has the objects installed anew.
  if (d.Kind() == data::DriverKind::kMSSQL)
    return !c.Query("select CHAVE from TINI where SESSAO = :SESSAO and CHAVE = '1'", {{"SESSAO", kSessaoMarca}})
                .IsEmpty();
  return !c.Query("select CHAVE from TINI where SESSAO = :SESSAO and CHAVE = '1' and " + d.BinaryToText("VALOR") +
                      " = :VERSAO",
                  {{"SESSAO", kSessaoMarca}, {"VERSAO", kVersaoPostgres}})
              .IsEmpty();
}

// The row "1" when there is one (it may lack the version), else the first.
void Marcar(data::Connection& c) {
  const bool versao = c.Dialect().Kind() != data::DriverKind::kMSSQL;
  const std::string valor = versao ? ", VALOR = " + c.Dialect().TextToBinary(":VERSAO") : "";
  const MemTable t = c.Query("select CHAVE from TINI where SESSAO = :SESSAO order by case when CHAVE = '1' then 0"
                             " else 1 end, CHAVE",
                             {{"SESSAO", kSessaoMarca}});
  data::Params p{{"SESSAO", kSessaoMarca}, {"VERSAO", kVersaoPostgres}};
  if (t.IsEmpty()) {
    c.Execute(versao ? "insert into TINI (SESSAO, CHAVE, VALOR) values (:SESSAO, '1', " +
                           c.Dialect().TextToBinary(":VERSAO") + ")"
                     : std::string("insert into TINI (SESSAO, CHAVE) values (:SESSAO, '1')"),
              p);
    return;
  }
  // Reuses the session's row instead of adding a second: on PostgreSQL a row '1' with an older
  // version only gets the new VALOR, while a first row with another key has that key turned into
  // '1'.
  p.Set("CHAVE", t.Get(0, 0).AsString());
  c.Execute("update TINI set CHAVE = '1'" + valor + " where SESSAO = :SESSAO and CHAVE = :CHAVE", p);
}

// "Name=Value" lines as the connection's settings; names ignore case and
// lines that are not settings of this layer are skipped.
data::ConnectionParams ParametrosConexao(const std::string& texto) {
  data::ConnectionParams p;
  std::string porta;
  size_t inicio = 0;
  while (inicio < texto.size()) {
    size_t fim = texto.find_first_of("\r\n", inicio);
    if (fim == std::string::npos) fim = texto.size();
    const std::string linha = texto.substr(inicio, fim - inicio);
    inicio = fim + 1;
    // Only the first '=' divides, so a value may itself contain one: Database=a=b gives a=b. User
    // and password are taken untrimmed, as spaces can be part of them.
    const size_t igual = linha.find('=');
    if (igual == std::string::npos) continue;
    const std::string nome = Trim(linha.substr(0, igual)), valor = linha.substr(igual + 1);
    if (SameText(nome, "DriverID")) p.driverName = Trim(valor);
    else if (SameText(nome, "Server")) p.server = Trim(valor);
    else if (SameText(nome, "Port")) porta = Trim(valor);
    else if (SameText(nome, "Database")) p.database = Trim(valor);
    else if (SameText(nome, "User_Name")) p.user = valor;
    else if (SameText(nome, "Password")) p.password = valor;
    else if (SameText(nome, "LoginTimeout")) p.loginTimeoutSeconds = StrToIntDef(Trim(valor), p.loginTimeoutSeconds);
    else if (SameText(nome, "ODBCDriver")) p.odbcDriver = Trim(valor);
  }
  // Done after the loop because Port may stand before Server. db1 with port 1500 becomes db1,1500;
  // a server that already holds a comma keeps the port it came with.
  if (!porta.empty() && p.server.find(',') == std::string::npos) p.server += "," + porta;
  return p;
}

// Calls with the same settings share a pool, since opening a connection
// costs about as much as the whole tree. The settings stay in memory; the
// definition's name tells nothing of them.
std::string DefinicaoPara(const data::ConnectionParams& p) {
  static std::mutex mutex;
  static std::map<std::string, std::string> nomes;
  const std::string chave = data::BuildConnectionString(p) + "\n" + std::to_string(p.loginTimeoutSeconds);
  std::lock_guard lock(mutex);
  const auto [it, novo] = nomes.try_emplace(chave, "MapeamentoDeOS#" + std::to_string(nomes.size() + 1));
  data::ConnectionManager& pools = data::ConnectionManager::Instance();
  // Asks the manager rather than novo: if an earlier AddDefinition threw, the name is already in
  // the map but may still lack a definition, and this tries again.
  if (!pools.HasDefinition(it->second)) pools.AddDefinition(it->second, p);
  return it->second;
}

}  // namespace

std::vector<std::string> BLServico::SQLInstalacaoMapeamentoDeOS(const data::SqlDialect& dialect) {
  return dialect.Kind() == data::DriverKind::kMSSQL ? InstalacaoSqlServer(FormaDe(dialect))
                                                    : InstalacaoPostgres(dialect);
}

namespace {

// SQL Server evaluates a common table expression once per reference, and
// each evaluation draws new identifiers: the nodes come from one reference,
// and every node joins the tables of all kinds.
std::string SQLMapeamentoSqlServer(const data::SqlDialect& d, bool pExibirMateriaisCompra) {
  const Forma f = FormaDe(d);
  const std::string& serv = f.servico;
  // CJ is an aggregate without grouping and so has exactly one row, which lets the cross join keep
  // the number of nodes. It reads T a second time but uses only cod_os, which does not depend on
  // the new identifiers. maxrecursion 0 lifts the default limit of 100 steps and has to stand in
  // the calling statement: sub-order, line and next order take three steps, so level 32 begins at
  // step 96 at the earliest and nested sub-orders can go beyond 100. The level bound still limits
  // the orders followed.
  return "with T as (select * from " + f.Objeto("MAPEAMENTO_OS") +
         "(:COD_EMPRESA, :COD_OS)),\n"
         "CJ as (select min(O.dt_inicio_previsto) as INICIO_PREVISTO, max(O.dt_prev_con_servico) as FIM_PREVISTO,"
         " min(K.pcp_os_dt_primeiro_apont) as PRIMEIRO_APONT, max(K.pcp_os_dt_ultimo_apont) as ULTIMO_APONT\n"
         "  from TOS O left join TKPI_OS K on K.cod_empresa = O.cod_empresa and K.cod_os = O.codigo\n"
         "  where O.cod_empresa = :COD_EMPRESA and O.codigo in (select T2.cod_os from T T2 where T2.tipo = " + serv +
         "))\n"
         "select T.tipo as TIPO,\n"
         " " + PorTipo(f, "O.n_os", "A.cod_os_completo", "") + " as CODIGO,\n"
         " " + PorTipo(f, "O.cod_pecas", "", "L.cod_interno") + " as COD_INTERNO,\n"
         " " + PorTipo(f, "O.titulo", "A.subtitulo", "L.produto") + " as DESCRICAO,\n"
         " " + PorTipo(f, "O.dt_prevista", "A.dt_prevista", "L.dt_prevista_entrega") + " as DT_ENTREGA,\n"
         " " + PorTipo(f, "O.dt_inicio_previsto", "A.dt_inicio_presvisto", "") + " as DT_INICIO_PROGRAMADO,\n"
         " " + PorTipo(f, "O.dt_prev_con_servico", "A.dt_prev_con_os", "") + " as DT_TERMINO_PROGRAMADO,\n"
         " " + PorTipo(f, "O.pcp_dt_previs_entrega_ddo", "KA.pcp_dt_previs_entrega_ddo", "") +
         " as DT_PREVIS_ENTR_DDO,\n"
         " " + PorTipo(f, "O.qtde", "A.qtde_pecas", "L.qtde") + " as QTDE,\n"
         " " + PorTipo(f, "O.qtde_prod_total", "", "L.qtde_entregue") + " as QTDE_PRODUZIDA_ENTREGUE,\n"
         " " + PorTipo(f, Percentual(d, "K.pcp_serv_percentual"), Percentual(d, "KA.pcp_os_percentual"), "") +
         " as PERCENTUAL_CONCLUSAO,\n"
         " " + PorTipo(f, "K.pcp_os_dt_primeiro_apont", "KA.pcp_os_dt_primeiro_apont", "") + " as PRIMEIRO_APONT,\n"
         " " + PorTipo(f, "K.pcp_os_dt_ultimo_apont", "KA.pcp_os_dt_ultimo_apont", "") + " as ULTIMO_APONT,\n"
         " " + PorTipo(f, d.DiffDays("O.dt_inicio_previsto", "O.dt_prev_con_servico"),
                       d.DiffDays("A.dt_inicio_presvisto", "A.dt_prev_con_os"), "") +
         " as TEMPO_PROD_PROGRAMADO,\n"
         " " + PorTipo(f, d.DiffDays("CJ.INICIO_PREVISTO", "CJ.FIM_PREVISTO"), "", "") +
         " as TEMPO_PROD_PROGRAMADO_CJ,\n"
         " " + PorTipo(f, d.DiffDays("K.pcp_os_dt_primeiro_apont", "K.pcp_os_dt_ultimo_apont"),
                       d.DiffDays("KA.pcp_os_dt_primeiro_apont", "KA.pcp_os_dt_ultimo_apont"), "") +
         " as TEMPO_PROD_REAL,\n"
         " " + PorTipo(f, d.DiffDays("CJ.PRIMEIRO_APONT", "CJ.ULTIMO_APONT"), "", "") + " as TEMPO_PROD_REAL_CJ,\n"
         " T.guid_linha, T.guid_pai, T.cod_empresa, T.cod_os\n"
         "from T cross join CJ\n"
         " left join TOS O on T.tipo = " + serv + " and O.cod_empresa = T.cod_empresa and O.codigo = T.cod_os\n"
         " left join TKPI_OS K on T.tipo = " + serv + " and K.cod_empresa = T.cod_empresa and K.cod_os = T.cod_os\n"
         " left join TOS_AUX A on T.tipo = 'OS' and A.cod_empresa = T.cod_empresa and A.cod_os = T.cod_os and"
         " cast(A.codigo as varchar(20)) = T.cod_os_aux\n"
         " left join TKPI_OS_AUX KA on KA.cod_empresa = A.cod_empresa and KA.cod_os = A.cod_os and"
         " KA.cod_os_aux = A.codigo\n"
         " left join TLIS_MAT L on T.tipo = 'LM' and L.cod_empresa = T.cod_empresa and L.guid_linha = T.guid_lm" +
         (pExibirMateriaisCompra ? std::string() : "\nwhere T.tipo <> 'LM' or L.metodo_repo_producao = 1") +
         "\noption (maxrecursion 0)";
}

}  // namespace

std::string BLServico::SQLMapeamentoDeOS(const data::SqlDialect& d, bool pExibirMateriaisCompra) {
  if (d.Kind() == data::DriverKind::kMSSQL) return SQLMapeamentoSqlServer(d, pExibirMateriaisCompra);
  return std::string("select * from MAPEAMENTO_OS_VALORES(:COD_EMPRESA, :COD_OS, ") +
         (pExibirMateriaisCompra ? "true" : "false") + ")";
}

void BLServico::InstalarFuncaoMapeamentoDeOS(data::Connection& pConnection) {
  try {
    // Looks first without lock or transaction, which is enough once the objects are installed. The
    // look has to stay outside the transaction: on PostgreSQL a failed statement, here for want of
    // the table, would abort it and the following statements would be refused.
    if (Instalado(pConnection)) return;
  } catch (const data::DatabaseError&) {
    VYNIni::TestIniTable(pConnection);  // no settings table yet
  }
  // A failed rollback goes unreported: the connection is given up below and
  // the first error is the one to report.
  data::Transacao transacao(pConnection);
  // The second of two first calls waits here and then finds the mark.
  pConnection.Execute(pConnection.Dialect().LockTableForWriting("TINI"));
  if (!Instalado(pConnection)) {
    // Both engines take back create statements in a rollback, so a failure on the way leaves
    // neither the new objects nor the mark, and the next call starts over.
    for (const std::string& sql : SQLInstalacaoMapeamentoDeOS(pConnection.Dialect())) pConnection.Execute(sql);
    Marcar(pConnection);
  }
  transacao.Commit();
}

void BLServico::MapeamentoDeOS(const std::string& pParamConexao, int64_t pCodEmpresa, int64_t pCodOS,
                               MemTable& pDadosRetorno, bool pExibirMateriaisCompra, bool& pSucesso,
                               std::string& pMsgRetorno) {
  pMsgRetorno.clear();
  pSucesso = false;
  try {
    data::Connection conexao(DefinicaoPara(ParametrosConexao(pParamConexao)));
    conexao.Open();
    InstalarFuncaoMapeamentoDeOS(conexao);
    // The result goes into a local table first, so a failing query leaves pDadosRetorno as the
    // caller gave it.
    MemTable t = conexao.Query(SQLMapeamentoDeOS(conexao.Dialect(), pExibirMateriaisCompra),
                               {{"COD_EMPRESA", pCodEmpresa}, {"COD_OS", pCodOS}});
    for (const Rotulo& r : kRotulos) {
      if (const auto c = t.FindColumn(r.coluna)) t.SetColumnLabel(*c, r.rotulo);
    }
    // The move below replaces the caller's table, so its name is carried over to the new one
    // first.
    t.SetName(pDadosRetorno.Name());
    pDadosRetorno = std::move(t);
    pSucesso = true;
  } catch (const std::exception& e) {
    pMsgRetorno = std::string(kFalhaMapeamento) + "\r\n\r\n" + e.what();
  } catch (...) {
    pMsgRetorno = std::string(kFalhaMapeamento) + "\r\n\r\nErro desconhecido";
  }
}

}  // namespace vyn
