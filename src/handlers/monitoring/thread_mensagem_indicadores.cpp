/*
 * Serves the "indicadores" requests: JobExecute checks the Tipo and lets the Acao pick one of four
 * private methods. The machine panel clears the requester's watch entries, registers one per
 * machine while it builds the status rows, then sends the rows, the task lists and the closing
 * message. Those entries live in ControleMonitoramentoMaquina, shared with other handlers, and
 * "toee" later reads that register to find whom to tell about a machine. Panel, OEE and chart
 * replies pass through ResponderOrdenado, which needs FMensageria set and an EnvioOrdenado open in
 * the caller. The recalculation only sets flags on the periodic threads or forwards the request.
 */
#include "handlers/monitoring/thread_mensagem_indicadores.h"

#include <mutex>
#include <thread>
#include <utility>

#include "runtime/chave_semana.h"
#include "core/regional.h"
#include "framework/data/connection/connection.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "messaging/client_protocol.h"
#include "messaging/dataset_transport.h"
#include "runtime/controle.h"
#include "runtime/juv_objects.h"

namespace vyn {
namespace {

using TMC = ThreadMensagemCompartilhado;

constexpr const char* kTipo = "indicadores";
constexpr int kEmpresa = 1;
// Paid once per machine inside the request: a panel of 20 machines keeps its handler waiting at
// least 2 seconds.
constexpr std::chrono::milliseconds kEntreMaquinas{100};

// Guards the function that Espera() returns, which is one for the whole process and not one per
// handler.
std::mutex esperaMutex;
std::function<void(std::chrono::milliseconds)>& Espera() {
  static std::function<void(std::chrono::milliseconds)> espera;
  return espera;
}

// The function is copied under the lock and called after it is released. Waiting with the lock
// held would make concurrent requests queue for their pauses, and a replacement that called
// SetEspera would deadlock.
void Esperar(std::chrono::milliseconds tempo) {
  std::function<void(std::chrono::milliseconds)> espera;
  {
    std::lock_guard lock(esperaMutex);
    espera = Espera();
  }
  if (espera)
    espera(tempo);
  else
    std::this_thread::sleep_for(tempo);
}

// Active machines of company 1 that may close all their reports.
constexpr const char* kColunasMaquina =
    "select M.CODIGO, M.NOME, M.SENSORIZADA, coalesce(M.INFORMAR_TP_SERVICO, 0) as INFORMAR_TP_SERVICO,"
    " coalesce(M.MAQ_DESASSISTIDA, 0) as MAQ_DESASSISTIDA,"
    " coalesce(M.EXECUTA_VARIOS_SERVICOS, 0) as APONT_SIMULT";
// A NULL in either flag counts as 0, so a machine that never had them set is included. The text
// needs the alias M and a keyword before it.
constexpr const char* kMaquinaAtiva =
    " M.COD_EMPRESA = :COD_EMPRESA and coalesce(M.INATIVO, 0) = 0 and coalesce(M.NAO_FECHAR_TODOS_APONTAME, 0) = 0";

// Takes the machines and their order from the configuration (C.SEQUENCIA), while
// SqlTodasAsMaquinas orders by the machine's own SEQUENCIA. A configured machine that is inactive
// drops out. Both select kColunasMaquina, so AdicionarMaquina can read either result.
std::string SqlMaquinasDaConfiguracao() {
  return std::string(kColunasMaquina) +
         " from TCFG_VISION_MAQUINAS C"
         " join TMAQUINA M on M.COD_EMPRESA = C.COD_EMPRESA and M.CODIGO = C.COD_MAQUINA"
         " where C.COD_CFG_VISION = :COD_CFG_VISION and" +
         kMaquinaAtiva + " order by C.SEQUENCIA";
}

std::string SqlTodasAsMaquinas() {
  return std::string(kColunasMaquina) + " from TMAQUINA M where" + kMaquinaAtiva + " order by M.SEQUENCIA";
}

// The month, week and day rows of company 1, in that order, with their titles.
constexpr const char* kSqlGrafico =
    "select G.TIPO, G.TITULO, G.DISPONIBILIDADE, G.PERFORMANCE, G.QUALIDADE, G.OEE from ("
    "select 1 as ORDEM, cast('MES' as varchar(3)) as TIPO, cast(:TITULO_MES as varchar(20)) as TITULO,"
    " K.DISPONIBILIDADE, K.PERFORMANCE, K.QUALIDADE, K.OEE from TKPI K"
    " where K.COD_EMPRESA = :COD_EMPRESA and K.TIPO_INDICADOR = 1 and K.ANO = :ANO and K.MES = :MES"
    " union all "
    "select 2 as ORDEM, cast('SEM' as varchar(3)) as TIPO, cast(:TITULO_SEMANA as varchar(20)) as TITULO,"
    " K.DISPONIBILIDADE, K.PERFORMANCE, K.QUALIDADE, K.OEE from TKPI K"
    " where K.COD_EMPRESA = :COD_EMPRESA and K.TIPO_INDICADOR = 2 and K.ANO = :ANO_SEMANA and K.SEMANA = :SEMANA"
    " union all "
    "select 3 as ORDEM, cast('DIA' as varchar(3)) as TIPO, cast(:TITULO_DIA as varchar(20)) as TITULO,"
    " K.DISPONIBILIDADE, K.PERFORMANCE, K.QUALIDADE, K.OEE from TKPI K"
    " where K.COD_EMPRESA = :COD_EMPRESA and K.TIPO_INDICADOR = 3 and K.ANO = :ANO and K.MES = :MES"
    " and K.DIA = :DIA"
    ") G order by G.ORDEM";

// The week has its own year, looked up through ANO_SEMANA, because a week around New Year may
// belong to another year than the day does. Titles are not zero-padded: 5 March 2024 gives
// "3/2024" for the month and "5/3/2024" for the day.
data::Params ParametrosDoGrafico(TDateTime hoje) {
  const DateTimeParts d = DecodeDateTime(hoje);
  const ChaveSemana semana = ChaveSemanaDe(hoje);
  const std::string ano = std::to_string(d.year);
  return {{"COD_EMPRESA", kEmpresa},
          {"ANO", d.year},
          {"MES", d.month},
          {"DIA", d.day},
          {"ANO_SEMANA", semana.Ano},
          {"SEMANA", semana.Semana},
          {"TITULO_MES", std::to_string(d.month) + "/" + ano},
          {"TITULO_SEMANA", std::to_string(semana.Semana) + "/" + std::to_string(semana.Ano)},
          {"TITULO_DIA", std::to_string(d.day) + "/" + std::to_string(d.month) + "/" + ano}};
}

// A column read as an integer, NULL kept.
Value InteiroOuNulo(const Value& v) { return v.IsNull() ? Value() : Value(static_cast<int>(v.AsInteger())); }

}  // namespace

// The thread pointers are borrowed and any of them may be null, so each use tests them. A null
// controleVision is accepted too: EnviarIndicadores then finds no dashboards.
ThreadMensagemIndicadores::ThreadMensagemIndicadores(const HandlerContext& context, ThreadsPeriodicas threads)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FThreads(threads),
      FChaveEmpresa(context.conDefName),
      FControleVision(context.controleVision) {
  // The scheduling run asked for after a recalculation waits for its end.
  if (FThreads.indicadores && FThreads.ddo) FThreads.ddo->VincularIndicadores(*FThreads.indicadores);
}

// Takes effect for the whole process from the next pause on; a pause already running keeps the
// function it copied.
void ThreadMensagemIndicadores::SetEspera(std::function<void(std::chrono::milliseconds)> espera) {
  std::lock_guard lock(esperaMutex);
  Espera() = std::move(espera);
}

void ThreadMensagemIndicadores::JobExecute() {
  if (FMensagem.Tipo != kTipo) return;
  static constexpr Acao<ThreadMensagemIndicadores> kAcoes[] = {
      {"vision.maquinas", "vision.maquinas", &ThreadMensagemIndicadores::VisionMaquinas},
      {"indicadores.recalcular", "indicadores.recalcular", &ThreadMensagemIndicadores::Recalcular},
      {"tkpi", "tkpi", &ThreadMensagemIndicadores::Tkpi},
      {"toee", "toee", &ThreadMensagemIndicadores::Toee},
  };
  ExecutarAcoes(*this, kAcoes, "fim");
}

// ---- "vision.maquinas" ------------------------------------------------------

void ThreadMensagemIndicadores::VisionMaquinas() {
  // Has to come before any change: AdicionarMaquina and ResponderOrdenado use FMensageria
  // unchecked, and a later exit would leave the requester without its old watch entries.
  if (!FMensageria) return;
  const MemTable maquinas = MaquinasDoDispositivo();
  // Runs after the machine query, so a query that fails leaves the old entries in place, and
  // before the loop below, which would otherwise have its new entries erased.
  ControleMonitoramentoMaquina::DeleteByUserName(FMensagem.IDOrigem);
  MemTable status = TMC::CriarDataSetMaquinas();
  for (size_t i = 0; i < maquinas.RowCount(); ++i) AdicionarMaquina(status, maquinas, i);
  const std::string oee = VYNFDTransport::ConvertToString(TMC::InfoMaquinaOEECompleto(FConnection));
  // The dashboard pairs each task list with the machines in the order given.
  EnvioOrdenado envio(*FMensageria);
  // Sent even when no machine was found; the loop is then skipped and "vision.maquinas.fim"
  // follows directly.
  ResponderOrdenado(FMensagem.IDOrigem, "vision.maquinas.result", oee, VYNFDTransport::ConvertToString(status));
  for (size_t i = 0; i < maquinas.RowCount(); ++i) {
    // Each machine's lists leave on their own, spread out in time.
    envio.Enviar();
    // The pause comes after Enviar, so what is already queued does not wait for it. With two
    // machines the order is result, pause, lists of the first, pause, lists of the second, end.
    Esperar(kEntreMaquinas);
    const int codigo = static_cast<int>(maquinas.Get(i, "CODIGO").AsInteger());
    TMC::SendMessageVisionMaquinaTarefa(FConnection, *FMensageria, codigo, FMensagem.IDOrigem);
  }
  ResponderOrdenado(FMensagem.IDOrigem, "vision.maquinas.fim", "", "");
}

// Goes from device number to TVISION.CODIGO and from there to COD_CFG_VISION. A gap at either step
// gives nullopt, which the caller takes as "show every machine" and not as an error.
std::optional<int> ThreadMensagemIndicadores::ConfiguracaoDoDispositivo(const std::string& pDispositivo) {
  // The device number meets an integer column, which on the plants' SQL
  // Server ignores blanks around it; a text that is no number finds none.
  const std::optional<int> dispositivo = TryStrToInt(Trim(pDispositivo));
  if (!dispositivo) return std::nullopt;
  const Value codigo =
      FConnection.QueryValue("select CODIGO from TVISION where ID_DISPOSITIVO = :ID_DISPOSITIVO",
                             {{"ID_DISPOSITIVO", *dispositivo}});
  if (codigo.IsNull()) return std::nullopt;
  const Value cfg = FConnection.QueryValue(
      "select COD_CFG_VISION from TCFG_VISION_VISIONS where COD_VISION = :COD_VISION", {{"COD_VISION", codigo}});
  if (cfg.IsNull()) return std::nullopt;
  return static_cast<int>(cfg.AsInteger());
}

// The fallback depends on the configuration being found, not on its content: a configuration whose
// machines are all inactive gives an empty panel.
MemTable ThreadMensagemIndicadores::MaquinasDoDispositivo() {
  const std::optional<int> cfg = ConfiguracaoDoDispositivo(FMensagem.Parametro3);
  if (cfg)
    return FConnection.Query(SqlMaquinasDaConfiguracao(), {{"COD_EMPRESA", kEmpresa}, {"COD_CFG_VISION", *cfg}});
  return FConnection.Query(SqlTodasAsMaquinas(), {{"COD_EMPRESA", kEmpresa}});
}

void ThreadMensagemIndicadores::AdicionarMaquina(MemTable& status, const MemTable& maquinas, size_t linha) {
  const int codigo = static_cast<int>(maquinas.Get(linha, "CODIGO").AsInteger());
  RMonitoramentoMaquina e;
  e.UserName = FMensagem.IDOrigem;
  // A dashboard entry has no employee. The reload of "apontamento.maquina" reads Codigo as an
  // employee only for entries that are neither Vision nor Supervisor.
  e.Codigo = -1;
  // Must be the messenger's name, since the reload of "apontamento.maquina" looks entries up under
  // that same name.
  e.Holding = FMensageria->Nome();
  e.Dispositivo = FMensagem.Parametro3;
  e.Maquina = std::to_string(codigo);
  e.Vision = true;
  ControleMonitoramentoMaquina::Update(e);

  JUVObjects::KpiMaquina kpi;
  JUVObjects::KpiMaquinaDB::Load(FConnection, kpi, codigo);
  const RStatusInfo sensor = TMC::InfoMaquinaStatusSensor(FConnection, codigo);
  const RStatusInfo processo = TMC::InfoMaquinaStatusProcesso(FConnection, codigo);
  const RTipoServico servico = TMC::InfoMaquinaTipoServicoEmExecucao(FConnection, codigo);
  const bool apontSimult = maquinas.Get(linha, "APONT_SIMULT").AsInteger() == 1;
  const size_t r = status.AppendRow();
  status.Set(r, "COD_MAQUINA", Value(codigo));
  status.Set(r, "NOME_MAQUINA", maquinas.Get(linha, "NOME"));
  status.Set(r, "STATUS_SENSOR", Value(sensor.Status));
  status.Set(r, "STATUS_SENSOR_DATA", Value::FromDateTime(sensor.Data));
  status.Set(r, "STATUS_PROCESSO", Value(processo.Status));
  status.Set(r, "STATUS_PROCESSO_DATA", Value::FromDateTime(processo.Data));
  status.Set(r, "STATUS_MAQUINA", Value(TMC::StatusMaquinaDoKpi(kpi)));
  status.Set(r, "DENTRO_PRAZO", Value(TMC::InfoMaquinaDentroDoPrazo(codigo) ? "1" : "0"));
  status.Set(r, "TIPO_SERVICO_EXECUCAO", Value(servico.Codigo));
  status.Set(r, "TIPO_SERVICO_EXECUCAO_NOME", Value(servico.Nome));
  status.Set(r, "QTDE_OPERACOES", Value(kpi.QTDE_OP_FILA_SEM_ZERO));
  status.Set(r, "QTDE_OPERACOES_HORAS", Value(kpi.QTDE_OP_FILA_HORAS_SEM_ZERO));
  // This column is selected without coalesce, so a NULL stays NULL in the reply and is not turned
  // into 0.
  status.Set(r, "SENSORIZADA", InteiroOuNulo(maquinas.Get(linha, "SENSORIZADA")));
  status.Set(r, "APONT_SIMULT", Value(apontSimult ? 1 : 0));
  // The running process is looked up only for a machine that runs several services at once; the
  // others get an empty text and save the query.
  status.Set(r, "OP_EXECUCAO",
             Value(apontSimult ? TMC::InfoMaquinaProcessoEmExecucao(FConnection, codigo, false) : std::string()));
  status.Set(r, "OEE", Value(TMC::InfoMaquinaOEEHoje(FConnection, codigo)));
}

// ---- "indicadores.recalcular" -----------------------------------------------

void ThreadMensagemIndicadores::Recalcular() {
  const ThreadsPeriodicas& t = FThreads;
  if (t.indicadores) {
    // Asked for before the indicator run is forced, so that run cannot start and end before the
    // scheduling thread knows it has to follow it.
    if (t.ddo) t.ddo->ExecultarAposThreadIndicadores();
    t.indicadores->ForceExecute = true;
  }
  if (t.estatisticas) t.estatisticas->ForceExecute = true;
  // The request stays local only when all three threads exist. With one or two, their flags are
  // set and the message is still forwarded for the rest; with none, it is only forwarded.
  if (t.indicadores && t.ddo && t.estatisticas) return;
  Responder(FChaveEmpresa + "_ProcessamentoServer", FMensagem.Tipo, FMensagem.Acao, FMensagem.Parametro1,
            FMensagem.Parametro2, FMensagem.Parametro3, FMensagem.Mensagem);
}

// ---- "tkpi" and "toee" ------------------------------------------------------

void ThreadMensagemIndicadores::Tkpi() {
  if (!FMensageria) return;
  EnvioOrdenado envio(*FMensageria);
  EnviarIndicadores();
}

// Both parts share one ordered send, so the machine values go ahead of the KPI rows. The Acao
// prefixes the replies: the same EnviarIndicadores produces "toee.atualizar" here and
// "tkpi.atualizar" for Tkpi.
void ThreadMensagemIndicadores::Toee() {
  if (!FMensageria) return;
  EnvioOrdenado envio(*FMensageria);
  EnviarOeeHoje();
  EnviarIndicadores();
}

void ThreadMensagemIndicadores::EnviarOeeHoje() {
  // Works per watch entry, not per machine: two users watching machine 7 cause two OEE queries and
  // get one message each.
  for (const RMonitoramentoMaquina& e : ControleMonitoramentoMaquina::GetTemMaquinas(FMensagem.ID)) {
    const std::optional<int> maquina = TryStrToInt(Trim(e.Maquina));
    // An entry whose machine is no number is passed over so that the remaining watchers are still
    // served.
    if (!maquina) continue;
    const double oee = TMC::InfoMaquinaOEEHoje(FConnection, *maquina);
    ResponderOrdenado(e.UserName, FMensagem.Acao + ".result", std::to_string(*maquina), FloatToStr(oee));
  }
}

void ThreadMensagemIndicadores::EnviarIndicadores() {
  // Read once and used for both queries, so the week rows and the chart cannot fall on different
  // days when midnight passes in between.
  const TDateTime hoje = TMC::Agora();
  const ChaveSemana chave = ChaveSemanaDe(hoje);
  const MemTable semana =
      FConnection.Query("select K.* from TKPI K where K.TIPO_INDICADOR = 2 and K.ANO = :ANO and K.SEMANA = :SEMANA",
                        {{"ANO", chave.Ano}, {"SEMANA", chave.Semana}});
  // The two messages use different registration keys: the week rows go to the dashboards under the
  // request's ID, the chart to those under Parametro1.
  const auto dashboards = [this](const std::string& chave) {
    return FControleVision ? FControleVision->GetAplicativos(chave) : TArrayAplicativo{};
  };
  if (!semana.IsEmpty()) {
    const std::string texto = VYNFDTransport::ConvertToString(semana);
    for (const RAplicativo& a : dashboards(FMensagem.ID))
      ResponderOrdenado(a.Usuario, FMensagem.Acao + ".atualizar", "", texto);
  }
  // A period without a KPI row is simply absent: with no row for the week, the chart arrives with
  // MES and DIA alone.
  const MemTable grafico = FConnection.Query(kSqlGrafico, ParametrosDoGrafico(hoje));
  if (grafico.IsEmpty()) return;
  const std::string texto = VYNFDTransport::ConvertToString(grafico);
  for (const RAplicativo& a : dashboards(FMensagem.Parametro1)) ResponderOrdenado(a.Usuario, "grafico.result", "", texto);
}

// The origin is this server's instance name and the Tipo is fixed, so callers choose only the
// destination, Acao, Parametro1 and text. FMensageria is used unchecked; every caller path tests
// it first.
void ThreadMensagemIndicadores::ResponderOrdenado(const std::string& IDDestino, const std::string& Acao,
                                                  const std::string& Parametro1, const std::string& Mensagem) {
  ProtMsg msg = ProtMsg::Create();
  msg.IDOrigem = FMensageria->NomeInstancia();
  msg.IDDestino = IDDestino;
  msg.Tipo = kTipo;
  msg.Acao = Acao;
  msg.Parametro1 = Parametro1;
  msg.Mensagem = Mensagem;
  EnviarMensagem(msg);
}

}  // namespace vyn
