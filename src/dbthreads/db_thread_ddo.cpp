/*
 * Drives one scheduling cycle and holds the small text helpers and table steps around it. Execute
 * hands ExecutarCiclo two callbacks: a wait for the indicator thread, and a body that reads the
 * settings and the machines and passes both to ProcessarListaTarefas. The wait depends on a
 * request flag and an event that are set through separate methods, so a run waits when both are
 * present. The remaining methods are single steps on the thread's connection: KPI rows, machine
 * locks copied to the processes, the finished-task table and the reload message.
 */
#include "dbthreads/db_thread_ddo.h"

#include <chrono>
#include <cmath>
#include <stdexcept>

#include "core/bl_funcoes.h"
#include "core/regional.h"
#include "core/text_utils.h"
#include "dbthreads/dbthread_utils.h"
#include "dbthreads/db_thread_indicadores.h"
#include "messaging/client_protocol.h"

namespace vyn::dbthreads {
namespace {

// Expects n >= 0, which the clamp in CalcularTempoOperacao ensures. Values of 100 and above keep
// all their digits, so long hour counts are not cut.
std::string DoisDigitos(int64_t n) {
  if (n == 0) return "00";
  if (n >= 10) return std::to_string(n);
  return "0" + std::to_string(n);
}

}  // namespace

// ---- pure helpers ------------------------------------------------------------------

std::string CampoAgrupamentoDDO(int64_t codigo) {
  switch (codigo) {
    case 1: return "TOS_AUX.COD_PECAS";
    case 2: return "TOS_AUX.N_DESENHO";
    case 3: return "TLISTA_TAREFA.COD_INTERNO_PRODUTO";
    case 4: return "TLISTA_TAREFA.COD_ORCAMENTOS";
    default: break;
  }
  // Codes 5 to 14 map to order fields 1 to 10 and 15 to 23 to sub-order fields 1 to 9: 7 gives
  // TOS.CAMPO_ADICIONAL3 and 16 gives TOS_AUX.CAMPO_ADICIONAL2. The result is pasted into SQL as a
  // column name, so it must remain one of these fixed texts.
  if (codigo >= 5 && codigo <= 14) return "TOS.CAMPO_ADICIONAL" + std::to_string(codigo - 4);
  if (codigo >= 15 && codigo <= 23) return "TOS_AUX.CAMPO_ADICIONAL" + std::to_string(codigo - 14);
  return "TOS_AUX.CAMPO_ADICIONAL10";
}

std::string CalcularTempoOperacao(std::string_view total, TDateTime setup) {
  const std::vector<std::string> partes = SplitText(':', std::string(total));
  // Parts after the third are ignored, while fewer than three are refused.
  if (partes.size() < 3) throw std::invalid_argument("\"" + std::string(total) + "\" não é um tempo (h:m:s)");
  double valores[3];
  for (int k = 0; k < 3; ++k) {
    const std::optional<double> v = TryStrToFloat(Trim(partes[k]));
    if (!v || !std::isfinite(*v))
      throw std::invalid_argument("\"" + partes[k] + "\" não é um número válido em \"" + std::string(total) + "\"");
    valores[k] = *v;
  }
  // Parts may be fractional or above 59, because all three are summed before truncation:
  // "0.5:90:0" is 1800 + 5400 = 7200 seconds.
  const double totalSegundos = UBLFuncoes::ParteInteira(valores[0] * 3600 + valores[1] * 60 + valores[2]);
  // The day fraction is rounded to milliseconds first, so a floating-point value just under a
  // whole second does not lose that second. The modulo turns a time that rounds up to a full day
  // into 0.
  const int64_t setupSegundos =
      static_cast<int64_t>(std::llround(TimeOf(setup) * kMSecsPerDay)) / 1000 % 86400;
  // Example: "01:30:15" with a setup of 00:10:00 is 5415 - 600 = 4815 seconds, giving "01:20:15".
  // Hours are not wrapped at 24.
  const int64_t resto = std::max<int64_t>(0, static_cast<int64_t>(totalSegundos) - setupSegundos);
  return DoisDigitos(resto / 3600) + ":" + DoisDigitos(resto / 60 % 60) + ":" + DoisDigitos(resto % 60);
}

std::string CortarTexto(const std::string& texto, size_t maximo) {
  size_t caracteres = 0;
  for (size_t k = 0; k < texto.size(); ++k) {
    if ((static_cast<unsigned char>(texto[k]) & 0xC0) == 0x80) continue;  // continuation byte
    // Reached at the first byte of the character after the last one kept, so the cut falls between
    // characters: "ação" with a maximum of 2 is cut at byte 3 and gives "aç".
    if (caracteres == maximo) return texto.substr(0, k);
    ++caracteres;
  }
  return texto;
}

// ---- the thread --------------------------------------------------------------------

DBThreadDdo::DBThreadDdo(std::string connectionDef, std::string intervaloExecucao, std::shared_ptr<ListaLog> log,
                         std::shared_ptr<ClientProtocol> cliente, bool integracao, bool isFactory, Relogio relogio)
    : DBMsgThread(connectionDef, std::move(log), std::move(cliente), integracao, std::move(relogio),
                  std::move(intervaloExecucao)) {
  tipoSistema_ = GetTipoSistema(SQLConnection());
  isFactory_ = isFactory;
  SetNomeArquivo(connectionDef + ".TDBThreadDdo");
}

// Encerrar is called here because the base destructor runs after eventoMutex_ and evtIndicador_
// are destroyed, when virtual calls no longer reach this class.
DBThreadDdo::~DBThreadDdo() { Encerrar(); }

void DBThreadDdo::ExecultarAposThreadIndicadores() {
  // The flag is set before the run is forced; in the other order a run could start without seeing
  // it and skip the wait.
  aguardarIndicadores_ = true;
  ForceExecute = true;
}

void DBThreadDdo::VincularIndicadores(::vyn::DBThreadIndicadores& indicadores) {
  // Any other implementation of the interface has no event to offer here, so the current one stays
  // in place.
  if (auto* t = dynamic_cast<DBThreadIndicadores*>(&indicadores))
    SetEvtIndicadorRecalculado(t->EvtIndicadorRecalculado());
}

void DBThreadDdo::SetEvtIndicadorRecalculado(std::shared_ptr<EventoManual> evento) {
  std::lock_guard lock(eventoMutex_);
  evtIndicador_ = std::move(evento);
}

void DBThreadDdo::Execute() {
  Ciclo ciclo;
  ciclo.reserva = Ciclo::Reserva::kCalculo;
  ciclo.atrasoInicial = "00:01:00";
  ciclo.textoTransacao = "Transação em DDO";
  ciclo.textoInicio = "Iniciando inclusão na lista de tarefas em ";
  ciclo.textoErro = "\t\tERRO ao executar inclusão na lista de tarefas!";
  ciclo.textoFim = "Terminando inclusão na lista de tarefas em ";
  ciclo.textoAguardando = "hrs. para próxima inclusão...";
  // The wait belongs ahead of the reservation: the calculation flag is shared with the indicator
  // thread, and holding it while waiting could keep out the very run being awaited.
  ciclo.antesDaReserva = [this] { return AguardarIndicadores(); };
  ciclo.corpo = [this] {
    const CfgServico cfg = LerConfiguracaoServico();
    const MaquinasDDO maquinas = LerMaquinasDDO();
    ProcessarListaTarefas(maquinas, cfg);
  };
  ExecutarCiclo(ciclo);
}

bool DBThreadDdo::AguardarIndicadores() {
  std::shared_ptr<EventoManual> evento;
  {
    // The pointer is copied under the lock and the wait happens outside it, so
    // SetEvtIndicadorRecalculado is not blocked meanwhile. The copy also keeps the event alive if
    // it is replaced.
    std::lock_guard lock(eventoMutex_);
    evento = evtIndicador_;
  }
  if (!evento || !aguardarIndicadores_) return true;
  // An event signalled before the request satisfies it at once. The hour only bounds a single
  // wait; the loop goes on until the signal or termination.
  while (!evento->Sinalizado()) {
    if (Terminated()) return false;
    AguardarEvento(*evento, std::chrono::hours(1));
  }
  if (Terminated()) return false;
  // Resetting consumes the signal, so a later request waits for a new indicator run. On
  // termination both the signal and the flag are left as they were.
  evento->ResetEvent();
  aguardarIndicadores_ = false;
  return true;
}

CfgServico DBThreadDdo::LerConfiguracaoServico() {
  CfgServico cfg;
  const MemTable t = SQLConnection().Query(
      "select DDO_ATIVO, DDO_OTIMIZAR_COM_QNTS_OP, DDO_METODO_DISTR_OP, DDO_AGRUPAR_OS, DDO_AGRUPAR_OS_CAMPO, "
      "DDO_TP_TEMPO_ATRAVESSA, DDO_UTILIZAR_TRANSF_LOTE, DDO_TRAVAR_TAREFAS_INI, DDO_CONSID_DT_ENTREGA_MAT, "
      "DDO_IGNORA_MAT_CANCEL_COM from TCFG_SER where COD_EMPRESA = :COD_EMPRESA",
      {{"COD_EMPRESA", kEmpresaPadrao}});
  // Without a settings row the defaults apply, and those leave DDO_ATIVO off.
  if (t.IsEmpty()) return cfg;
  const auto inteiro = [&](const char* coluna) { return t.Get(0, coluna).AsInteger(0); };
  const int64_t ativo = inteiro("DDO_ATIVO");
  cfg.DDO_ATIVO = ativo == 1 || ativo == 2;
  // Null has to stay distinct from 0: null means no limit, while 0 would make
  // ExcluirTarefasExcedentes delete every task with a sequence above 0.
  if (!t.Get(0, "DDO_OTIMIZAR_COM_QNTS_OP").IsNull())
    cfg.DDO_OTIMIZAR_COM_QNTS_OP = static_cast<int>(inteiro("DDO_OTIMIZAR_COM_QNTS_OP"));
  cfg.DDO_METODO_DISTR_OP = static_cast<int>(inteiro("DDO_METODO_DISTR_OP"));
  cfg.DDO_AGRUPAR_OS = inteiro("DDO_AGRUPAR_OS") == 1;
  cfg.DDO_AGRUPAR_OS_CAMPO = CampoAgrupamentoDDO(inteiro("DDO_AGRUPAR_OS_CAMPO"));
  cfg.DDO_TP_TEMPO_ATRAVESSA = static_cast<int>(inteiro("DDO_TP_TEMPO_ATRAVESSA"));
  cfg.DDO_UTILIZAR_TRANSF_LOTE = inteiro("DDO_UTILIZAR_TRANSF_LOTE") == 1;
  cfg.DDO_TRAVAR_TAREFAS_INI = inteiro("DDO_TRAVAR_TAREFAS_INI") == 1;
  cfg.DDO_CONSID_DT_ENTREGA_MAT = inteiro("DDO_CONSID_DT_ENTREGA_MAT") == 1;
  cfg.DDO_IGNORA_MAT_CANCEL_COM = inteiro("DDO_IGNORA_MAT_CANCEL_COM") == 1;
  return cfg;
}

MaquinasDDO DBThreadDdo::LerMaquinasDDO() {
  const MemTable t = SQLConnection().Query(
      "select COD_EMPRESA, CODIGO, DDO_CONSID_INI_MAIS_CEDO, DDO_CONSID_DT_ENTREGA_MAT, DDO_CONSID_DEPEND_ORDENS, "
      "DDO_AGUARDAR_OP_ANTERIOR from TMAQUINA where COD_EMPRESA = :COD_EMPRESA and coalesce(INATIVO, 0) = 0 order by "
      "CODIGO",
      {{"COD_EMPRESA", kEmpresaPadrao}});
  MaquinasDDO maquinas;
  for (size_t k = 0; k < t.RowCount(); ++k) {
    const auto inteiro = [&](const char* coluna) { return static_cast<int>(t.Get(k, coluna).AsInteger(0)); };
    // Filled by position, so the order must match the fields of MaquinaDDO; they are all ints, and
    // a swap would still compile.
    maquinas.push_back({inteiro("COD_EMPRESA"), inteiro("CODIGO"), inteiro("DDO_CONSID_INI_MAIS_CEDO"),
                        inteiro("DDO_CONSID_DT_ENTREGA_MAT"), inteiro("DDO_CONSID_DEPEND_ORDENS"),
                        inteiro("DDO_AGUARDAR_OP_ANTERIOR")});
  }
  return maquinas;
}

void DBThreadDdo::ExecutarPasso(int tabs, const char* texto, const char* erro, const std::function<void()>& passo) {
  LogMessage(std::string(tabs, '\t') + texto);
  LogMessage("");
  try {
    passo();
  } catch (const std::exception& e) {
    LogErro({std::string("\t\t\t") + erro, "", std::string("\t\t\t") + e.what(), ""});
    // Rethrown so that the failure, once logged, still stops the caller.
    throw;
  }
}

void DBThreadDdo::GarantirKpiMaquinas() {
  data::Connection& c = SQLConnection();
  const MemTable t = c.Query("select CODIGO from TMAQUINA where COD_EMPRESA = :E and coalesce(INATIVO, 0) = 0",
                             {{"E", kEmpresaPadrao}});
  for (size_t k = 0; k < t.RowCount(); ++k)
    GarantirKpiMaquina(c, kEmpresaPadrao, static_cast<int>(t.Get(k, "CODIGO").AsInteger()));
}

void DBThreadDdo::GarantirKpiTiposMaquina() {
  data::Connection& c = SQLConnection();
  const MemTable t = c.Query("select CODIGO from TTP_MAQU where COD_EMPRESA = :E and coalesce(INATIVO, 0) = 0",
                             {{"E", kEmpresaPadrao}});
  for (size_t k = 0; k < t.RowCount(); ++k)
    GarantirKpiTipoMaquina(c, kEmpresaPadrao, static_cast<int>(t.Get(k, "CODIGO").AsInteger()));
}

void DBThreadDdo::AtualizarProcessosComEstatisticas() {
  data::Connection& c = SQLConnection();
  const data::SqlDialect& d = c.Dialect();
  // Shared tail of the four subselects and the exists test, so they all look at the same KPI row.
  // Each subselect must find at most one row per process.
  const std::string k =
      " from TKPI_PRO_PRO K where K.COD_EMPRESA = TPRO_PRO.COD_EMPRESA and K.COD_OS = TPRO_PRO.COD_OS and "
      "K.COD_OS_AUX = TPRO_PRO.COD_OS_AUX and K.COD_PROCESSO = TPRO_PRO.CODIGO";
  // A process with TRAVAR_MAQUINA = 1 that lacks the MAQ_TRAVADA_PELO_DDO mark is left alone,
  // which preserves locks set by other means. The exists test limits the update to KPI rows
  // stamped within the last day and keeps processes without one from being overwritten with nulls.
  c.Execute("update TPRO_PRO set TRAVAR_MAQUINA = (select K.TRAVAR_MAQUINA" + k +
            "), MAQ_TRAVADA_PELO_DDO = (select K.MAQ_TRAVADA_PELO_DDO" + k + "), COD_MAQUINA = (select K.COD_MAQUINA" +
            k + "), MAQUINA = (select K.MAQUINA" + k + ") where TPRO_PRO.COD_EMPRESA in " + GetListaEmpresas(c) +
            " and (TPRO_PRO.MAQ_TRAVADA_PELO_DDO = 1 or TPRO_PRO.TRAVAR_MAQUINA = 0) and exists (select 1" + k +
            " and K.PCP_DT_ULT_ATU_INDICADOR >= " + d.AddDays(d.Now(), "-1") + ")");
}

void DBThreadDdo::LimparTarefasFinalizadas() { SQLConnection().Execute("delete from TLISTA_TAREFA_FINALIZADOS"); }

void DBThreadDdo::EnviarRecarregarDDO() {
  // Without a client EnviarProtMsg drops it.
  const std::shared_ptr<ClientProtocol> cliente = MsgConnection();
  ProtMsg m = ProtMsg::Create();
  if (cliente) {
    m.IDOrigem = cliente->SessionID();
    m.Parametro4 = cliente->Grupo();
    m.Parametro5 = cliente->SubGrupo();
  }
  // The destination is derived from the connection name: "abc" gives "abc_serverjuv".
  m.IDDestino = ConnectionDef() + "_serverjuv";
  m.Tipo = "apontamento.maquina";
  m.Acao = "reload.ddo";
  EnviarProtMsg(m);
}

}  // namespace vyn::dbthreads
