// Every statement text the SQL Server dialect gives, parsed by sqlfluff's
// T-SQL grammar: no SQL Server runs here, so this is what checks them
// beyond their literal texts.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/types.h"
#include "dbthreads/db_thread_ddo.h"
#include "dbthreads/db_thread_estatisticas.h"
#include "dbthreads/dbthread_utils.h"
#include "framework/data/connection/connection.h"
#include "framework/data/dictionary/incremento.h"
#include "framework/data/facade/juv_connection.h"
#include "framework/data/connection/named_params.h"
#include "framework/data/search/pesquisa_sentenca.h"
#include "framework/data/dictionary/dicionario.h"
#include "framework/data/connection/sql_dialect.h"
#include "framework/data/connection/statement_trace.h"
#include "framework/data/tb/tb_ddl_textos.h"
#include "framework/data/tb/tb_gravacao.h"
#include "handlers/monitoring/thread_mensagem_followup.h"
#include "handlers/monitoring/thread_mensagem_maquina.h"
#include "handlers/monitoring/thread_mensagem_maquina_supervisor.h"
#include "handlers/monitoring/thread_mensagem_pool.h"
#include "handlers/monitoring/thread_mensagem_supervisor_apontamentos.h"
#include "handlers/monitoring/thread_mensagem_supervisor_carga.h"
#include "handlers/monitoring/thread_mensagem_supervisor_filas.h"
#include "handlers/monitoring/thread_mensagem_supervisor_lista.h"
#include "handlers/monitoring/thread_mensagem_supervisor_servicos.h"
#include "production/bl_servico.h"
#include "production/view_lista_tarefa.h"
#include "support/child_process.h"

namespace vyn {
namespace {

namespace fs = std::filesystem;
using data::DriverKind;
using data::Params;
using util::TTipoBanco;

// One statement to check. nome is what failures print and what the exceptions file refers to; sql
// may still hold :NAME markers; params holds their values. ComLiterais fills the markers in later,
// and one without an entry in params becomes 1, so many texts below are added with empty params.
struct Texto {
  std::string nome;
  std::string sql;
  Params params;
};

const data::SqlDialect& Ms() { return data::DialectFor(DriverKind::kMSSQL); }

// ---- the texts ---------------------------------------------------------------------

// The dialect's pieces, each placed in the smallest statement that holds it.
void DoDialeto(std::vector<Texto>& t) {
  const data::SqlDialect& d = Ms();
  // A bare expression is not a statement, so each one is wrapped: for Now the text is "select
  // <expression> as X from T". T need not exist, because only the grammar looks at the result and
  // no name is resolved.
  const auto expr = [&](const std::string& nome, const std::string& e) {
    t.push_back({"dialect." + nome, "select " + e + " as X from T", {}});
  };
  t.push_back({"dialect.QuoteIdentifier", "select " + d.QuoteIdentifier("PLANTA 1") + " from " + d.QuoteIdentifier("T x"), {}});
  // The name holds the character that closes a bracketed identifier, the case in which the quoting
  // has to keep the name from ending early.
  t.push_back({"dialect.QuoteIdentifier(escaped)", "select " + d.QuoteIdentifier("a]b") + " from T", {}});
  // Both row-limiting pieces go into one statement, each at its own place: Top right after select,
  // Limit at the end. Nothing is put between them and their neighbours, so a piece that is not
  // empty must bring its own spaces.
  t.push_back({"dialect.Top", "select " + d.Top(5) + "X from T" + d.Limit(5), {}});
  expr("Concat", d.Concat({"A", "' - '", "B"}));
  t.push_back({"dialect.LikeIgnoringCase", "select X from M where " + d.LikeIgnoringCase("M.NOME", ":NOME"),
               {{"NOME", "%a%"}}});
  expr("Now", d.Now());
  // The amount is a marker here and a plain number in AddSeconds, so both kinds of argument are
  // tried. :N has no value and is parsed as 1.
  expr("AddDays", d.AddDays("DATA", ":N"));
  expr("AddSeconds", d.AddSeconds("DATA", "30"));
  expr("DiffDays", d.DiffDays("A", "B"));
  expr("DiffSeconds", d.DiffSeconds("A", "B"));
  expr("DiffMinutes", d.DiffMinutes("A", "B"));
  expr("DateOnly", d.DateOnly("X"));
  expr("TimeOfDay", d.TimeOfDay("X"));
  expr("DatePlusTimeOfDay", d.DatePlusTimeOfDay("D", "T"));
  expr("DateTimeOrZero", d.DateTimeOrZero("X"));
  t.push_back({"dialect.Sort", "select A from T order by " + d.SortAscending("A") + ", " + d.SortDescending("B"), {}});
  expr("BinaryToText", d.BinaryToText("TINI.VALOR"));
  expr("TextToBinary", d.TextToBinary(":VALOR"));
  t.push_back({"dialect.NoLock", "select X from T" + d.NoLock() + " where X = 1", {}});
  t.push_back({"dialect.LockTableForWriting", d.LockTableForWriting("TGENERAT"), {}});
  t.push_back({"dialect.LockRowsSql", d.LockRowsSql("TOS_AUX", "CODIGO = :C"), {{"C", 1}}});
  for (const std::string& s : d.FrameworkSessionSql()) t.push_back({"dialect.FrameworkSessionSql", s, {}});
  t.push_back({"dialect.SavepointSql", d.SavepointSql("SP1"), {}});
  t.push_back({"dialect.RollbackToSavepointSql", d.RollbackToSavepointSql("SP1"), {}});
  t.push_back({"dialect.TableExistsSql", d.TableExistsSql(), {{"TABLE_NAME", "TINI"}}});
  t.push_back({"dialect.DatabaseExistsSql", d.DatabaseExistsSql(), {{"pDataBase", "JUV"}}});
  for (const std::string& s : d.CreateDatabaseSql("JUV")) t.push_back({"dialect.CreateDatabaseSql", s, {}});
  // A database name with a closing bracket, semicolons and a comment start in it. Only the first
  // statement of the list is taken, so the list must not be empty.
  t.push_back({"dialect.CreateDatabaseSql(quoted)", d.CreateDatabaseSql("x]; drop database y; --")[0], {}});
  using K = data::FieldDefinition::Kind;
  // One column for each of seven kinds, so that CreateTableSql has to write a type for each of
  // them, and two columns in the last list, so that its separator is parsed too. A kind that has
  // no row here is not checked by this text.
  const data::TableDefinition tabela{"TVYN",
                                     {{"SESSAO", K::kString, 1000, true},
                                      {"N", K::kInteger, 0, false},
                                      {"G", K::kBigInt, 0, false},
                                      {"F", K::kFloat, 0, false},
                                      {"D", K::kDateTime, 0, false},
                                      {"B", K::kBlob, 0, false},
                                      {"M", K::kMemo, 0, false}},
                                     "PK_TVYN",
                                     {"SESSAO", "N"}};
  t.push_back({"dialect.CreateTableSql", d.CreateTableSql(tabela), {}});
}

// Collects the dictionary's statements through two helpers: consulta for builders that return a
// text with its parameters, ddl for those that return plain text.
void DoDicionario(std::vector<Texto>& t) {
  const TTipoBanco ss = TTipoBanco::tbSQLServer;
  const auto consulta = [&](const std::string& nome, const data::ConsultaDDL& c) {
    // A builder that returns an empty text adds nothing to the list, as there would be nothing to
    // parse.
    if (!c.sql.empty()) t.push_back({"ddl." + nome, c.sql, c.params});
  };
  consulta("ColunasSatribSql", data::ColunasSatribSql("TP"));
  consulta("ContaColunaSatribSql", data::ContaColunaSatribSql("TP", "X"));
  consulta("LinhasSatribSql", data::LinhasSatribSql("TP"));
  consulta("ChavesSatribSql", data::ChavesSatribSql("TP"));
  consulta("IndicesSindsecSql", data::IndicesSindsecSql("TP"));
  consulta("ColunasSindsecaSql", data::ColunasSindsecaSql("TP", "IX"));
  consulta("ReferenciasSatribSql", data::ReferenciasSatribSql("TP"));
  consulta("ParesSlookupSql", data::ParesSlookupSql("TP", "X"));
  consulta("ExisteIndicePrimarioSql", data::ExisteIndicePrimarioSql(ss, "TP"));
  consulta("VerificaIndiceSql", data::VerificaIndiceSql(ss, "TP", "IX"));
  // The quote in the table name would end a string literal early if the name were put into one as
  // it stands, so this covers the quoting of names.
  consulta("ConstraintPadraoSql", data::ConstraintPadraoSql(ss, "T'1", "C"));
  consulta("IndiceDoCampoSql", data::IndiceDoCampoSql(ss, "TP", "X"));
  consulta("IndiceEmOutraTabelaSql", data::IndiceEmOutraTabelaSql(ss, "TP", "IX"));
  const auto ddl = [&](const std::string& nome, const std::string& sql) { t.push_back({"ddl." + nome, sql, {}}); };
  ddl("DropIndexInstrucaoSql", data::DropIndexInstrucaoSql(ss, "TP", "IX"));
  ddl("ApagaConstraintSql", data::ApagaConstraintSql("TP", "DF_TP_X"));
  ddl("ApagaIndiceDoCampoSql", data::ApagaIndiceDoCampoSql(ss, "TP", "IX"));
  ddl("CriaIndicePrimarioSql", data::CriaIndicePrimarioSql("TP", "A,B"));
  ddl("ApagaIndicePrimarioSql", data::ApagaIndicePrimarioSql("TP"));
  // The unique form is given two columns and the plain one a single column, so both the keyword
  // and the column separator are covered.
  ddl("CriaIndiceSql(unique)", data::CriaIndiceSql("TP", "IX", "A,B", true));
  ddl("CriaIndiceSql", data::CriaIndiceSql("TP", "IX", "A", false));
  ddl("DuplicadosContaSql(upper)", data::DuplicadosContaSql("TP", "A,B", true));
  ddl("DuplicadosContaSql", data::DuplicadosContaSql("TP", "A", false));
  ddl("DuplicadosListaSql", data::DuplicadosListaSql("TP", "A,B"));
  ddl("ApagaColunaSql", data::ApagaColunaSql("TP", "X"));
  ddl("ApagaTabelaSql", data::ApagaTabelaSql("TP"));
  // Every column clause the dictionary's type words give, with and without
  // a default and not null.
  for (const char* palavra : {"ftString", "ftGUID", "ftInteger", "ftSmallint", "ftBoolean", "ftWord", "ftAutoInc",
                              "ftLargeint", "ftFloat", "ftCurrency", "ftSistemaFloatVlUnitario",
                              "ftSistemaFloatPercentual", "ftSistemaFloatQuantidade", "ftSistemaFatorConversao",
                              "ftSistemaFloatDecimal4", "ftDate", "ftTime", "ftDateTime", "ftBlob", "ftMemo",
                              "ftGraphic"}) {
    // The 21 type words, each optional and required, make 42 statements.
    for (const int obrigatorio : {0, 1}) {
      // The size "20" and the default O'B are passed for number and date types too: the grammar
      // does not compare a default with its column's type. The quote in the default tests its
      // escaping, and the optional form passes an empty default.
      const std::string clausula = data::CampoDDL(ss, palavra, obrigatorio, "20", obrigatorio ? "O'B" : "");
      // The type word is part of the name, so that an exception can single out one type, as in
      // "ddl.AdicionaColunaSql(ftDate, not null default)".
      ddl(std::string("AdicionaColunaSql(") + palavra + (obrigatorio ? ", not null default" : "") + ")",
          data::AdicionaColunaSql("TP", "X", clausula));
    }
  }
}

void DoGravacao(std::vector<Texto>& t) {
  const data::SqlDialect& d = Ms();
  // Two source columns, two target fields and a condition on two columns, so that the builder has
  // to split and join lists and not just copy a single name. :COD_EMPRESA and :COD_GRUPO get no
  // value here and are parsed as 1.
  const data::TLookupTabela l{"TGRUPO", "TGRUPO.COD_EMPRESA = :COD_EMPRESA and TGRUPO.CODIGO = :COD_GRUPO",
                              "TGRUPO.DESCRICAO;TGRUPO.SIGLA", "DESC_GRUPO;SIGLA_GRUPO", "TGRUPO.SIGLA", {}, {}, {},
                              {}};
  t.push_back({"tb.SqlLookup", data::SqlLookup(l, d), {}});
  t.push_back({"tb.SqlPushLookup", data::SqlPushLookup("TITEM", "DESC_GRUPO", {"COD_EMPRESA", "COD_GRUPO"}, d), {}});
  t.push_back({"tb.SqlHistorico", data::SqlHistorico(d), {}});
  // The lock text may be empty for a dialect; then it is left out.
  if (const std::string s = data::SqlTravaLogVyn(d); !s.empty()) t.push_back({"tb.SqlTravaLogVyn", s, {}});
  t.push_back({"tb.SqlLogVyn", data::SqlLogVyn(d), {}});
  // Two forms of the counter key, one with the number 1 and one with no number and the last flag
  // set. Each gives three texts, named for example "incremento.TextosReserva(TNUM_OS).sobe".
  for (const data::ChaveContador& chave :
       {data::ChaveContador{1, "TNUM_OS"}, data::ChaveContador{std::nullopt, "TOS", true}}) {
    const data::TextosContador s = data::TextosReserva(d, chave);
    const std::string nome = "incremento.TextosReserva(" + chave.tabela + ").";
    t.push_back({nome + "sobe", s.sobe, {}});
    t.push_back({nome + "trava", s.trava, {}});
    t.push_back({nome + "insere", s.insere, {}});
  }
}

void DoTarefas(std::vector<Texto>& t) {
  const data::SqlDialect& d = Ms();
  const auto sql = [&](const std::string& nome, const std::string& s) { t.push_back({nome, s, {}}); };
  sql("ViewListaTarefa::GetSQLListaTarefaJUV", ViewListaTarefa::GetSQLListaTarefaJUV(d));
  sql("ViewListaTarefa::GetSQLListaTarefaOperador", ViewListaTarefa::GetSQLListaTarefaOperador(d, 5));
  sql("ViewListaTarefa::GetSQLListaTarefaSupervisor", ViewListaTarefa::GetSQLListaTarefaSupervisor(d));
  sql("ViewListaTarefa::GetSQLListaTarefaVisionAnterior", ViewListaTarefa::GetSQLListaTarefaVisionAnterior(d));
  sql("ViewListaTarefa::GetSQLListaTarefaVisionAtual", ViewListaTarefa::GetSQLListaTarefaVisionAtual(d));
  sql("ViewListaTarefa::GetSQLListaTarefaVisionFuturas", ViewListaTarefa::GetSQLListaTarefaVisionFuturas(d));
  sql("BLServico::SQLMaioresEsperas", BLServico::SQLMaioresEsperas(d));
  const std::vector<std::string> instalacao = BLServico::SQLInstalacaoMapeamentoDeOS(d);
  for (size_t k = 0; k < instalacao.size(); ++k)
    sql("BLServico::SQLInstalacaoMapeamentoDeOS[" + std::to_string(k) + "]", instalacao[k]);
  // The flag selects between two forms of the statement, so both are collected.
  sql("BLServico::SQLMapeamentoDeOS(false)", BLServico::SQLMapeamentoDeOS(d, false));
  sql("BLServico::SQLMapeamentoDeOS(true)", BLServico::SQLMapeamentoDeOS(d, true));
}

void DoMonitoramento(std::vector<Texto>& t) {
  const data::SqlDialect& d = Ms();
  const auto sql = [&](const std::string& nome, const std::string& s) { t.push_back({nome, s, {}}); };
  using Servicos = ThreadMensagemServicoSupervisor;
  // Six deadline words, each with and without the customer form, give twelve statements. The word
  // and the form are in the name, so a failure tells which combination it was.
  for (const char* acao : {"atrasados", "7dias", "14dias", "28dias", "Posterior28dias", "EmRisco"}) {
    for (const bool cliente : {false, true})
      sql(std::string("Supervisor::SqlListaPrazo(") + acao + (cliente ? ", cliente)" : ")"),
          Servicos::SqlListaPrazo(d, acao, cliente));
  }
  sql("Supervisor::SqlListaOS", Servicos::SqlListaOS(d));
  sql("ThreadMensagemPool::GetSQLPool", ThreadMensagemPool::GetSQLPool(d, 20));
  using Filas = ThreadMensagemServicoSupervisorFilas;
  sql("Filas::SqlNaoIniciada", Filas::SqlNaoIniciada(d));
  sql("Filas::SqlFilas", Filas::SqlFilas(d));
  sql("Filas::SqlFilasRecurso", Filas::SqlFilasRecurso(d));
  sql("Filas::SqlOperacaoExecucao", Filas::SqlOperacaoExecucao(d));
  sql("Filas::SqlOperacaoProgramado", Filas::SqlOperacaoProgramado(d, 10));
  sql("Filas::SqlAtrasadas(inicio)", Filas::SqlAtrasadas(d, false));
  sql("Filas::SqlAtrasadas(termino)", Filas::SqlAtrasadas(d, true));
  using Estatistica = ThreadMensagemSupervisorEstatistica;
  // A condition that fits in any where clause, so that the statements around it are parsed on
  // their own; the real period conditions follow in the loop below.
  const std::string condicao = "1 = 1";
  sql("Estatistica::SqlRegistros", Estatistica::SqlRegistros(d, condicao));
  sql("Estatistica::SqlMinutos", Estatistica::SqlMinutos(d, condicao));
  for (const char* periodo : {"12horas", "24horas", "48horas", "168horas", "nenhum"}) {
    // CondicaoPeriodo may return no condition for a word. Such a word adds no text, because
    // SqlRegistros needs a condition to place.
    if (const std::optional<std::string> c = Estatistica::CondicaoPeriodo(d, periodo))
      sql(std::string("Estatistica::CondicaoPeriodo(") + periodo + ")", Estatistica::SqlRegistros(d, *c));
  }
  sql("MaquinaSupervisor::SqlMaquinas", ThreadMensagemMaquinaSupervisor::SqlMaquinas(d));
  sql("MaquinaSupervisor::SqlProcessosFinalizados", ThreadMensagemMaquinaSupervisor::SqlProcessosFinalizados(d));
  sql("FollowUp::SqlOrdensDoCliente", ThreadMensagemFollowUp::SqlOrdensDoCliente(d));
  sql("FollowUp::SqlOrdensDaChave", ThreadMensagemFollowUp::SqlOrdensDaChave(d));
  sql("Carga::SqlCarga", ThreadMensagemSupervisorCarga::SqlCarga(d));
  sql("Maquina::SqlPesquisa", ThreadMensagemMaquina::SqlPesquisa(d));
  sql("Maquina::SqlPorCodigo", ThreadMensagemMaquina::SqlPorCodigo(d));
  sql("Maquina::SqlTipoServico", ThreadMensagemMaquina::SqlTipoServico(d));
  sql("Maquina::SqlHabituaisMonitorados", ThreadMensagemMaquina::SqlHabituaisMonitorados(d));
  sql("Maquina::SqlHabituaisApontados", ThreadMensagemMaquina::SqlHabituaisApontados(d));
  // PrimeiraTarefa gives an expression, so it is put into a select whose table has the alias A
  // that its two arguments refer to.
  sql("lista::PrimeiraTarefa", "select " + lista::PrimeiraTarefa(d, "A.COD_OS", "A.CODIGO") + " as X from TOS_AUX A");
}

void DoThreads(std::vector<Texto>& t) {
  const data::SqlDialect& d = Ms();
  const DriverKind ms = DriverKind::kMSSQL;
  const auto sql = [&](const std::string& nome, const std::string& s) { t.push_back({nome, s, {}}); };
  for (const std::string& s : dbthreads::sql_ddo::CriarTabelaTemporaria(ms)) sql("sql_ddo::CriarTabelaTemporaria", s);
  // TabelaTemporaria gives only the table's name; the select around it checks that the name can
  // stand in a from clause.
  sql("sql_ddo::TabelaTemporaria", "select * from " + dbthreads::sql_ddo::TabelaTemporaria(ms));
  sql("sql_ddo::Renumerar", dbthreads::sql_ddo::Renumerar(ms, 42));
  for (const ETipoSistema tipo : {ETipoSistema::tsJUV4, ETipoSistema::tsJUV5})
    sql("sql_ddo::ExpressaoOrcamentos", "select " + dbthreads::sql_ddo::ExpressaoOrcamentos(ms, tipo) +
                                            " as ORCAMENTOS from TOS A");
  using dbthreads::TipoPeriodo;
  for (const TipoPeriodo tipo : {TipoPeriodo::kAno, TipoPeriodo::kMes, TipoPeriodo::kSemana, TipoPeriodo::kDia}) {
    for (const char* coluna : dbthreads::kColunasOee)
      for (const bool pior : {false, true})
        sql(std::string("SqlCalcularOee(") + coluna + ")", dbthreads::SqlCalcularOee(d, "(1, 3)", coluna, pior, tipo));
  }
  sql("ConverterValorBlob", "update T set OBS = " + dbthreads::ConverterValorBlob(d, true, ":OBS"));
}

// What the routines send through their connections, rendered for SQL
// Server by the data layer's trace.
void DoRotinas(std::vector<Texto>& t) {
  data::StatementTrace trace(Ms());
  data::Connection c("TSQL_RENDER");
  // Runs a routine and collects only what it added to the trace, by remembering the trace's length
  // beforehand. If the trace held 4 statements and the routine sends 2, they are named nome#0 and
  // nome#1. An entry with an empty text is skipped but keeps its number.
  const auto captura = [&](const std::string& nome, const auto& rotina) {
    const size_t antes = trace.Statements().size();
    rotina();
    for (size_t k = antes; k < trace.Statements().size(); ++k) {
      const data::TracedStatement& s = trace.Statements()[k];
      if (!s.sql.empty()) t.push_back({nome + "#" + std::to_string(k - antes), s.sql, s.params});
    }
    // Without this check a routine that stopped sending statements would just shrink the
    // collection and the test would still pass. It is an EXPECT, so the remaining routines are
    // still captured.
    EXPECT_GT(trace.Statements().size(), antes) << nome << " sent nothing";
  };
  captura("trace.ReservaNumeros", [&] { data::ReservaNumeros(c, {1, "TNUM_OS"}, 1, true); });
  captura("trace.BLServico::MapeamentoDeOS", [&] {
    MemTable dados;
    bool sucesso = false;
    std::string mensagem;
    // This routine is given connection settings instead of the connection c. Its statements must
    // reach the same trace, or the check in captura fails.
    BLServico::MapeamentoDeOS("DriverID=MSSQL\nServer=srv\nDatabase=JUV", 1, 10, dados, false, sucesso, mensagem);
    EXPECT_TRUE(sucesso) << mensagem;
  });
  data::TJUVConnection juv("TSQL_RENDER");
  captura("trace.TJUVConnection::ExisteTabela", [&] { juv.ExisteTabela("TINI"); });
  captura("trace.TJUVConnection::ExisteCampo", [&] { juv.ExisteCampo("TINI", "VALOR"); });
  captura("trace.TJUVConnection::GetTableNames", [&] {
    std::vector<std::string> nomes;
    juv.GetTableNames(nomes, true);
  });
}

// The generic search's statements: definitions, columns and each form of
// the search itself.
void DoPesquisa(std::vector<Texto>& t) {
  const auto campo = [](const char* nome, const char* tipo) {
    // A field with just the name, type and size filled in; the size is 60 for each type, dates and
    // numbers included.
    data::TSatrib a;
    a.Campo = nome, a.Tipo = tipo, a.Tamanho = 60;
    return a;
  };
  const auto tabela = [](const char* nome, std::vector<data::TSatrib> campos) {
    data::TSTabela x;
    x.NomeTabela = nome, x.Campos = std::move(campos);
    return x;
  };
  // The dictionary is built in memory, so the search texts need no database. The three tables
  // differ on purpose: TPRODUTO has COD_EMPRESA, INATIVO and a date field, the other two have only
  // a code and a name.
  const data::Dicionario dic({tabela("TPRODUTO", {campo("COD_EMPRESA", "ftInteger"), campo("CODIGO", "ftInteger"),
                                                  campo("NOME", "ftString"), campo("INATIVO", "ftSmallint"),
                                                  campo("DT_CADASTRO", "ftDateTime")}),
                              tabela("TEMPRESA", {campo("CODIGO", "ftInteger"), campo("NOME", "ftString")}),
                              tabela("TMUNICIPIOS", {campo("CODIGO", "ftInteger"), campo("NOME", "ftString")})});
  t.push_back({"pesquisa.Definicoes", data::kSqlDefinicoesPesquisa, {{"arquivo", "TPRODUTO"}}});
  t.push_back({"pesquisa.Colunas", data::kSqlColunasPesquisa, {{"arquivo", "TPRODUTO"}}});
  // Builds one search request. Only the arguments vary; the selected columns, the extra filter and
  // the search text "a%" stay the same, also for the number and date searches.
  const auto busca = [&](const std::string& nome, const std::string& tab, const std::string& indice, int ativos,
                         bool fonetica, bool entradaData) {
    data::TPedidoSentencaPesquisa p;
    p.tabela = tab, p.indice = indice, p.camposSelect = "CODIGO, NOME", p.ativos = ativos, p.fonetica = fonetica;
    p.entradaData = entradaData, p.filtro2 = "CODIGO > 0", p.pesquisa = "a%";
    const data::TSentencaPesquisa s = data::MontaSentencaPesquisa(p, dic, Ms());
    t.push_back({"pesquisa." + nome, s.sql, s.params});
  };
  // Between them the six searches use the values 0, 1, 2 and -1 for ativos, both values of
  // fonetica, and indexes on text, integer and date fields, with and without COD_EMPRESA in front.
  busca("Texto", "TPRODUTO", "COD_EMPRESA;NOME", 0, false, false);
  busca("Fonetica", "TPRODUTO", "COD_EMPRESA;NOME", 1, true, false);
  busca("Numero", "TPRODUTO", "COD_EMPRESA;CODIGO", 2, false, false);
  busca("Data", "TPRODUTO", "COD_EMPRESA;DT_CADASTRO", -1, false, true);
  busca("Empresas", "TEMPRESA", "NOME", -1, false, false);
  busca("SemEmpresa", "TMUNICIPIOS", "NOME", -1, true, false);
}

std::vector<Texto> TodosOsTextos() {
  std::vector<Texto> t;
  DoDialeto(t);
  DoDicionario(t);
  DoGravacao(t);
  DoTarefas(t);
  DoMonitoramento(t);
  DoThreads(t);
  DoRotinas(t);
  DoPesquisa(t);
  // A name several texts share is numbered, so that each can be named.
  std::map<std::string, int> vezes, ja;
  // Counting comes first, in a pass of its own, because the first text of a shared name must
  // already get [0]. Two texts named X become X[0] and X[1], while a name used once stays as it
  // is. The numbers follow the order of collection, so adding a text before others of the same
  // name shifts theirs, and with them the entries in the exceptions file.
  for (const Texto& x : t) ++vezes[x.nome];
  for (Texto& x : t)
    if (vezes[x.nome] > 1) x.nome += "[" + std::to_string(ja[x.nome]++) + "]";
  return t;
}

// ---- parameters as literals --------------------------------------------------------

std::string Literal(const Value& v) {
  // One overload for each type of value; std::visit does not compile if one of the variant's types
  // has no overload that accepts it.
  struct Visita {
    std::string operator()(std::monostate) const { return "NULL"; }
    std::string operator()(bool b) const { return b ? "1" : "0"; }
    std::string operator()(int64_t n) const { return std::to_string(n); }
    // std::to_string writes six decimals, so 0.5 becomes 0.500000.
    std::string operator()(double x) const { return std::to_string(x); }
    std::string operator()(const Value::Decimal& x) const { return x.text; }
    // A fixed date whatever the value is: the grammar only needs a literal of the right form, and
    // a constant one keeps the text's digest the same from run to run.
    std::string operator()(const Value::DateTimeValue&) const { return "'20240131 10:30:00'"; }
    // Quotes are doubled so that they do not end the literal: it's becomes N'it''s'.
    std::string operator()(const std::string& s) const {
      std::string r = "N'";
      for (const char c : s) r += c == '\'' ? std::string("''") : std::string(1, c);
      return r + "'";
    }
    std::string operator()(const Value::Bytes& b) const {
      static const char* hex = "0123456789ABCDEF";
      std::string r = "0x";
      // Two digits per byte, the high half first: the bytes 01 and FF give 0x01FF. The loop
      // variable is unsigned, as a negative char would give an index outside the digit table.
      for (const unsigned char c : b.data) r += std::string{hex[c >> 4], hex[c & 15]};
      return b.data.empty() ? "0x00" : r;
    }
  };
  return std::visit(Visita{}, v.Raw());
}

// The markers ParseNamedParams left, outside quotes, brackets and comments,
// replaced by the bound values; a name without one gets a number.
std::string ComLiterais(const Texto& texto) {
  const data::ParsedStatement p = data::ParseNamedParams(texto.sql);
  std::string r;
  // Position of the next name to use. The first marker takes p.names[0], the second p.names[1], so
  // a marker must be counted exactly once and question marks in quotes or comments not at all.
  size_t marca = 0;
  const std::string& s = p.text;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // Copies from the current character through the next occurrence of fim, or to the end of the
    // text if there is none. The search starts at i + 1 so that an opening quote is not taken for
    // its own end. i is left on the last character copied, as the loop then adds one: for '?' at
    // position 0, three characters are copied and i becomes 2.
    const auto copiaAte = [&](const std::string& fim) {
      const size_t f = s.find(fim, i + 1);
      const size_t ate = f == std::string::npos ? s.size() : f + fim.size();
      r.append(s, i, ate - i);
      i = ate - 1;
    };
    // A doubled quote needs no case of its own: 'it''s' is copied as 'it' and then 's', which
    // gives the same characters.
    if (c == '\'') copiaAte("'");
    else if (c == '"') copiaAte("\"");
    else if (c == '[') copiaAte("]");
    else if (c == '-' && i + 1 < s.size() && s[i + 1] == '-') copiaAte("\n");
    else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') copiaAte("*/");
    else if (c == '?' && marca < p.names.size()) {
      const Params::Entry* e = texto.params.Find(p.names[marca++]);
      // The number 1 is used where no value was given, which is why texts can be collected without
      // listing their parameters.
      r += e ? Literal(e->value) : "1";
    } else {
      r += c;
    }
  }
  return r;
}

// ---- sqlfluff ----------------------------------------------------------------------

// "name | reason" lines; # starts a comment.
std::map<std::string, std::string> Excecoes() {
  const char* pasta = std::getenv("VYN_TEST_FIXTURES");
  // A missing variable or file throws instead of giving an empty list, so that a wrong setup is
  // not mistaken for having no exceptions.
  if (!pasta) throw std::runtime_error("VYN_TEST_FIXTURES is not set");
  std::ifstream in(fs::path(pasta) / "tsql_parse_exceptions.txt");
  if (!in) throw std::runtime_error("no tsql_parse_exceptions.txt among the fixtures");
  std::map<std::string, std::string> r;
  std::string linha;
  while (std::getline(in, linha)) {
    if (linha.empty() || linha[0] == '#') continue;
    // The line is split at the first separator, so the reason may contain another one but the name
    // may not. The name is later compared in full with Texto::nome, including any number such as
    // [2].
    const size_t barra = linha.find(" | ");
    if (barra == std::string::npos) throw std::runtime_error("exception line without a reason: " + linha);
    r[linha.substr(0, barra)] = linha.substr(barra + 3);
  }
  return r;
}

// Owns a new directory for the time it is in scope; the destructor removes it with its contents,
// also when an exception leaves the function.
struct PastaTemporaria {
  fs::path caminho;
  PastaTemporaria() {
    // mkdtemp replaces the six X with a unique ending in place, so it needs a writable string, and
    // the final path is read back from it.
    std::string modelo = (fs::temp_directory_path() / "vyn-tsql-XXXXXX").string();
    if (!mkdtemp(modelo.data())) throw std::runtime_error("mkdtemp failed");
    caminho = modelo;
  }
  ~PastaTemporaria() {
    // With an error code remove_all reports a failed removal there instead of throwing a
    // filesystem error, which must not leave a destructor.
    std::error_code ec;
    fs::remove_all(caminho, ec);
  }
};

// A file that cannot be opened gives an empty string, not an error; Analisar then reports it as
// output that is not JSON.
std::string Ler(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Two lower-case digits per byte, so a SHA-256 digest of 32 bytes becomes 64 characters without
// spaces, which lets it be the first field of a line in the results file.
std::string Hex(const unsigned char* d, size_t n) {
  static const char* k = "0123456789abcdef";
  std::string r;
  for (size_t i = 0; i < n; ++i) {
    r += k[d[i] >> 4];
    r += k[d[i] & 15];
  }
  return r;
}

// The grammar's version: a result holds for the version that gave it.
std::string VersaoSqlfluff() {
  const test::ChildRun run = test::RunChild({{"dpkg-query", "-W", "-f=${Version}", "sqlfluff"}});
  // An empty result means the package could not be queried. The test stops on it, since digests
  // made without a version would be valid for any grammar.
  return run.Status() == 0 ? run.out : std::string();
}

// The grammar takes most of a minute on the largest statements, so the
// outcome of each text is kept in the fixtures under the digest of the
// grammar's version and the text: only a text that changed, or a new
// version, is parsed again. VYN_TSQL_CACHE_UPDATE=1 writes what a run found.
struct Resultado {
  bool analisa = false;
  // Kept for people reading the results file. Lookups go by digest alone, so renaming a statement
  // does not cause it to be parsed again.
  std::string nome;
};
fs::path ArquivoDeResultados() {
  const char* pasta = std::getenv("VYN_TEST_FIXTURES");
  if (!pasta) throw std::runtime_error("VYN_TEST_FIXTURES is not set");
  return fs::path(pasta) / "tsql_parsed.txt";
}
std::map<std::string, Resultado> ResultadosGuardados() {
  std::map<std::string, Resultado> r;
  // A missing file is no error here: nothing is read, and each text counts as new.
  std::ifstream in(ArquivoDeResultados());
  std::string linha;
  while (std::getline(in, linha)) {
    if (linha.empty() || linha[0] == '#') continue;
    std::istringstream campos(linha);
    std::string digest, estado, nome;
    // The two reads stop at the space before the name, and getline then takes the rest with that
    // space in front. The name is read this way because it can contain spaces, as in
    // "ddl.AdicionaColunaSql(ftDate, not null default)".
    campos >> digest >> estado;
    std::getline(campos, nome);
    // substr(1) drops the leading space; the check for an empty rest is needed because substr(1)
    // throws on an empty string. A state other than "ok" counts as a failure.
    r[digest] = {estado == "ok", nome.empty() ? nome : nome.substr(1)};
  }
  return r;
}
void GuardarResultados(const std::map<std::string, Resultado>& r) {
  // The file is replaced, not extended: the caller passes only the results of the current
  // statements, so digests no longer in use disappear. The map keeps the lines sorted by digest,
  // which keeps changes to the file small.
  std::ofstream out(ArquivoDeResultados(), std::ios::trunc);
  out << "# What sqlfluff's T-SQL grammar made of each SQL Server statement the tests\n"
         "# collect: digest of the grammar's version and the text, ok or fails, name.\n"
         "# Written by a run with VYN_TSQL_CACHE_UPDATE=1 (tests/tsql).\n";
  for (const auto& [digest, res] : r) out << digest << (res.analisa ? " ok " : " fails ") << res.nome << "\n";
}

// Parses `textos` in one sqlfluff run; the failures' descriptions by index.
std::map<size_t, std::string> Analisar(const std::vector<std::string>& textos) {
  std::map<size_t, std::string> falhos;
  // With nothing new to parse, sqlfluff is not started at all.
  if (textos.empty()) return falhos;
  const PastaTemporaria pasta;
  const fs::path sql = pasta.caminho / "sql";
  fs::create_directory(sql);
  std::map<std::string, size_t> arquivos;
  for (size_t k = 0; k < textos.size(); ++k) {
    char nome[32];
    // The file name leads back to the index through the map arquivos: index 7 is written to
    // s0007.sql. The width is a minimum, so names stay distinct above 9999 as well.
    std::snprintf(nome, sizeof nome, "s%04zu.sql", k);
    std::ofstream(sql / nome) << textos[k] << "\n";
    arquivos[nome] = k;
  }
  // No configuration of the surroundings applies, and none is templated.
  std::ofstream(pasta.caminho / ".sqlfluff") << "[sqlfluff]\ndialect = tsql\ntemplater = raw\n";
  const fs::path saida = pasta.caminho / "parse.json", erros = pasta.caminho / "parse.err";
  // Lint runs the same parser as "parse" but on several processes; its one
  // cheap rule is ignored, so only lexing and parsing failures are left.
  const long nucleos = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  test::ChildOptions o;
  // --nofail keeps violations from giving a failing exit status, as they are an expected outcome
  // that is read from the JSON. The last argument is relative to o.dir, the temporary directory
  // set next.
  o.args = {"sqlfluff", "lint", "--dialect", "tsql", "--templater", "raw", "--rules", "L001", "--processes",
            std::to_string(nucleos), "--nofail", "--format", "json", "sql"};
  o.dir = pasta.caminho.string();
  o.outFile = saida.string();
  o.errFile = erros.string();
  o.ownGroup = true;  // its worker processes are killed with it at the deadline
  test::RunChecked(o, "sqlfluff", std::chrono::seconds(3000));
  nlohmann::json resultado;
  try {
    resultado = nlohmann::json::parse(Ler(saida));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("sqlfluff gave no JSON (") + e.what() + "): " + Ler(erros));
  }
  if (!resultado.is_array()) throw std::runtime_error("sqlfluff gave no list: " + Ler(saida));
  // Only files with violations are listed.
  for (const nlohmann::json& f : resultado) {
    // Only the last part of the path is compared, because the report gives the path and the map
    // holds bare file names.
    const std::string arquivo = fs::path(f.at("filepath").get<std::string>()).filename().string();
    const auto it = arquivos.find(arquivo);
    // A file that cannot be matched is an error: ignoring it would make a failing statement look
    // as if it parsed.
    if (it == arquivos.end()) throw std::runtime_error("sqlfluff named an unknown file: " + arquivo);
    // The entry in falhos is created only for a violation other than L001, and its presence is
    // what marks the text as failed. Several violations of one file are joined, one per line.
    for (const nlohmann::json& v : f.at("violations"))
      if (v.at("code") != "L001") falhos[it->second] += v.at("description").get<std::string>() + "\n";
  }
  return falhos;
}

// Collects the statements, takes known outcomes from the results file, parses the others in a
// single run and then compares each outcome with the exceptions. Both a failure that is not listed
// and an exception that is no longer needed make the test fail.
TEST(TSqlParse, EverySqlServerStatementParses) {
  ASSERT_EQ(test::RunChild({{"sqlfluff", "--version"}}).Status(), 0)
      << "sqlfluff is not installed (scripts/install-deps.sh installs it)";
  const std::vector<Texto> textos = TodosOsTextos();
  // Guards the collection itself: if it came out nearly empty, the checks below would have little
  // to fail on.
  ASSERT_GT(textos.size(), 100u);
  const std::map<std::string, std::string> excecoes = Excecoes();
  const std::string versao = VersaoSqlfluff();
  ASSERT_FALSE(versao.empty()) << "the sqlfluff package's version cannot be read";

  const std::map<std::string, Resultado> guardados = ResultadosGuardados();
  std::map<std::string, Resultado> atuais;
  // digests runs parallel to textos, while novos and indiceDosNovos run parallel to each other and
  // hold only the texts without a recorded outcome.
  std::vector<std::string> digests(textos.size());
  std::vector<std::string> novos;
  std::vector<size_t> indiceDosNovos;
  for (size_t k = 0; k < textos.size(); ++k) {
    const std::string sql = ComLiterais(textos[k]);
    // The zero character keeps the version and the text apart, so that no other split of the same
    // characters gives the same key. The text is the one with literals filled in, so a changed
    // parameter value also leads to a new parse.
    const std::string chave = versao + '\0' + sql;
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(chave.data()), chave.size(), d);
    digests[k] = Hex(d, sizeof d);
    const auto it = guardados.find(digests[k]);
    if (it != guardados.end()) {
      // The recorded outcome is kept, but under the statement's present name. Statements with
      // identical text share a digest and so a single entry, which carries the name of the one
      // stored last.
      atuais[digests[k]] = {it->second.analisa, textos[k].nome};
    } else {
      novos.push_back(sql);
      indiceDosNovos.push_back(k);
    }
  }
  std::map<size_t, std::string> falhos;
  try {
    // The keys of the result are positions in novos, not in textos.
    falhos = Analisar(novos);
  } catch (const std::exception& e) {
    // FAIL leaves the test at once, so an aborted run writes nothing to the results file.
    FAIL() << e.what();
  }
  // Leads back from novos to textos: if only texts 1 and 4 are new, position 1 in novos stands for
  // text 4, and its outcome goes under digests[4].
  for (size_t j = 0; j < novos.size(); ++j)
    atuais[digests[indiceDosNovos[j]]] = {falhos.count(j) == 0, textos[indiceDosNovos[j]].nome};

  std::set<std::string> excecoesUsadas;
  for (size_t k = 0; k < textos.size(); ++k) {
    const Texto& t = textos[k];
    const bool excecao = excecoes.count(t.nome) > 0;
    if (excecao) excecoesUsadas.insert(t.nome);
    const bool analisa = atuais[digests[k]].analisa;
    if (!analisa && !excecao) {
      // The parser's message is available only for texts parsed in this run; for one known from
      // the results file the message says where its outcome came from.
      const auto novo = std::find(indiceDosNovos.begin(), indiceDosNovos.end(), k);
      const std::string porque =
          novo == indiceDosNovos.end() ? "(as recorded in tsql_parsed.txt)" : falhos[size_t(novo - indiceDosNovos.begin())];
      ADD_FAILURE() << t.nome << " does not parse as T-SQL: " << porque << ComLiterais(t);
    }
    // An exception for a statement that parses would hide a later failure of it, so it must be
    // removed.
    if (analisa && excecao) ADD_FAILURE() << t.nome << " parses now: drop its exception";
  }
  // Catches entries whose statement was renamed, renumbered or removed, and misspelt names.
  for (const auto& [nome, motivo] : excecoes)
    EXPECT_TRUE(excecoesUsadas.count(nome)) << "the exception " << nome << " names no statement";
  const char* atualizar = std::getenv("VYN_TSQL_CACHE_UPDATE");
  // Runs even after failures above, since those do not leave the test. Failing statements are
  // recorded as "fails" and are reported again in later runs without being parsed.
  if (atualizar && *atualizar == '1') GuardarResultados(atuais);
  else if (!novos.empty())
    std::printf("%zu statements parsed anew: VYN_TSQL_CACHE_UPDATE=1 records them in tsql_parsed.txt\n",
                novos.size());
  std::printf("%zu SQL Server statements, %zu parsed now, %zu listed as exceptions\n", textos.size(), novos.size(),
              excecoes.size());
}

// The literal replacement itself: markers only outside quotes and comments.
TEST(TSqlParse, ParametersBecomeLiterals) {
  // In the first case :A and :C are replaced, while the marker in quotes, the one in brackets and
  // the one after the dashes stay. In the second, a null value becomes NULL and :Z, which has no
  // value, becomes 1. The third covers bytes.
  const struct {
    Texto texto;
    std::string esperado;
  } casos[] = {
      {{"a", "select :A, ':B', [c:d], :C -- :D\n", {{"A", 1}, {"C", "it's"}}}, "select 1, ':B', [c:d], N'it''s' -- :D\n"},
      {{"b", "update T set X = :X /* :Y */ where Y = :Z", {{"X", Value()}}}, "update T set X = NULL /* :Y */ where Y = 1"},
      {{"c", "insert into T values (:B)", {{"B", Value::FromBytes("\x01\xff")}}}, "insert into T values (0x01FF)"},
  };
  for (const auto& c : casos) EXPECT_EQ(ComLiterais(c.texto), c.esperado) << c.texto.sql;
}

}  // namespace
}  // namespace vyn
