/*
 * Recalculates the indicator tables TKPI_OS, TKPI_OS_AUX and TKPI_PRO_PRO for a limited number of
 * services per run. A null PCP_DT_ULT_ATU_INDICADOR is the work marker that ties the steps
 * together: the early steps clear stamps from the process and sub-order levels up to the service,
 * and the selection then takes services whose stamp is null. Each chosen service is calculated
 * bottom up, processes first, then the sub-order, then the service. When DDO is active, fresh
 * dates are copied back to the production tables, and the server is told once the calculation has
 * finished. A termination request is checked between units of work and ends the run by exception,
 * which skips the copy and the notice.
 */
#include "dbthreads/db_thread_indicadores.h"

#include <stdexcept>

#include "core/regional.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads/valores_sql.h"
#include "messaging/client_protocol.h"

namespace vyn::dbthreads {
namespace {

// Raised when Terminate cuts a run short: the rest of the run is skipped.
class Interrompido : public ErroRegistrado {
 public:
  Interrompido() : ErroRegistrado("cálculo de indicadores interrompido") {}
};

// Reads the per-run service limit, falling back to "10" when the setting is not stored.
// Surrounding blanks are trimmed; text that is no integer, a negative number or one above
// INT32_MAX throws, so the cast to int cannot lose digits. For example " 25 " gives 25, while "-1"
// and "abc" raise the error. Zero is accepted.
int LerQtdeServicos(data::Connection& c) {
  const std::string valor = LerConfiguracaoColetor(kSecaoColetor, "QTDE_SERV_INDICADORES", "10", c);
  const auto n = TryStrToInt64(Trim(valor));
  if (!n || *n < 0 || *n > INT32_MAX)
    throw std::invalid_argument("QTDE_SERV_INDICADORES inválido: \"" + valor + "\" não é um número inteiro");
  return static_cast<int>(*n);
}

}  // namespace

// All settings are read once here on the thread's own connection, so a later change in the tables
// is not seen by an existing object. An unusable service limit throws and fails the construction.
DBThreadIndicadores::DBThreadIndicadores(std::string connectionDef, std::string intervaloExecucao,
                                         std::shared_ptr<ListaLog> log, std::shared_ptr<ClientProtocol> cliente,
                                         bool integracao, bool isFactory, Relogio relogio)
    : DBMsgThread(connectionDef, std::move(log), std::move(cliente), integracao, std::move(relogio),
                  std::move(intervaloExecucao)) {
  data::Connection& c = SQLConnection();
  tipoSistema_ = GetTipoSistema(c);
  // Starts in the selective mode of LimparCarimbos, where only services with something pending
  // below them lose their stamp.
  aguardarExecucao_ = true;
  qtdeServicosPorExec_ = LerQtdeServicos(c);
  const MemTable cfg =
      c.Query("select DDO_ATIVO, DDO_ATUALI_DT_NECESSIDADE from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
              {{"COD_EMPRESA", kEmpresaPadrao}});
  // Without a TCFG_SER row for the default company, both DDO members keep the values they were
  // initialised with.
  if (!cfg.IsEmpty()) {
    const int64_t ativo = cfg.Get(0, "DDO_ATIVO").AsInteger();
    // Two values count as active: DDO_ATIVO 1 and 2 both enable the copy in CopiarDatas, while 0
    // or 3 leaves it off.
    ddoAtivo_ = ativo == 1 || ativo == 2;
    ddoAtualizarDtNecessidade_ = cfg.Get(0, "DDO_ATUALI_DT_NECESSIDADE").AsInteger() == 1;
  }
  isFactory_ = isFactory;
  evento_ = std::make_shared<EventoManual>();
  SetNomeArquivo(connectionDef + ".TDBThreadIndicadores");
}

// Encerrar is called here and not left to the base destructor, because the callbacks built in
// Execute capture this and use members such as evento_, which are gone once this destructor has
// finished.
DBThreadIndicadores::~DBThreadIndicadores() { Encerrar(); }

// Applies from the next CarregarServicos on, which reads the limit when it builds its query.
// Negative values throw and leave the old limit in place; zero passes, as it does for the stored
// setting.
void DBThreadIndicadores::SetQtdeServicosPorExec(int v) {
  if (v < 0) throw std::invalid_argument("QtdeServicosPorExec inválido: " + std::to_string(v));
  qtdeServicosPorExec_ = v;
}

// Takes the same mutex under which AvisarServidor copies the name, so the destination can be
// changed while a run is in progress.
void DBThreadIndicadores::SetInstanciaServidor(std::string instancia) {
  std::lock_guard lock(instanciaMutex_);
  instanciaServidor_ = std::move(instancia);
}

// Only describes the cycle; the waiting and repeating happen in ExecutarCiclo, which receives the
// texts, the initial delay of 20 minutes and the callbacks. The callbacks hold this, so the object
// must outlive the call.
void DBThreadIndicadores::Execute() {
  Ciclo ciclo;
  ciclo.reserva = Ciclo::Reserva::kCalculo;
  ciclo.atrasoInicial = "00:20:00";
  ciclo.textoTransacao = "Transação em Indicadores";
  ciclo.textoInicio = "Iniciando cálculo de indicadores em ";
  ciclo.textoErro = "\t\tERRO ao executar cálculo de indicadores!";
  ciclo.textoFim = "Terminando cálculo de indicadores em ";
  ciclo.textoAguardando = "hrs. para o próximo cálculo de indicadores...";
  // The notice comes second on purpose: an exception from the calculation leaves the body before
  // the server is told that new indicators exist.
  ciclo.corpo = [this] {
    CalcularIndicadores();
    AvisarServidor();
  };
  ciclo.aposExecucao = [this] { evento_->SetEvent(); };
  ExecutarCiclo(ciclo);
  // Signalled once more after the cycle has ended, so that whoever waits on the event is released
  // even if no run took place.
  evento_->SetEvent();
}

// Only logs; whether the run goes on is the caller's decision. CalcularServico uses it both before
// rethrowing and for failures it steps over.
void DBThreadIndicadores::Falhou(const std::string& linha, const std::exception& e) {
  LogErro({linha, "", std::string("\t\t") + e.what(), ""});
}

// Puts the query name and the key values beside the error text, so the failing row can be found
// from the log alone. It does not rethrow.
void DBThreadIndicadores::LogErroConsulta(const std::string& nome, const std::string& chaves, const std::exception& e) {
  LogErro({"\t\tErro em \"TDBThreadIndicadoresExecute." + nome + "\"!", "", "\t\t\t" + chaves, "",
           std::string("\t\t\t") + e.what()});
}

// The order of the steps matters. Missing indicator rows must exist before stamps can be cleared
// on them, flagged sub-orders must lose their stamp before LimparCarimbos passes that on to their
// service, and only then can the selection by null stamp find everything that is pending.
void DBThreadIndicadores::CalcularIndicadores() {
  data::Connection& c = SQLConnection();
  PrepararTabelas(c);
  MarcarServicos(c);
  // This text is pasted straight after "in" in several statements, so it has to be a complete SQL
  // list including its parentheses.
  const std::string empresas = GetListaEmpresas(c);
  LimparCarimbos(c, empresas);
  const MemTable servicos = CarregarServicos(c, empresas);
  for (size_t k = 0; k < servicos.RowCount(); ++k) {
    // Services not reached keep their null stamp in TKPI_OS and so still qualify for selection in
    // a later run.
    if (Terminated()) throw Interrompido();
    CalcularServico(c, static_cast<int>(servicos.Get(k, "COD_EMPRESA").AsInteger()),
                    static_cast<int>(servicos.Get(k, "COD_OS").AsInteger()),
                    servicos.Get(k, "PCP_CALCULA_INICIO_MINIMO").AsInteger() == 1, k + 1, servicos.RowCount());
  }
  // Works on the stamps of all listed companies, not on the services of this loop, so it also runs
  // when no service was selected.
  if (DDOAtivo()) CopiarDatas(c, empresas);
  LogMessage("\tIndicadores de " + std::to_string(servicos.RowCount()) + " serviço(s) calculado(s) com êxito!");
}

// Brings the three indicator tables in line with their source tables, for every company and not
// just the listed ones. The inserts skip keys already there and the deletes hit only rows whose
// source is gone, so repeating the whole sequence changes nothing more. New rows receive only
// their keys; the other columns take the table's defaults.
void DBThreadIndicadores::PrepararTabelas(data::Connection& c) {
  struct Passo {
    const char* antes;
    const char* depois;
    const char* sql;
  };
  static constexpr Passo kPassos[] = {
      {"\tInserindo registros padrões de serviços na tabela de indicadores...", "\t\tInserção terminada com sucesso!",
       "insert into TKPI_OS (COD_EMPRESA, COD_OS) select O.COD_EMPRESA, O.CODIGO from TOS O where not exists "
       "(select 1 from TKPI_OS K where K.COD_EMPRESA = O.COD_EMPRESA and K.COD_OS = O.CODIGO)"},
      {"\tInserindo registros padrões de ordens de serviço na tabela de indicadores...",
       "\t\tInserção terminada com sucesso!",
       "insert into TKPI_OS_AUX (COD_EMPRESA, COD_OS, COD_OS_AUX) select A.COD_EMPRESA, A.COD_OS, A.CODIGO from "
       "TOS_AUX A where not exists (select 1 from TKPI_OS_AUX K where K.COD_EMPRESA = A.COD_EMPRESA and K.COD_OS = "
       "A.COD_OS and K.COD_OS_AUX = A.CODIGO)"},
      {"\tInserindo registros padrões de processos produtivos na tabela de indicadores...",
       "\t\tInserção terminada com sucesso!",
       "insert into TKPI_PRO_PRO (COD_EMPRESA, COD_OS, COD_OS_AUX, COD_PROCESSO) select P.COD_EMPRESA, P.COD_OS, "
       "P.COD_OS_AUX, P.CODIGO from TPRO_PRO P where not exists (select 1 from TKPI_PRO_PRO K where K.COD_EMPRESA "
       "= P.COD_EMPRESA and K.COD_OS = P.COD_OS and K.COD_OS_AUX = P.COD_OS_AUX and K.COD_PROCESSO = P.CODIGO)"},
      {"\tExcluindo registros de serviços inexistentes tabela de indicadores...", "\t\tExclusão terminada com sucesso!",
       "delete from TKPI_OS where not exists (select 1 from TOS O where O.COD_EMPRESA = TKPI_OS.COD_EMPRESA and "
       "O.CODIGO = TKPI_OS.COD_OS)"},
      {"\tExcluindo registros de ordens de serviços inexistentes tabela de indicadores...",
       "\t\tExclusão terminada com sucesso!",
       "delete from TKPI_OS_AUX where not exists (select 1 from TOS_AUX A where A.COD_EMPRESA = "
       "TKPI_OS_AUX.COD_EMPRESA and A.COD_OS = TKPI_OS_AUX.COD_OS and A.CODIGO = TKPI_OS_AUX.COD_OS_AUX)"},
      {"\tExcluindo registros de processos produtivos inexistentes tabela de indicadores...",
       "\t\tExclusão terminada com sucesso!",
       "delete from TKPI_PRO_PRO where not exists (select 1 from TPRO_PRO P where P.COD_EMPRESA = "
       "TKPI_PRO_PRO.COD_EMPRESA and P.COD_OS = TKPI_PRO_PRO.COD_OS and P.COD_OS_AUX = TKPI_PRO_PRO.COD_OS_AUX and "
       "P.CODIGO = TKPI_PRO_PRO.COD_PROCESSO)"},
  };
  for (const Passo& p : kPassos) {
    LogMessage(p.antes);
    LogMessage("");
    c.Execute(p.sql);
    LogMessage(p.depois);
    LogMessage("");
  }
}

// Turns the RECALC_INDICADORES_DDO flags into null stamps and then lowers the flags. Stamps must
// go first: with the flags already at 0 the first two updates would match nothing and the request
// would vanish. For example, a flagged sub-order of service 500 gets a null stamp in TKPI_OS_AUX
// and its flag back to 0; the stamp of service 500 itself is cleared later, by LimparCarimbos.
void DBThreadIndicadores::MarcarServicos(data::Connection& c) {
  LogMessage("\tMarcando serviços que precisam ser recalculados...");
  LogMessage("");
  c.Execute(
      "update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null where exists (select 1 from TOS O where O.COD_EMPRESA = "
      "TKPI_OS.COD_EMPRESA and O.CODIGO = TKPI_OS.COD_OS and O.RECALC_INDICADORES_DDO = 1)");
  c.Execute(
      "update TKPI_OS_AUX set PCP_DT_ULT_ATU_INDICADOR = null where exists (select 1 from TOS_AUX A where "
      "A.COD_EMPRESA = TKPI_OS_AUX.COD_EMPRESA and A.COD_OS = TKPI_OS_AUX.COD_OS and A.CODIGO = "
      "TKPI_OS_AUX.COD_OS_AUX and A.RECALC_INDICADORES_DDO = 1)");
  // Only the flags just turned into cleared stamps: one raised meanwhile
  // stays for the next run instead of being lost.
  c.Execute(
      "update TOS set RECALC_INDICADORES_DDO = 0 where RECALC_INDICADORES_DDO = 1 and exists (select 1 from TKPI_OS "
      "K where K.COD_EMPRESA = TOS.COD_EMPRESA and K.COD_OS = TOS.CODIGO and K.PCP_DT_ULT_ATU_INDICADOR is null)");
  // A flagged sub-order without a row in TKPI_OS_AUX fails the exists test and keeps its flag, so
  // the request survives until the row has been created.
  c.Execute(
      "update TOS_AUX set RECALC_INDICADORES_DDO = 0 where RECALC_INDICADORES_DDO = 1 and exists (select 1 from "
      "TKPI_OS_AUX K where K.COD_EMPRESA = TOS_AUX.COD_EMPRESA and K.COD_OS = TOS_AUX.COD_OS and K.COD_OS_AUX = "
      "TOS_AUX.CODIGO and K.PCP_DT_ULT_ATU_INDICADOR is null)");
  LogMessage("\t\tServiços marcados com sucesso!");
  LogMessage("");
}

// Decides which services of the listed companies are due. With AguardarExecucao on, a service
// loses its stamp only if one of its sub-orders or processes has a null one; the joins ignore
// indicator rows whose parent TOS or TOS_AUX record no longer exists. With it off, all services of
// those companies are cleared and therefore become candidates.
void DBThreadIndicadores::LimparCarimbos(data::Connection& c, const std::string& empresas) {
  LogMessage("\tCalculando serviços que necessitam de indicadores...");
  LogMessage("");
  if (AguardarExecucao())
    c.Execute(
        "update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null where COD_EMPRESA in " + empresas +
        " and (exists (select 1 from TKPI_OS_AUX A join TOS O on O.COD_EMPRESA = A.COD_EMPRESA and O.CODIGO = "
        "A.COD_OS where A.COD_EMPRESA = TKPI_OS.COD_EMPRESA and A.COD_OS = TKPI_OS.COD_OS and "
        "A.PCP_DT_ULT_ATU_INDICADOR is null) or exists (select 1 from TKPI_PRO_PRO P join TOS_AUX X on "
        "X.COD_EMPRESA = P.COD_EMPRESA and X.COD_OS = P.COD_OS and X.CODIGO = P.COD_OS_AUX where P.COD_EMPRESA = "
        "TKPI_OS.COD_EMPRESA and P.COD_OS = TKPI_OS.COD_OS and P.PCP_DT_ULT_ATU_INDICADOR is null))");
  else
    c.Execute("update TKPI_OS set PCP_DT_ULT_ATU_INDICADOR = null where COD_EMPRESA in " + empresas);
  LogMessage("\t\tServiços que necessitam de indicadores encontrados!");
  LogMessage("");
  LogMessage("\tIniciando processamento...");
  LogMessage("");
}

MemTable DBThreadIndicadores::CarregarServicos(data::Connection& c, const std::string& empresas) {
  LogMessage("\tCarregando listagem de serviços...");
  LogMessage("");
  MemTable servicos;
  try {
    const data::SqlDialect& d = c.Dialect();
    const int n = QtdeServicosPorExec();
    // The left join keeps services without an indicator row, whose stamp then reads as null.
    // Numbers containing an E in either case are left out, so "1234E" is skipped; coalesce turns a
    // null N_OS into an empty text, since "not (null like ...)" would silently drop the row.
    // Because the filter leaves only null stamps, the effective order is CODIGO descending: of 7,
    // 9 and 12 with a limit of 2, services 12 and 9 are taken. Top and Limit get the same n,
    // wherever the dialect places the cap.
    servicos = c.Query("select " + d.Top(n) +
                       "O.COD_EMPRESA, O.CODIGO as COD_OS, O.PCP_CALCULA_INICIO_MINIMO from TOS O left join TKPI_OS K "
                       "on K.COD_EMPRESA = O.COD_EMPRESA and K.COD_OS = O.CODIGO where O.COD_EMPRESA in " +
                       empresas + " and not (" + d.LikeIgnoringCase("coalesce(O.N_OS, '')", ":LETRA") +
                       ") and K.PCP_DT_ULT_ATU_INDICADOR is null order by " +
                       d.SortAscending("K.PCP_DT_ULT_ATU_INDICADOR") + ", O.CODIGO desc" + d.Limit(n),
                       {{"LETRA", "%E%"}});
  } catch (const std::exception& e) {
    Falhou("\t\tERRO ao carregar lista de serviços!", e);
    // Without the list there is nothing to work on, so the error is logged with its context and
    // then ends the run as an ErroRegistrado carrying the original text.
    throw ErroRegistrado(e.what());
  }
  LogMessage("\t\t" + std::to_string(servicos.RowCount()) + " serviços(s) carregado(s)...");
  LogMessage("");
  return servicos;
}

// Works from the bottom up: all processes of a sub-order, then the sub-order, and the service
// after its last sub-order. Failing to load a list ends the whole run, whereas a failed
// calculation is logged and the next item follows, so one bad record does not block the others.
// The position and total serve only the progress message.
void DBThreadIndicadores::CalcularServico(data::Connection& c, int empresa, int os, bool calculaInicioMinimo,
                                          size_t posicao, size_t total) {
  const std::string codOs = std::to_string(os);
  LogMessage("\tCalculando indicadores do serviço : " + codOs + " (" + std::to_string(posicao) + "/" +
             std::to_string(total) + ")...");
  LogMessage("");
  MemTable subOrdens;
  try {
    subOrdens = c.Query(
        "select COD_EMPRESA, COD_OS, CODIGO as COD_OS_AUX, COD_OS_COMPLETO from TOS_AUX where COD_EMPRESA = "
        ":COD_EMPRESA and COD_OS = :COD_OS order by CODIGO",
        {{"COD_EMPRESA", empresa}, {"COD_OS", os}});
  } catch (const std::exception& e) {
    Falhou("\t\tERRO ao carregar lista de ordens de serviço (Serviço: " + codOs + ")", e);
    throw ErroRegistrado(e.what());
  }
  LogMessage("\t\t" + std::to_string(subOrdens.RowCount()) + " OS's do serviço " + codOs + ".");
  LogMessage("");
  for (size_t k = 0; k < subOrdens.RowCount(); ++k) {
    // Progress is logged for every fiftieth sub-order, counting from the first: with 120 of them
    // the lines read 1/120, 51/120 and 101/120.
    if (k % 50 == 0) {
      LogMessage("\t\tCalculando indicadores das ordens de serviço (" + std::to_string(k + 1) + "/" +
                 std::to_string(subOrdens.RowCount()) + ")...");
      LogMessage("");
    }
    const int osAux = static_cast<int>(subOrdens.Get(k, "COD_OS_AUX").AsInteger());
    MemTable processos;
    try {
      // The INATIVO test belongs to the join and not to the where clause: a process whose service
      // type is inactive or missing is still returned, with SERVICO_TERCEIRO as 0, and is
      // calculated as not outsourced. In the where clause the test could not tell such processes
      // apart without dropping some of them.
      processos = c.Query(
          "select P.CODIGO, coalesce(T.SERVICO_TERCEIRO, 0) as SERVICO_TERCEIRO from TPRO_PRO P left join TTP_MAQU T "
          "on T.COD_EMPRESA = P.COD_EMPRESA and T.CODIGO = P.COD_TP_SERVICO and coalesce(T.INATIVO, 0) = 0 where "
          "P.COD_EMPRESA = :COD_EMPRESA and P.COD_OS = :COD_OS and P.COD_OS_AUX = :COD_OS_AUX order by P.SEQ, "
          "P.CODIGO",
          {{"COD_EMPRESA", empresa}, {"COD_OS", os}, {"COD_OS_AUX", osAux}});
    } catch (const std::exception& e) {
      Falhou("\t\tERRO ao carregar lista de processos produtivos (Serviço: " + codOs + ", OS: " +
                 std::to_string(osAux) + ")",
             e);
      throw ErroRegistrado(e.what());
    }
    for (size_t p = 0; p < processos.RowCount(); ++p) {
      // Tested outside the try below, so that stopping is not logged as a failure of this process
      // and then stepped over.
      if (Terminated()) throw Interrompido();
      const ChaveProcesso chave{empresa, os, osAux, processos.Get(p, "CODIGO").AsString()};
      try {
        CalcularProcesso(c, chave, processos.Get(p, "SERVICO_TERCEIRO").AsInteger() == 1);
      } catch (const std::exception& e) {
        Falhou("\t\tERRO ao atualizar indicadores do Processo Produtivo (" + chave.processo + ")", e);
      }
    }
    // Stops before the sub-order is calculated, as its processes may just have been cut short.
    if (Terminated()) throw Interrompido();
    try {
      CalcularOSAux(c, empresa, os, osAux, calculaInicioMinimo);
    } catch (const std::exception& e) {
      Falhou("\t\tERRO ao atualizar indicadores da OS (" + subOrdens.Get(k, "COD_OS_COMPLETO").AsString() + ")", e);
    }
  }
  if (Terminated()) throw Interrompido();
  try {
    CalcularOS(c, empresa, os);
  } catch (const std::exception& e) {
    Falhou("\t\tERRO ao atualizar indicadores do Serviço (" + codOs + ")", e);
  }
}

// Copies calculated dates, and for sub-orders also PRIORIDADE_PREACTOR, from the indicator tables
// to the production tables. The exists condition guards each update: without it, rows lacking an
// indicator record would have their dates overwritten with null by the subselects. A null stamp
// fails the comparison with LIMITE too, so pending rows stay as they are.
void DBThreadIndicadores::CopiarDatas(data::Connection& c, const std::string& empresas) {
  struct Passo {
    const char* antes;
    std::string sql;
  };
  // The column names must stay exactly as written, including DT_INICIO_PRESVISTO and
  // DT_INCIO_PREVISTO, which differ between the sub-order and process tables.
  const Passo passos[] = {
      {"\tAtualizando dados dos serviços com os valores calculados nas estatísticas...",
       "update TOS set DT_INICIO_PREVISTO = (select K.DT_INICIO_PREVISTO from TKPI_OS K where K.COD_EMPRESA = "
       "TOS.COD_EMPRESA and K.COD_OS = TOS.CODIGO), DT_PREV_CON_SERVICO = (select K.DT_PREV_CON_SERVICO from TKPI_OS K "
       "where K.COD_EMPRESA = TOS.COD_EMPRESA and K.COD_OS = TOS.CODIGO), PCP_DT_PREVIS_ENTREGA_DDO = (select "
       "K.PCP_DT_PREVIS_ENTREGA_DDO from TKPI_OS K where K.COD_EMPRESA = TOS.COD_EMPRESA and K.COD_OS = TOS.CODIGO) "
       "where TOS.COD_EMPRESA in " +
           empresas +
           " and exists (select 1 from TKPI_OS K where K.COD_EMPRESA = TOS.COD_EMPRESA and K.COD_OS = TOS.CODIGO and "
           "K.PCP_DT_ULT_ATU_INDICADOR >= :LIMITE)"},
      {"\tAtualizando dados das ordens de serviço com os valores calculados nas estatísticas...",
       "update TOS_AUX set DT_INICIO_PRESVISTO = (select K.DT_INICIO_PRESVISTO from TKPI_OS_AUX K where K.COD_EMPRESA "
       "= TOS_AUX.COD_EMPRESA and K.COD_OS = TOS_AUX.COD_OS and K.COD_OS_AUX = TOS_AUX.CODIGO), DT_PREV_CON_OS = "
       "(select K.DT_PREV_CON_OS from TKPI_OS_AUX K where K.COD_EMPRESA = TOS_AUX.COD_EMPRESA and K.COD_OS = "
       "TOS_AUX.COD_OS and K.COD_OS_AUX = TOS_AUX.CODIGO), PRIORIDADE_PREACTOR = (select K.PRIORIDADE_PREACTOR from "
       "TKPI_OS_AUX K where K.COD_EMPRESA = TOS_AUX.COD_EMPRESA and K.COD_OS = TOS_AUX.COD_OS and K.COD_OS_AUX = "
       "TOS_AUX.CODIGO) where TOS_AUX.COD_EMPRESA in " +
           empresas +
           " and exists (select 1 from TKPI_OS_AUX K where K.COD_EMPRESA = TOS_AUX.COD_EMPRESA and K.COD_OS = "
           "TOS_AUX.COD_OS and K.COD_OS_AUX = TOS_AUX.CODIGO and K.PCP_DT_ULT_ATU_INDICADOR >= :LIMITE)"},
      {"\tAtualizando dados dos processos produtivos com os valores calculados nas estatísticas...",
       "update TPRO_PRO set DT_INCIO_PREVISTO = (select K.DT_INCIO_PREVISTO from TKPI_PRO_PRO K where K.COD_EMPRESA = "
       "TPRO_PRO.COD_EMPRESA and K.COD_OS = TPRO_PRO.COD_OS and K.COD_OS_AUX = TPRO_PRO.COD_OS_AUX and "
       "K.COD_PROCESSO = TPRO_PRO.CODIGO), DT_TERMINO_PREVISTO = (select K.DT_TERMINO_PREVISTO from TKPI_PRO_PRO K "
       "where K.COD_EMPRESA = TPRO_PRO.COD_EMPRESA and K.COD_OS = TPRO_PRO.COD_OS and K.COD_OS_AUX = "
       "TPRO_PRO.COD_OS_AUX and K.COD_PROCESSO = TPRO_PRO.CODIGO) where TPRO_PRO.COD_EMPRESA in " +
           empresas +
           " and exists (select 1 from TKPI_PRO_PRO K where K.COD_EMPRESA = TPRO_PRO.COD_EMPRESA and K.COD_OS = "
           "TPRO_PRO.COD_OS and K.COD_OS_AUX = TPRO_PRO.COD_OS_AUX and K.COD_PROCESSO = TPRO_PRO.CODIGO and "
           "K.PCP_DT_ULT_ATU_INDICADOR >= :LIMITE)"},
  };
  data::Params params;
  // TDateTime counts days, so 120.0 / 1440 is two hours: at 14:00 the limit is 12:00, and a stamp
  // of 11:59 is not copied. The limit is computed once and shared by the three updates. Rows
  // stamped by an earlier run inside that window are simply copied again.
  params.Set("LIMITE", Value::FromDateTime(Agora() - 120.0 / 1440));
  for (const Passo& p : passos) {
    LogMessage(p.antes);
    LogMessage("");
    c.Execute(p.sql, params);
    LogMessage("\t\tAtualização completa!");
    LogMessage("");
  }
}

// Without a message connection the notice is skipped silently and the run still counts as done.
void DBThreadIndicadores::AvisarServidor() {
  const std::shared_ptr<ClientProtocol> cliente = MsgConnection();
  if (!cliente) return;
  std::string destino;
  {
    // The name is copied under the lock and the lock released before the message is built and
    // sent, so SetInstanciaServidor never waits for the sending.
    std::lock_guard lock(instanciaMutex_);
    destino = instanciaServidor_;
  }
  ProtMsg m = ProtMsg::Create();
  m.IDOrigem = cliente->SessionID();
  m.Parametro4 = cliente->Grupo();
  m.Parametro5 = cliente->SubGrupo();
  // When no server instance has been set, the notice goes to the instance named by the client
  // connection itself.
  m.IDDestino = destino.empty() ? cliente->NomeInstancia() : destino;
  m.Tipo = "indicadores";
  m.Acao = "tkpi";
  EnviarProtMsg(m);
}

}  // namespace vyn::dbthreads
