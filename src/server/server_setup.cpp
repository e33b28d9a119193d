#include "server/server_setup.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "attachments/configuracao_anexos.h"
#include "core/memory_release.h"
#include "core/register_log.h"
#include "framework/util/embaralha.h"
#include "framework/util/notifier.h"
#include "messaging/dataset_transport.h"
#include "messaging/mqtt_component.h"
#include "runtime/handler_pool.h"
#include "runtime/verificacoes_senha.h"
#include "runtime/thread_mensagem_base.h"
#include "server/handler_registration.h"
#include "server/thread_mensagem_sup_remoto.h"

namespace vyn {
namespace {

PoliticaSuporteRemoto PoliticaSuporte(const ServerSettings& s) {
  PoliticaSuporteRemoto p;
  p.remetentes = s.suporteRemetentes;
  p.comandos = s.suporteComandos;
  p.tempoLimiteSegundos = s.suporteTempoLimiteSegundos;
  p.maxLinhas = static_cast<size_t>(s.suporteMaxLinhas);
  p.maxBytes = static_cast<size_t>(s.suporteMaxMiB) << 20;
  p.rotasVerificadas = !s.routerIds.empty();
  p.usuario = s.suporteUsuario;
  p.senha = s.suporteSenha;
  if (!p.remetentes.empty() && !p.rotasVerificadas)
    RegisterLog::Log("sup.remoto desativado: RouterIDs não configurado", LogColor::clYellow);
  else if (!p.remetentes.empty() && p.usuario.empty())
    RegisterLog::Log("sup.remoto usa o login da planta", LogColor::clYellow);
  return p;
}

void ConfigurarAnexos(const ServerSettings& s) {
  attachments::ConfiguracaoAnexos a;
  a.maxArquivoBytes = static_cast<uint64_t>(s.anexosMaxArquivoMiB) << 20;
  a.tempoConexao = std::chrono::seconds(s.anexosConnectTimeoutSeconds);
  a.tempoParado = std::chrono::seconds(s.anexosStallTimeoutSeconds);
  a.loginFabrica = s.anexosFactoryLogin;
  attachments::Configurar(std::move(a));
  util::SetNotifier(std::make_shared<util::HeadlessNotifier>());
}

// A key that is not 50 letters would scramble nothing the suite can read:
// the built-in one is used instead.
void ConfigurarEmbaralhamento(const ServerSettings& s) {
  try {
    util::SetChaveEmbaralhamento(s.frameworkChaveEmbaralhamento);
  } catch (const std::exception&) {
    RegisterLog::Log("[Framework] ChaveEmbaralhamento não tem 50 letras (A-Z, a-z); usada a chave embutida",
                     LogColor::clYellow);
    util::SetChaveEmbaralhamento("");
  }
}

}  // namespace

DataModuleSettings ParaDataModule(const ServerSettings& s, const std::string& logFolder) {
  DataModuleSettings d;
  d.driverName = s.driverName;
  d.database = s.dataBase;
  d.server = s.server;
  d.user = s.user;
  d.password = s.password;
  // More idle ones than handlers that can run at once would never be used.
  d.conexoesOciosas = static_cast<size_t>(std::min(s.conexoesOciosas, s.maxHandlers));
  d.brokerAddress = s.endereco;
  d.brokerPort = s.porta;
  d.brokerUser = s.usuario;
  d.brokerPassword = s.senha;
  d.client.routerIds = s.routerIds;
  d.client.maxSemRota = static_cast<size_t>(s.maxSemRota);
  d.client.maxEsperaPorRemetente = static_cast<size_t>(s.maxEsperaPorRemetente);
  d.client.timing.reassemblyMaxBuffers = static_cast<size_t>(s.maxMensagensParciais);
  d.statusFolder = logFolder;
  return d;
}

void PrepararServidor(const ServerSettings& s, const std::string& logFolder) {
  ConfigurarEmbaralhamento(s);
  HandlerPool::Instance().SetMaxRunning(static_cast<size_t>(s.maxHandlers));
  PoolVerificacoesSenha().SetMaxRunning(static_cast<size_t>(s.maxVerificacoesSenha));
  // Both pools hold waiting messages: the same bounds for each.
  for (HandlerPool* pool : {&HandlerPool::Instance(), &PoolVerificacoesSenha()})
    pool->SetMaxWaiting(static_cast<size_t>(s.maxEspera), static_cast<size_t>(s.maxEsperaPorRemetente));
  HandlerPool::SetRouterIds(s.routerIds);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // Unset: the cores, shared by the senders running; handlers beyond the
  // cores only take CPU from each other and from everyone's short requests.
  if (s.maxHandlersPorRemetente > 0)
    HandlerPool::Instance().SetMaxRunningPerSender(static_cast<size_t>(s.maxHandlersPorRemetente));
  else
    HandlerPool::Instance().SetMaxRunningPerSender(cores, true);
  MqttComponent::SetOutputBound(static_cast<size_t>(s.maxSaidaMiB) << 20);
  // An arena per handler that can run: heavy answers built on many threads
  // at once would otherwise queue for a few arenas' locks.
  ConfigureAllocatorArenas(static_cast<size_t>(s.maxHandlers + s.maxVerificacoesSenha) + 8);
  VYNFDTransport::SetMaxStreamBytes(static_cast<size_t>(s.maxTabelaMiB) << 20);
  VYNFDTransport::InflateBudget().SetCapacity((static_cast<size_t>(s.maxTabelaMiB) << 20) * 4);
  ConfigurarAnexos(s);
  ThreadMensagemBase::SetErrorFolder(logFolder);
  RegisterAllHandlers(HandlerRegistry::Instance());
  ThreadMensagemSupRemoto::SetPolitica(PoliticaSuporte(s));
}

void AvisarConfiguracao(const std::vector<std::string>& avisos) {
  static std::mutex mutex;
  static std::set<std::string> ditos;
  std::lock_guard lock(mutex);
  for (const std::string& a : avisos)
    if (ditos.insert(a).second) RegisterLog::Log(a, LogColor::clYellow);
}

}  // namespace vyn
