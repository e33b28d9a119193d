#pragma once
// The program's messaging client on the MQTT broker: it keeps its own session
// alive over two lists of broker endpoints (fresh client ID per attempt, its
// own pings), registers with the suite's message router, and hands every
// complete received message to its owner on the loop thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "core/event_loop.h"
#include "core/thread_pool.h"
#include "messaging/mqtt_component.h"
#include "messaging/protmsg.h"

namespace vyn {

// A listener gets every complete received message on a pool thread of its own.
class MensageriaListenerNewMsg {
 public:
  virtual ~MensageriaListenerNewMsg() = default;
  virtual void NovaMensagem(const ProtMsg& msg) = 0;
};

struct ClientProtocolTiming {
  std::chrono::milliseconds connectInterval{10000};
  std::chrono::milliseconds pingInterval{10000};
  int pingEverySeconds = 60;    // a ping once this many seconds passed since the last
  int pingTimeoutSeconds = 30;  // no answer this long after a ping drops the session
  int connectTimeoutMs = 20000;
  int instanceCheckConnectMs = 10000;  // ExisteNomeInstancia's wait for its connection
  // File transfers: each chunk but the last waits for its acknowledgement.
  int fileAckTimeoutSeconds = 240;
  std::chrono::milliseconds fileAckPoll{100};
  std::chrono::milliseconds outgoingPoll{50};
  // Chunks of a message whose last chunk never comes are dropped this long
  // after its latest chunk, and the least recently active go first when the
  // held chunks pass the byte bound or the buffers their number. The rest of
  // a dropped message is discarded as it comes.
  int reassemblySeconds = 300;
  size_t reassemblyMaxBytes = 256u * 1024 * 1024;
  size_t reassemblyMaxBuffers = 1000;  // drops are logged as logEverySeconds says
  // Stopped by the router because another client took the unique instance
  // name, the client comes back this much later (and again each time).
  std::chrono::milliseconds takenNameRetry{60000};
  // Re-registrations after "credencial" at least this far apart.
  std::chrono::milliseconds credencialInterval{5000};
  // A destination without route gets one search per this many seconds.
  int searchSeconds = 30;
  // Rate-limited log lines (dropped router messages, unrouted overflow).
  int logEverySeconds = 60;
};

struct ClientProtocolOptions {
  int port = 1883;
  // The external endpoint lists are deployment settings: the first fills
  // the list at creation, the second when ConexaoExterna is switched on.
  std::vector<std::string> externalDefaults1;
  std::vector<std::string> externalDefaults2;
  ClientProtocolTiming timing;
  // Client IDs the plant's router publishes under. When set, "credencial" is
  // taken only from "/CREDENCIAL" and every other router message only from
  // "/MSG/<one of these>/..." (or from the client's own ID: its pings).
  // Empty: router messages are not checked.
  std::vector<std::string> routerIds;
  // Messages waiting for a route at most; the oldest go first beyond it.
  size_t maxSemRota = 10000;
  // Received messages of one sender waiting for the loop at most (0: no
  // bound); its oldest go first beyond it. Router messages are never dropped.
  size_t maxEsperaPorRemetente = 0;
  std::function<TDateTime()> clock;  // local time; Now() when empty
  ThreadPool* sendPool = nullptr;    // ThreadPool::Shared() when null
};

class ClientProtocol {
 public:
  using Timing = ClientProtocolTiming;
  using Options = ClientProtocolOptions;

  using ReciveMsgEvent = std::function<void(const ProtMsg&)>;
  using ReciveMsg2Event = std::function<void(ClientProtocol&, const ProtMsg&)>;
  using LogEvent = std::function<void(LogType, const std::string&)>;
  using IsLiveRequestEvent = std::function<void(std::string& mensagem, bool& isLive)>;
  using SendMsgEvent = std::function<void(const ProtMsg&)>;
  using StatusChangedEvent = std::function<void(MqttConnectionStatus)>;

  // Events run on the loop thread, except OnLog and OnSendMsg, which also
  // run on the sending threads. Assign them before the first Connect.
  ReciveMsgEvent OnReciveMsg;
  ReciveMsg2Event OnReciveMsg2;
  LogEvent OnLog;
  IsLiveRequestEvent OnIsLiveRequest;
  SendMsgEvent OnSendMsg;
  SendMsgEvent AoConcluirEnvioArquivo;
  SendMsgEvent AoAbortarEnvioArquivo;
  StatusChangedEvent OnStatusChanged;

  explicit ClientProtocol(Scheduler& loop, Options options = {});
  // Disconnects and stops both timers; no event runs after it returns.
  ~ClientProtocol();
  ClientProtocol(const ClientProtocol&) = delete;
  ClientProtocol& operator=(const ClientProtocol&) = delete;

  // The descriptor properties.
  std::string Grupo() const;
  void SetGrupo(std::string v);
  std::string SubGrupo() const;
  void SetSubGrupo(std::string v);
  std::string Nome() const;
  void SetNome(std::string v);
  std::string NomeInstancia() const;
  void SetNomeInstancia(std::string v);
  std::string Versao() const;
  void SetVersao(std::string v);
  std::string Descricao() const;
  void SetDescricao(std::string v);
  std::string Propriedades() const;
  void SetPropriedades(std::string v);
  std::string Dominio() const;
  void SetDominio(std::string v);
  std::string Metodos() const;
  void SetMetodos(std::string v);
  std::string Eventos() const;
  void SetEventos(std::string v);
  int32_t Disponibilidade() const;
  // Stored, then the own descriptor goes to the router at once.
  void SetDisponibilidade(int32_t v);
  ComunicationType TipoComunicacao() const;
  void SetTipoComunicacao(ComunicationType v);
  bool ConhecerRotaAoReceberMensagem() const;
  void SetConhecerRotaAoReceberMensagem(bool v);
  bool NomeDeInstanciaUnica() const;
  void SetNomeDeInstanciaUnica(bool v);

  // Endpoints: "host:user:password", one per entry.
  std::vector<std::string> ListaConexao() const;
  void SetListaConexao(std::vector<std::string> entries);
  std::vector<std::string> ListaConexaoExterna() const;
  bool ConexaoExterna() const;
  // Ignored while connected or when unchanged; otherwise empties the
  // external list and, when switched on, refills it from the second defaults.
  void SetConexaoExterna(bool v);
  bool AutoReconnect() const;
  void SetAutoReconnect(bool v);

  std::string ID() const { return SessionID(); }
  std::string BrokerHostNameConnected() const;

  // First internal entry (or first external one): the checks of an attempt
  // throw to the caller ("Nome Obrigatorio", ..., "Nenhuma conexão definida").
  void Connect();
  void Connect(int pNumeroConexao);
  bool Connected() const;
  // Empties the route table and the unrouted queue and drops the network
  // connection; with AutoReconnect on, the loss reconnects.
  void Disconnect();
  std::string SessionID() const;
  ProClienteDescricao GetInformacoesCliente() const;
  // A raw text on any topic, when connected.
  void Publicar(const std::string& pTopico, const std::string& pMensagem);
  static std::string GetStatusMessage(MqttConnectionStatus status);
  MqttConnectionStatus RetornarStatus() const;
  bool MQTTClientSessionHasOutgoingPackets() const;
  void RegisterListener(const std::shared_ptr<MensageriaListenerNewMsg>& listener);
  void UnregisterListener(const std::shared_ptr<MensageriaListenerNewMsg>& listener);
  // Whether the router knows a client by that instance name. Blocks the
  // calling thread (never call it on the loop thread).
  bool ExisteNomeInstancia(const std::string& pNome);

  // Sends: a copy is routed, chunked and published on a pool task.
  void SendMessage(const ProtMsg& pMensagem);
  // An ordered send: the messages leave in the list's order, and the lists
  // of one client leave one after the other, never interleaved. With no
  // other list under way it is routed and published on the calling thread
  // before the call returns (a list with a file transfer excepted), else on
  // the pool task that sends the ones before it. A message waiting for its
  // route keeps the later ones of the list to the same destination behind it.
  void SendMessage(std::vector<ProtMsg> pMensagens);
  void SendMessage(const std::string& pIDDestino, const std::string& pTipo,
                   const std::string& pAcao, const std::string& pMensagem);

  // The send operations with their parameters in the suite's order.
  bool SendMessage(const std::string& pNome, const std::string& pParametro1,
                   const std::string& pTipo, const std::string& pAcao,
                   const std::string& pControle, const std::string& pMensagem, bool pPesquisa,
                   const std::string& pParametro2, const std::string& pParametro3);
  std::string SendMessage(const std::string& pNome, const std::string& pParametro1,
                          const std::string& pTipo, const std::string& pAcao,
                          const std::string& pControle, const std::string& pMensagem,
                          const std::string& pParametro2, const std::string& pParametro3);
  // Progress events: publishes nothing.
  void SendMessage(const ProtMsg& pMensagem, const std::string& pEvento);
  // Routed, chunked and published on the calling thread; IDOrigem becomes the
  // instance name. `AAFrente`: ahead of the output still waiting to be
  // written (the built-in answers, which must not wait behind handlers').
  void ReplyMessage(const std::string& AID, const std::string& ADestinatario,
                    const std::string& ATipo, const std::string& AAcao,
                    const std::string& AReservado1, const std::string& AReservado2,
                    const std::string& AReservado3, const std::string& AConteudo,
                    bool AAFrente = false);
  // Adds a route from a descriptor text unless its ID is known already.
  void AdicionarRota(const std::string& pInfo);
  std::string RetornarRotas() const;
  // The instance name the route table holds for a client ID; empty when no
  // route has that ID.
  std::string NomeInstanciaDaRota(const std::string& pID) const;

  // Asks the router for the routes of an instance name ("pesq") or of a
  // group and subgroup ("pesq.lista"), on the calling thread.
  void PesquisaRota(const std::string& pNome);
  void PesquisaRota(const std::string& pGrupo, const std::string& pSubGrupo);

  // Cancels a file transfer under way; it ends at its next wait for an
  // acknowledgement.
  void AbortarEnvioArquivo(const std::string& pId);

  // For tests: the host of the last connection attempt.
  std::string LastAttemptHost() const;
  // Messages waiting for a route.
  size_t MensagensSemRota() const;
  // For tests: the received messages held unfinished, and their bytes.
  size_t MensagensParciais() const;
  size_t BytesParciais() const;
  // Received publications and status changes the loop has not finished
  // handling yet.
  size_t MensagensAguardando() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace vyn
