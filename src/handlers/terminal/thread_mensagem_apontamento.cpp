/*
 * Records production work reported by a terminal: starting and ending it, counting pieces, setups
 * and stops. JobExecute runs the action, turns an escaping exception into an error answer and
 * normally ends with a message to the integration service. Most of the work here follows one path:
 * Preparar parses the message and loads the machine, the machine's lock is taken, open entries are
 * closed, new ones may be opened, and status and tasks are pushed. Failures of single steps gather
 * in FFalhas and become the text of the answer, while FBlocoErro marks how far the handler got.
 */
#include "handlers/terminal/thread_mensagem_apontamento.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "core/codepage.h"
#include "core/log_file.h"
#include "core/regional.h"
#include "core/text_utils.h"
#include "core/vyn_guid.h"
#include "handlers/shared/thread_mensagem_compartilhado.h"
#include "production/serverjuv_utils.h"
#include "messaging/client_protocol.h"

namespace vyn {
namespace {

constexpr const char* kTipo = "apontamento";
constexpr const char* kCrLf = "\r\n";
constexpr int kRegistrosTarefa = 10;

std::mutex pastaMutex;
std::string pastaLog;

std::string PastaLog() {
  // Returns a copy made under the lock, so SetPastaLog may change the folder while other threads
  // are writing.
  std::lock_guard lock(pastaMutex);
  return pastaLog.empty() ? ThreadMensagemBase::ErrorFolder() : pastaLog;
}

// Both day files are shared by every handler thread; the writer keeps each
// text whole. Entries span lines, so only the controls other than the line
// breaks are escaped, as in the process log.
void Anexar(const std::string& prefixo, const std::string& texto) {
  const DayFileWriter arquivo(PastaLog(), prefixo);
  const TDateTime agora = ThreadMensagemBase::Agora();
  std::string erro;
  // A failed write throws. From TratarErro, which runs inside JobExecute's catch, that exception
  // leaves JobExecute and the final integration message is not sent; the error answer has been
  // given by then.
  if (!arquivo.Append(agora, Utf8ToCp1252(EscapeControls(texto)), erro))
    throw std::runtime_error(arquivo.PathOf(agora) + ": " + erro);
}

std::string Carimbo() { return "[" + FormatDateTime("dd/mm/yy hh:nn:ss.zzz", ThreadMensagemBase::Agora()) + "]"; }

// Besides choosing the route in Executar, this tells Fechar whether closing the previous work
// should be reported as "setup.end".
bool EhInicio(const std::string& acao) {
  return acao == "operacao.begin" || acao == "maquina.assistida" || acao == "maquina.desassistida";
}
bool EhFim(const std::string& acao) {
  return acao == "operacao.end" || acao == "setup.end" || acao == "mparada.end";
}

}  // namespace

namespace apontamento {

// Gives one mutex per plant and machine: ("A", 7) and ("B", 7) do not wait for each other, two
// messages for ("A", 7) do. The map's own mutex covers only the lookup, so waiting for a busy
// machine does not hold up the others. Entries are never erased; otherwise two threads could hold
// different mutexes for one machine.
std::shared_ptr<std::mutex> TravaMaquina(const std::string& planta, int maquina) {
  static std::mutex mapaMutex;
  static std::map<std::pair<std::string, int>, std::shared_ptr<std::mutex>> travas;
  std::lock_guard lock(mapaMutex);
  auto& m = travas[{planta, maquina}];
  if (!m) m = std::make_shared<std::mutex>();
  return m;
}

std::string Juntar(const std::vector<std::string>& partes) {
  std::string out;
  for (const std::string& p : partes) {
    // The break depends on the text so far, not on the position: {"", "x"} gives "x", while {"a",
    // "", "b"} keeps an empty line between a and b. No parts give an empty text, which
    // ResponderProcessada answers as "OK".
    if (!out.empty()) out += kCrLf;
    out += p;
  }
  return out;
}

}  // namespace apontamento

using apontamento::Juntar;
using apontamento::TravaMaquina;

ThreadMensagemApontamento::ThreadMensagemApontamento(const HandlerContext& context, DBThreadDdo* threadDdo)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FContexto(context),
      FChaveEmpresa(context.conDefName),
      FThreadDDO(threadDdo) {}

void ThreadMensagemApontamento::SetPastaLog(std::string folder) {
  std::lock_guard lock(pastaMutex);
  pastaLog = std::move(folder);
}

void ThreadMensagemApontamento::JobExecute() {
  // A progress mark, moved on before each stage. It goes into the error answer and both log files,
  // so a new stage needs its own value or its failures are blamed on the one before.
  FBlocoErro = "0";
  if (FMensagem.Tipo != kTipo) return;
  FBlocoErro = "01";
  FIntegracaoP1.clear();
  FBlocoErro = "06";
  try {
    Executar();
  } catch (const std::exception& e) {
    TratarErro(e.what());
    // After an error the final integration message goes out even if the action had asked to
    // suppress it.
    FSemIntegracaoFinal = false;
  }
  if (!FSemIntegracaoFinal) EnviarIntegracao("");
}

// Start and end actions are matched as groups first, the others by exact name. An unknown action
// matches nothing and gets no answer here, but JobExecute still goes on to its final integration
// step.
void ThreadMensagemApontamento::Executar() {
  const std::string& acao = FMensagem.Acao;
  if (EhInicio(acao)) return Iniciar();
  if (EhFim(acao)) return Encerrar();
  if (acao == "apont.peca") return ApontarPeca();
  if (acao == "operacao.terminate") return Terminar();
  if (acao == "setup.begin") return IniciarSetup();
  if (acao == "mparada.begin") return IniciarParada();
  if (acao == "mparada.lista") return ListarParadas();
  if (acao == "erro.integracao.sap") return RepassarErroIntegracao();
  if (acao == "mparada.registrar") return RegistrarParada();
  if (acao == "mparada.registrar.maquina") return RegistrarParadaMaquina();
}

void ThreadMensagemApontamento::TratarErro(const std::string& mensagem) {
  const std::string texto = "ERRO:" + mensagem + kCrLf + "Bloco Erro: " + FBlocoErro;
  // The requester is answered before the log is written, so a full disk or a missing folder does
  // not cost the terminal its answer. The answer carries the whole error text; the log entry
  // passes it through CutForLog.
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1,
            FMensagem.Parametro2, FMensagem.Parametro3, texto);
  Anexar("ApontamentoResultError", Carimbo() + " ERRO:" + CutForLog(mensagem) + kCrLf + "Bloco Erro: " + FBlocoErro +
                                       kCrLf + "Mensagem: " + CutForLog(FMensagem.ToText()) + kCrLf +
                                       BlocoApontamento());
}

// Written for every end action, successful or not. The mark tells them apart: "22" after a
// complete run, "3" when the message named machine -1, otherwise the stage that threw.
void ThreadMensagemApontamento::GravarOperacaoEnd() {
  Anexar("OPERACAOEND", Carimbo() + "Bloco : " + FBlocoErro + kCrLf + "Mensagem: " + CutForLog(FMensagem.ToText()) +
                            kCrLf + BlocoApontamento());
}

std::string ThreadMensagemApontamento::BlocoApontamento() const {
  // Logging may happen after a parse that failed, when there is no process to read; the block is
  // then empty. With several processes only the first is described.
  if (FApontamento.Processos().empty()) return "";
  const JUVObjects::ProcessoProdutivo& p = FApontamento.Processos().front();
  return "Codigo Funcionário: " + std::to_string(FApontamento.FuncionarioCodigo) + kCrLf +
         "Codigo máquina: " + std::to_string(FApontamento.MaquinaCodigo) + kCrLf +
         "Codigo tipo máquina: " + std::to_string(FApontamento.MaquinaTipo) + kCrLf +
         "Codigo apontamento: " + CutForLog(p.Codigo) + kCrLf + "Qtde apontamento: " + FloatToStr(p.Qtde) + kCrLf +
         "Codigo sequencia: " + std::to_string(p.Sequencia) + kCrLf +
         "Cod empresa apontamento: " + std::to_string(p.CodEmpresa) + kCrLf;
}

void ThreadMensagemApontamento::EnviarIntegracao(const std::string& acao) {
  // Without a messenger nothing is sent and no error is raised; PushStatus and PushTarefas keep
  // the same rule.
  if (!FMensageria) return;
  ThreadMensagemCompartilhado::SendMessage(*FMensageria, "Service.Dynamic." + FChaveEmpresa + "_INTEGRACAOSAP", "",
                                           acao, FIntegracaoP1, "", FIntegracaoP3, FIntegracaoConteudo);
}

// ---- preparation and lookups --------------------------------------------------

void ThreadMensagemApontamento::Preparar() {
  FBlocoErro = "1";
  FApontamento.LoadFromString(FMensagem.Mensagem);
  if (!FMensagem.Parametro2.empty()) FApontamento.LoadCamposAdc(FMensagem.Parametro2);
  FBlocoErro = "2";
  // The first process is read just below and again by the log block, so a message without one
  // stops here, before any entry is closed.
  if (FApontamento.Processos().empty()) throw std::runtime_error("Apontamento sem processo.");
  FIntegracaoP3 = BuscarOSSequencia(FApontamento.Processos().front().Codigo);
  JUVObjects::MaquinaDB::Load(FConnection, FMaquina, FApontamento.MaquinaCodigo);
}

std::string ThreadMensagemApontamento::BuscarOSSequencia(const std::string& codigo) {
  if (codigo.empty()) return "";
  const MemTable t = FConnection.Query("select COD_OS, SEQ from TPRO_PRO where CODIGO = :CODIGO", {{"CODIGO", codigo}});
  // An unknown code still gives two fields, "0;0"; a found one gives for instance "1234;2". Only
  // an empty code gives an empty text.
  if (t.IsEmpty()) return "0;0";
  return std::to_string(t.Get(0, "COD_OS").AsInteger(0)) + ";" + std::to_string(t.Get(0, "SEQ").AsInteger(0));
}

std::string ThreadMensagemApontamento::BuscarTipoServicoAberto(const std::string& codigo) {
  const MemTable t =
      FConnection.Query("select COD_TP_MAQUINA from TAPONTA_ABERTO where COD_BARR = :CODIGO", {{"CODIGO", codigo}});
  return t.IsEmpty() ? "" : t.Get(0, "COD_TP_MAQUINA").AsString();
}

std::string ThreadMensagemApontamento::BuscarTipoServicoMaquina(int maquina) {
  const MemTable t =
      FConnection.Query("select COD_TP_MAQUINA from TMAQUINA where CODIGO = :CODIGO", {{"CODIGO", maquina}});
  return t.IsEmpty() ? "" : t.Get(0, "COD_TP_MAQUINA").AsString();
}

void ThreadMensagemApontamento::ResponderProcessada(const std::string& texto, const std::string& p1,
                                                    const std::string& p3) {
  // Bytes up to the space count as blank, so an empty text or bare line breaks become "OK". The
  // unsigned parameter matters: as signed values the bytes of accented UTF-8 letters would be
  // negative and pass for blanks.
  const bool branco = std::all_of(texto.begin(), texto.end(), [](unsigned char c) { return c <= ' '; });
  Responder(FMensagem.IDOrigem, FMensagem.Tipo, "operacao.processada", p1,
            std::to_string(FApontamento.MaquinaCodigo), p3, branco ? std::string("OK") : texto);
}

BLApontamento::CamposAdc ThreadMensagemApontamento::Campos() const {
  return {FApontamento.CampoAdc1, FApontamento.CampoAdc2, FApontamento.CampoAdc3, FApontamento.CampoAdc4,
          FApontamento.CampoAdc5};
}

std::string ThreadMensagemApontamento::Log(const std::string& sufixo) const {
  // FLogId is filled only by EncerrarOperacao; starts and piece counts get the fixed placeholder.
  // The suffix shows which call and which branch of Fechar wrote the entry.
  return "MsgCompleta:" + FMensagem.ToText() + " >> " + (FLogId.empty() ? "Th: n_pro:0 Guid:" : FLogId) + sufixo;
}

// ---- closing and opening ------------------------------------------------------

bool ThreadMensagemApontamento::Fechar(TDateTime fim, bool comPecas, bool comProcessos, const std::string& sufixo) {
  // Without pieces the counts are -1, which keeps "no count given" apart from a real count of 0.
  const int conforme = comPecas ? FApontamento.QtdeConforme : -1;
  const int naoConforme = comPecas ? FApontamento.QtdeNaoConforme : -1;
  const int codConforme = comPecas ? FApontamento.CodNaoConforme : -1;
  const BLApontamento::CamposAdc campos = comPecas ? Campos() : BLApontamento::CamposAdc{};
  const BLApontamento::Processos vazio;
  const BLApontamento::Processos& processos = comProcessos ? FApontamento.Processos() : vazio;
  bool ok = true;
  // Machines with NAO_FECHA_APONT and team work close process by process, leaving other work on
  // the machine alone. Each process has its own try, so one failure does not keep the rest open,
  // but any failure makes the result false and the callers then open nothing new.
  if (FMaquina.NAO_FECHA_APONT || FApontamento.EmEquipe) {
    for (const JUVObjects::ProcessoProdutivo& p : FApontamento.Processos()) {
      try {
        BLApontamento::FecharTodos(FConnection, FMensageria.get(), p.Codigo, FApontamento.FuncionarioCodigo,
                                   FApontamento.MaquinaCodigo, fim, static_cast<int>(p.Qtde), "", conforme,
                                   naoConforme, codConforme, campos, FMensagem.Parametro3, Log(sufixo), processos);
      } catch (const std::exception& e) {
        FFalhas.push_back(e.what());
        ok = false;
      }
    }
    return ok;
  }
  try {
    // The close has to stay the left operand: && would skip it for end and piece actions if
    // EhInicio were tested first. "setup.end" goes out only when the close returned true and the
    // message starts new work.
    if (BLApontamento::FecharPorMaquinaProcesso(FConnection, FMensageria.get(), FApontamento.MaquinaCodigo, "",
                                                conforme, naoConforme, codConforme, campos, FMensagem.Parametro3,
                                                Log(sufixo), fim, processos) &&
        EhInicio(FMensagem.Acao))
      EnviarIntegracao("setup.end");
  } catch (const std::exception& e) {
    FFalhas.push_back(e.what());
    ok = false;
  }
  return ok;
}

void ThreadMensagemApontamento::Abrir(int funcionario) {
  // Works on a copy because an unattended start replaces the employee; FApontamento keeps the one
  // from the message for later steps and the log.
  JUVObjects::Apontamento apontamento = FApontamento;
  apontamento.FuncionarioCodigo = funcionario;
  const int codigo = StrToIntDef(FMensagem.Parametro1, 0);
  // Only 0, 1 and 2 are taken as an origin: "2" stays 2, while "7", "-1" or text that is no number
  // become 0.
  const auto origem = static_cast<EOrigemApontamento>(codigo >= 0 && codigo <= 2 ? codigo : 0);
  const std::string texto = ThreadMensagemCompartilhado::ApontamentoGrupoAbrir(
      FConnection, FMensageria.get(), apontamento, origem, Campos(), FMensagem.Parametro3, BLApontamento::Agora());
  if (!texto.empty()) FFalhas.push_back(texto);
}

void ThreadMensagemApontamento::PushStatus() {
  if (!FMensageria) return;
  ThreadMensagemCompartilhado::SendMessageParaTodosMaquinaStatus(FConnection, *FMensageria, FApontamento.MaquinaCodigo,
                                                                 FMensagem.IDOrigem, FMensageria->Nome());
}

void ThreadMensagemApontamento::PushTarefas() {
  if (!FMensageria) return;
  ThreadMensagemCompartilhado::SendMessageListaTarefa(FConnection, *FMensageria, FApontamento.MaquinaCodigo,
                                                      kRegistrosTarefa, FMensagem.IDOrigem);
}

// ---- start ----------------------------------------------------------------------

void ThreadMensagemApontamento::Iniciar() {
  // Runs before the lock because the machine number, half of the lock's key, comes from the
  // message. An error here reaches JobExecute and is answered as ".result"; one raised under the
  // lock is answered as "operacao.processada" with the gathered failures.
  Preparar();
  const auto trava = TravaMaquina(FChaveEmpresa, FApontamento.MaquinaCodigo);
  std::lock_guard lock(*trava);
  try {
    IniciarOperacao();
  } catch (const std::exception& e) {
    FFalhas.push_back(e.what());
    ResponderProcessada(Juntar(FFalhas), "", FMensagem.Acao);
  }
}

void ThreadMensagemApontamento::IniciarOperacao() {
  FBlocoErro = FMaquina.NAO_FECHA_APONT || FApontamento.EmEquipe ? "2.1" : "2.2";
  const bool fechou = Fechar(BLApontamento::Agora(), false, true, "");
  FBlocoErro = "3";
  int funcionario = FApontamento.FuncionarioCodigo;
  // An unattended machine has no operator, so the hours go to the employee configured for company
  // 1, or to 0 when there is no configuration row.
  if (FMensagem.Acao == "maquina.desassistida") {
    const MemTable t = FConnection.Query("select COD_FUN_MAQ_DESASSISTIDA from TCFG_SER where COD_EMPRESA = 1", {});
    funcionario = t.IsEmpty() ? 0 : static_cast<int>(t.Get(0, "COD_FUN_MAQ_DESASSISTIDA").AsInteger(0));
  }
  FBlocoErro = "4";
  if (fechou) Abrir(funcionario);  // after a failed close the same hours would count twice
  FBlocoErro = "5";
  PushStatus();
  FBlocoErro = "6";
  PushTarefas();
  FBlocoErro = "7";
  ResponderProcessada(Juntar(FFalhas), "", FMensagem.Acao);
  FBlocoErro = "8";
}

// ---- end --------------------------------------------------------------------------

void ThreadMensagemApontamento::Encerrar() {
  try {
    Preparar();
    EncerrarOperacao();
  } catch (...) {
    // Logs first and then rethrows, so that JobExecute still sends the error answer.
    GravarOperacaoEnd();
    throw;
  }
  GravarOperacaoEnd();
}

void ThreadMensagemApontamento::EncerrarOperacao() {
  FBlocoErro = "3";
  // Machine -1 ends here: nothing is closed or pushed and no "operacao.processada" is sent, though
  // Encerrar still writes its log entry.
  if (FApontamento.MaquinaCodigo == -1) return;
  const auto trava = TravaMaquina(FChaveEmpresa, FApontamento.MaquinaCodigo);
  std::lock_guard lock(*trava);
  FBlocoErro = "4";
  // Read again under the lock: another message may have changed the machine while this one waited.
  JUVObjects::MaquinaDB::Load(FConnection, FMaquina, FApontamento.MaquinaCodigo);
  std::ostringstream id;
  id << std::this_thread::get_id();
  FLogId = "Th:" + id.str() + " n_pro:" + std::to_string(FApontamento.Processos().size()) + " Guid:" + VYNGuid::New();
  FBlocoErro = "5";
  // The terminal may send the real end in ISO 8601; anything unreadable falls back to the present
  // moment.
  const TDateTime fim = TryISO8601ToDate(FMensagem.Parametro1).value_or(BLApontamento::Agora());
  // Has to come before Fechar, because the search starts from the machine's open entries, which
  // the close may remove.
  const IntervaloSensor intervalo = BuscarIntervaloSensor();
  const bool porProcesso = FMaquina.NAO_FECHA_APONT || FApontamento.EmEquipe;
  FBlocoErro = porProcesso ? "6" : "8";
  // The result is not needed: an end opens nothing afterwards, and the failures are in FFalhas for
  // the answer.
  Fechar(fim, true, true, porProcesso ? "|0" : "|1");
  FBlocoErro = "10";
  FecharSensor(intervalo, FChaveEmpresa + "_DeviceServer");
  FBlocoErro = "19";
  PushStatus();
  FBlocoErro = "20";
  PushTarefas();
  FBlocoErro = "21";
  ResponderProcessada(Juntar(FFalhas), std::to_string(FApontamento.MaquinaTipo), FMensagem.Acao);
  FBlocoErro = "22";
}

// Takes the earliest start among the machine's open entries, then walks the unfinished sensor
// intervals from that moment on, oldest first, and returns the first that passes the duration
// test. An empty result makes FecharSensor do nothing.
ThreadMensagemApontamento::IntervaloSensor ThreadMensagemApontamento::BuscarIntervaloSensor() {
  const MemTable abertos = FConnection.Query("select DATA, INICIO from TAPONTA_ABERTO where COD_MAQUINA = :MAQUINA",
                                             {{"MAQUINA", FApontamento.MaquinaCodigo}});
  if (abertos.IsEmpty()) return {};
  TDateTime desde = 0;
  for (size_t i = 0; i < abertos.RowCount(); ++i) {
    // Day and time sit in separate columns, so the date part of one is added to the time part of
    // the other: 10/03 and 14:30 give 10/03 14:30.
    const TDateTime inicio =
        DateOf(abertos.Get(i, "DATA").AsDateTime()) + TimeOf(abertos.Get(i, "INICIO").AsDateTime());
    if (i == 0 || inicio < desde) desde = inicio;
  }
  const MemTable t = FConnection.Query(
      "select S.COD_SENSOR, S.INICIO, COALESCE(M.TEMPO_MINIMO_PERG_PARADA, 0) as TEMPO_MINIMO"
      " from TSEN_APONT S join TMAQUINA M on S.COD_SENSOR = M.COD_SENSOR"
      " where M.COD_EMPRESA = 1 and M.CODIGO = :MAQUINA and S.INICIO >= :DESDE and S.FIM is null"
      " order by S.INICIO",
      {{"MAQUINA", FApontamento.MaquinaCodigo}, {"DESDE", Value::FromDateTime(desde)}});
  const TDateTime agora = BLApontamento::Agora();
  for (size_t i = 0; i < t.RowCount(); ++i) {
    const TDateTime inicio = t.Get(i, "INICIO").AsDateTime();
    if (agora - inicio > t.Get(i, "TEMPO_MINIMO").AsFloat(0) + 2)
      return {true, static_cast<int>(t.Get(i, "COD_SENSOR").AsInteger(0)), inicio};
  }
  return {};
}

void ThreadMensagemApontamento::FecharSensor(const IntervaloSensor& intervalo, const std::string& destino) {
  if (!intervalo.existe) return;
  FecharIntervaloSensor(FConnection, intervalo.codSensor, intervalo.inicio, BLApontamento::Agora());
  // Passes the terminal's message on unchanged except for the action, for instance
  // "operacao.end.iniciar". The caller picks the receiver: the device server for an end, serverjuv
  // for a piece count.
  Responder(destino, FMensagem.Tipo, FMensagem.Acao + ".iniciar", FMensagem.Parametro1, FMensagem.Parametro2,
            FMensagem.Parametro3, FMensagem.Mensagem);
}

// ---- piece count --------------------------------------------------------------------

void ThreadMensagemApontamento::ApontarPeca() {
  Preparar();
  if (FApontamento.MaquinaCodigo == -1) return;
  const auto trava = TravaMaquina(FChaveEmpresa, FApontamento.MaquinaCodigo);
  std::lock_guard lock(*trava);
  FBlocoErro = "3";
  JUVObjects::MaquinaDB::Load(FConnection, FMaquina, FApontamento.MaquinaCodigo);
  const IntervaloSensor intervalo = BuscarIntervaloSensor();
  const bool porProcesso = FMaquina.NAO_FECHA_APONT || FApontamento.EmEquipe;
  // First of two closes: this one books the piece counts. ApontarPecaOperacao closes again without
  // counts and reopens for the same employee, so the work continues.
  const bool fechou = Fechar(BLApontamento::Agora(), true, porProcesso, porProcesso ? "|ap0" : "|ap1");
  FecharSensor(intervalo, FChaveEmpresa + "_serverjuv");
  try {
    if (fechou) ApontarPecaOperacao();
  } catch (const std::exception& e) {
    FFalhas.push_back(e.what());
  }
  // ApontarPecaOperacao pushes both itself; after a failed close it did not run, so the terminals
  // are refreshed here.
  if (!fechou) {
    PushTarefas();
    PushStatus();
  }
  ResponderProcessada(Juntar(FFalhas), "", FMensagem.Acao);
}

void ThreadMensagemApontamento::ApontarPecaOperacao() {
  FBlocoErro = "4";
  JUVObjects::MaquinaDB::Load(FConnection, FMaquina, FApontamento.MaquinaCodigo);
  const bool porProcesso = FMaquina.NAO_FECHA_APONT || FApontamento.EmEquipe;
  // After a failed close the same hours would count twice.
  if (Fechar(BLApontamento::Agora(), false, porProcesso, porProcesso ? "|ap2" : "|ap3")) {
    FBlocoErro = "5";
    Abrir(FApontamento.FuncionarioCodigo);
  }
  FBlocoErro = "6";
  PushTarefas();
  FBlocoErro = "7";
  PushStatus();
}

}  // namespace vyn
