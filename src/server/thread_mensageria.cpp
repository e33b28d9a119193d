/*
 * Connects one plant database to the broker and routes what arrives. The constructor creates the
 * client and hooks its events through the gate, and a connected status replaces both registries.
 * ReciveMsg updates the registries with the sender, then matches Tipo against "suporte" and
 * kTypes, and StartHandler gives a pool a handler with its own copy of the message and shares of
 * the client and registries. Only "apontamento" passes through the duplicate filter on the way.
 * Parar closes the gate and waits for running events before it lets go of anything.
 */
#include "server/thread_mensageria.h"

#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "core/codepage.h"
#include "core/log_file.h"
#include "core/regional.h"
#include "core/register_log.h"
#include "core/text_utils.h"
#include "runtime/alert_message_control.h"
#include "runtime/controle.h"
#include "runtime/factory_database.h"
#include "runtime/handler_pool.h"
#include "runtime/juv_objects.h"
#include "runtime/thread_mensagem_base.h"
#include "runtime/verificacoes_senha.h"
#include "server/filtro_duplicidade.h"
#include "core/versao.h"

namespace vyn {
namespace {

// Texts that make a production message an operation the filter looks at,
// and the seconds within which a repeat is a duplicate.
constexpr const char* kOperacoes[] = {"operacao.", "mparada.", "setup."};
constexpr int64_t kSegundosDuplicidade = 3;

// The message itself could not be read: it is dropped, the server goes on.
class ContentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Turns a parse failure into ContentError, so that ReciveMsg drops the message instead of asking
// for a restart.
JUVObjects::Apontamento ParseReport(const std::string& text) {
  JUVObjects::Apontamento a;
  try {
    a.LoadFromString(text);
  } catch (const std::exception& e) {
    throw ContentError(e.what());
  }
  return a;
}

// The types after "suporte", in the order they are tried, with the trace
// step set before each test.
struct TypeTest {
  // Logged with an error, so it tells which test or handler start was under way; "vision" and
  // "plantafabrica" share "29".
  const char* trace;
  const char* tipo;
};
// Tipo must equal an entry exactly, so "apontamento" does not catch "apontamento.maquina", and the
// order changes the trace but not which handler is chosen.
constexpr TypeTest kTypes[] = {
    {"9", "apontamento.maquina"},  {"10", "apontamento.funcionario"}, {"11", "apontamento.monitor"},
    {"12", "apontamento.servico"}, {"13", "supervisor.servicos"},     {"14", "supervisor.operacao"},
    {"15", "supervisor.carga"},    {"16", "supervisor.apontamentos"}, {"17", "apontamento"},
    {"28", "fatos.relevantes"},    {"29", "vision"},                  {"29", "plantafabrica"},
    {"30", "indicadores"},         {"31", "preset"},                  {"32", "pool"},
    {"33", "sup.remoto"},          {"34", "alerta"},                  {"35", "oee"},
    {"36", "supervisor.maquina"},  {"37", "connectcel"},              {"38", "apontamento.lote"},
    {"39", "followup"},            {"40", "anexo"},
};

}  // namespace

// Built from the table the dispatcher walks, with "suporte" in front because ReciveMsg tests it
// before the table.
std::vector<std::string> ThreadMensageria::TiposDespachados() {
  std::vector<std::string> tipos{"suporte"};
  for (const TypeTest& t : kTypes) tipos.emplace_back(t.tipo);
  return tipos;
}

ThreadMensageria::ThreadMensageria(Scheduler& loop, std::string pDBAlias, std::string pMsgServer, bool isFactory,
                                   ThreadMensageriaOptions options)
    : fDBAlias(std::move(pDBAlias)),
      fMsgServer(std::move(pMsgServer)),
      FIsFactory(isFactory),
      options_(std::move(options)),
      xListaMsg(kSegundosDuplicidade) {
  RegisterLog::Log("Verificando base: DBDatabases Alias: " + fDBAlias);
  fMensageria = std::make_shared<ClientProtocol>(loop, options_.client);
  // Connects already, so events may arrive from here on. The members they use are initialised by
  // now; the registries stay null until the first connected status.
  CriarComponentesMensageria();
  // Alerts of this company leave through this client.
  AlertMessageControl::RegistrarCliente(fDBAlias, fMensageria);
  RegisterLog::Log("[TThreadMensageria.Create] " + fDBAlias + (FIsFactory ? ": Factory Server" : ": JUV Server"));
}

ThreadMensageria::~ThreadMensageria() { Parar(); }

void ThreadMensageria::Parar() {
  {
    std::unique_lock lock(gate_->mutex);
    // A later call, such as the destructor's after an explicit Parar, ends here.
    if (!gate_->open) return;
    // Closed before the wait, so that newcomers return at once and the count can only fall. The
    // wait releases the mutex, which Leave needs to count the last event out.
    gate_->open = false;
    gate_->idle.wait(lock, [&] { return gate_->inside == 0; });  // an event under way ends first
  }
  // Freed here unless a handler still holds it; either way none of its
  // events reaches this object any more.
  std::shared_ptr<ClientProtocol> client;
  {
    std::lock_guard lock(controlsMutex_);
    // Swapped out under the lock but released after it, so the client's destructor never runs
    // while controlsMutex_ is held.
    client.swap(fMensageria);
  }
  // Needs the client's address, so it comes before the reset.
  AlertMessageControl::RemoverCliente(fDBAlias, client.get());
  client.reset();
  DestroyComponents(false);
}

// The copy is taken under the lock; the caller's share keeps the client alive even if Parar swaps
// it out right after.
std::shared_ptr<ClientProtocol> ThreadMensageria::Mensageria() const {
  std::lock_guard lock(controlsMutex_);
  return fMensageria;
}

// A holder of the result keeps the old registry when a reconnection puts a new one in place, so
// ask again rather than store it.
std::shared_ptr<ControleConnect> ThreadMensageria::Controle() const {
  std::lock_guard lock(controlsMutex_);
  return FControle;
}

std::shared_ptr<ControleVision> ThreadMensageria::ControleVision_() const {
  std::lock_guard lock(controlsMutex_);
  return FControleVision;
}

// Both the status file's date and the duplicate window take their time from here, so a clock in
// the options moves them together.
TDateTime ThreadMensageria::Agora() const { return options_.clock ? options_.clock() : Now(); }

void ThreadMensageria::CriarComponentesMensageria() {
  RegisterLog::Log(fDBAlias + "Criando comeponetes da mensageria...");
  ClientProtocol& c = *fMensageria;
  std::vector<std::string> endpoints;
  // A name of blanks only leaves the list empty; otherwise it gets one entry of the form
  // server:user:password.
  if (!Trim(fMsgServer).empty())
    endpoints.push_back(Trim(fMsgServer) + ":" + options_.brokerUser + ":" + options_.brokerPassword);
  c.SetListaConexao(endpoints);
  c.SetNome(fDBAlias);
  c.SetNomeInstancia(fDBAlias + "_serverjuv");
  c.SetGrupo("SERVER");
  c.SetSubGrupo("CONNECT");
  // The callbacks hold the gate by value: it can outlive this object along with the client, and
  // once closed it returns before this is touched.
  auto gate = gate_;
  c.OnReciveMsg = [this, gate](const ProtMsg& m) { gate->Pass([&] { ReciveMsg(m); }); };
  c.OnStatusChanged = [this, gate](MqttConnectionStatus s) { gate->Pass([&] { MensageriaStatusChanged(s); }); };
  c.OnLog = [this, gate](LogType type, const std::string& line) { gate->Pass([&] { MensageriaLog(type, line); }); };
  c.SetVersao(GetNomeVersao());
  c.SetConexaoExterna(false);
  c.SetNomeDeInstanciaUnica(true);
  RegisterLog::Log(fDBAlias + " Conectando a mensageria...");
  // Last, so that the names, the endpoint list and the callbacks are in place before the first
  // event.
  c.Connect();
}

void ThreadMensageria::CriarControles() {
  // Both are built before the lock is taken: if one constructor throws, neither member changes,
  // and the lock covers just the two moves.
  auto controle = std::make_shared<ControleConnect>();
  auto vision = std::make_shared<ControleVision>();
  {
    std::lock_guard lock(controlsMutex_);
    FControle = std::move(controle);
    FControleVision = std::move(vision);
  }
  RegisterLog::Log(fDBAlias + (FIsFactory ? ": Factory Server" : ": JUV Server"));
}

void ThreadMensageria::DestroyComponents(bool pForceRecreate) {
  const std::string prefix =
      fDBAlias + " [DestroyComponents(pForceRecreate=" + std::string(pForceRecreate ? "-1" : "0");
  RegisterLog::Log(prefix + ")] Destruindo componentes...");
  {
    // Handlers that still hold the old registries keep them alive.
    std::lock_guard lock(controlsMutex_);
    FControle.reset();
    FControleVision.reset();
  }
  if (!pForceRecreate) return;
  RegisterLog::Log(prefix + ")] Criando controles...");
  // A failure leaves the registries null. ReciveMsg tests for null before using them, so receiving
  // itself goes on.
  try {
    CriarControles();
    RegisterLog::Log(prefix + ")] Controles criados!");
  } catch (const std::exception& e) {
    RegisterLog::Log(prefix + ")] Erro criando controles : " + e.what());
  }
}

void ThreadMensageria::MensageriaStatusChanged(MqttConnectionStatus status) {
  const std::string text = fDBAlias + " Status MQTT Local: " + std::string(MqttConnectionStatusName(status)) +
                           " host: " + fMensageria->BrokerHostNameConnected() + " ID: " + fMensageria->SessionID();
  // Written twice because an ltStatus line goes to the status file and not to the process log.
  MensageriaLog(LogType::ltStatus, text);
  RegisterLog::Log(text);
  // Other statuses leave the registries alone, so losing the connection clears nothing until the
  // next csConnected.
  if (status == MqttConnectionStatus::csConnected) DestroyComponents(true);
}

void ThreadMensageria::MensageriaLog(LogType type, const std::string& pLog) {
  switch (type) {
    case LogType::ltInfo: RegisterLog::Log(fDBAlias + " [info] " + pLog, LogColor::clBlue); break;
    case LogType::ltError: RegisterLog::Log(fDBAlias + " [error] " + pLog, LogColor::clRed); break;
    case LogType::ltWarning: RegisterLog::Log(fDBAlias + " [warning] " + pLog, LogColor::clYellow); break;
    case LogType::ltStatus: AppendStatusLine(pLog); break;
  }
}

void ThreadMensageria::AppendStatusLine(const std::string& pLog) {
  // The fallback builds the same name that CriarComponentesMensageria gives the client.
  const std::string instance = fMensageria ? fMensageria->NomeInstancia() : fDBAlias + "_serverjuv";
  // Read once, so that around midnight the error text still names the file that was tried.
  const TDateTime now = Agora();
  const DayFileWriter file(options_.statusFolder, instance, "PING.txt");
  // Appended, never read and rewritten: a line can only be added.
  std::string error;
  if (!file.AppendLine(now, pLog, error))
    RegisterLog::Log(fDBAlias + " [Status-error] " + error + "\r\nxNomeArquivo: " + file.PathOf(now) +
                         "\r\nfMensageria.NomeInstancia: " + instance +
                         "\r\nxDataFormatada: " + FormatDateTime("yyyymmdd", now) + "\r\nLog: " + pLog,
                     LogColor::clRed);
}

// The context takes shares of the client and of both registries, so the handler can finish on its
// pool after a reconnection has replaced them or Parar has dropped them.
void ThreadMensageria::StartHandler(const std::string& tipo, const ProtMsg& msg) {
  HandlerContext context;
  context.conDefName = fDBAlias;
  context.client = fMensageria;
  context.message = msg;
  context.versao = Versao{"", 1, 0, 0, 0, ""};
  context.controle = Controle();
  context.controleVision = ControleVision_();
  context.isFactory = FIsFactory;
  HandlerRegistry& registry = options_.registry ? *options_.registry : HandlerRegistry::Instance();
  std::unique_ptr<ThreadMensagemBase> handler = registry.Create(tipo, context);
  if (!handler) return;  // no handler serves the type
  // A handler that checks passwords goes to the separate pool even when the options name one; the
  // options' pool comes next, then the process-wide one.
  HandlerPool& pool = handler->VerificaSenha() ? PoolVerificacoesSenha()
                     : options_.handlers         ? *options_.handlers
                                                 : HandlerPool::Instance();
  pool.Start(std::move(handler));
}

// Messages whose Acao contains none of kOperacoes pass without being parsed. The text may stand
// anywhere: "operacao.begin" is compared, "perfil" is not. An unreadable report throws
// ContentError from here with the trace still at "18".
bool ThreadMensageria::PassaFiltroDuplicidade(const ProtMsg& msg, std::string& trace) {
  bool operacao = false;
  for (const char* text : kOperacoes) operacao = operacao || msg.Acao.find(text) != std::string::npos;
  if (!operacao) return true;
  // Parsed once, here: what the test compares is kept, not the text.
  std::optional<FiltroDuplicidade::Chave> chave = FiltroDuplicidade::ChaveDe(msg.Acao, ParseReport(msg.Mensagem));
  trace = "19";
  const TDateTime agora = Agora();
  trace = "20";
  if (!xListaMsg.Passa(std::move(chave), agora)) {
    RegisterLog::Log("Operação begin DUPLICADA - > \r\n" + CutForLog(msg.ToText()));
    return false;
  }
  trace = "25";
  return true;
}

namespace {

// The message and the error may be a peer's megabytes: both are cut.
void LogErroRecebimento(const std::string& trace, const ProtMsg& msg, const char* erro) {
  RegisterLog::Log("Erro ReciveMsg [trace: " + trace + "]: \r\nmsg: " + CutForLog(msg.ToText()) +
                   "\r\nerro: " + CutForLog(erro));
}

}  // namespace

// The steps run in order and an early one need not be the last: a "versao"/"get" message is
// answered, still updates the registries, and then matches no entry of kTypes.
void ThreadMensageria::ReciveMsg(const ProtMsg& pMsg) {
  const ProtMsg msg = pMsg;
  std::string trace = "1";
  try {
    trace = "2";
    if (msg.Tipo == "versao" && msg.Acao == "get")
      fMensageria->ReplyMessage(msg.ID, msg.IDOrigem, "versao", "get.result", "", "", "", GetNumeroVersao(), true);
    trace = "3 NomeInstancia: " + fMensageria->NomeInstancia();

    trace = "4";
    if (msg.Tipo == "sys.router" && msg.Acao == "del") {
      const std::shared_ptr<ControleConnect> controle = Controle();
      // With no registry there is no session to delete, and the message ends here without reaching
      // the later steps.
      if (!controle) return;
      ProClienteDescricao removido;
      try {
        removido = ProClienteDescricao::Parse(msg.Mensagem);
      } catch (const std::exception& e) {
        // Same rule as in ParseReport: unreadable text costs the message, not the service.
        throw ContentError(e.what());
      }
      controle->DeleteUsuario(removido.NomeInstancia, fDBAlias);
    }

    trace = "5";
    if (const auto vision = ControleVision_()) vision->Update(msg.IDOrigem, fDBAlias);

    trace = "6";
    // When Update returns false the sender is asked to log in again, except for "autenticacao" and
    // "perfil". The message is not held back: it goes on to its handler in either case.
    if (const auto controle = Controle(); controle && !controle->Update(msg.IDOrigem, fDBAlias)) {
      trace = "6.1";
      if (msg.Acao != "autenticacao" && msg.Acao != "perfil") {
        trace = "6.1.1";
        fMensageria->ReplyMessage(msg.ID, msg.IDOrigem, "apontamento.funcionario", "autenticacao", "", "False", "7",
                                  "Pedir login novamente por perda de conexão...");
      }
    }

    trace = "7";
    // Tested after the updates above, so a status message still refreshes its sender in the
    // registries although no handler starts.
    if (msg.Tipo == "status") {
      trace = "42";
      return;
    }
    trace = "8";
    if (msg.Tipo == "suporte") {
      StartHandler("suporte", msg);
      return;
    }
    for (const TypeTest& t : kTypes) {
      trace = t.trace;
      if (msg.Tipo != t.tipo) continue;
      if (msg.Tipo == "apontamento") {
        trace = "18";
        // The trace goes by reference, so an exception inside the filter is logged with the
        // filter's own step.
        if (!PassaFiltroDuplicidade(msg, trace)) return;
        trace = "26";
        StartHandler(msg.Tipo, msg);
        trace = "27";
        return;
      }
      StartHandler(msg.Tipo, msg);
      return;
    }
    // A Tipo that matched no test ends here, with no handler and no log line.
    trace = "41";
    trace = "42";
  } catch (const ContentError& e) {
    // A message that cannot be read is the sender's fault: it is dropped
    // and every plant goes on being served.
    LogErroRecebimento(trace, msg, e.what());
  } catch (const std::exception& e) {
    // This clause must stay below the one for ContentError, which also derives from
    // std::exception; above it, an unreadable message would ask for a restart.
    LogErroRecebimento(trace, msg, e.what());
    RegisterLog::Log("Reiniciando serviço por erro no recebimento de mensagem...");
    // Calling an empty std::function throws, and here nothing in this method would catch it.
    if (options_.requestRestart) options_.requestRestart();
  }
}

}  // namespace vyn
