#pragma once
// The base of every message handler: one object per received business
// message, run once on a worker of the handler pool with a connection of its
// own from the plant's pooled definition. What its job throws becomes one
// line of the handler's daily error file; nothing reaches the process.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/datetime.h"
#include "core/versao.h"
#include "framework/data/connection/connection.h"
#include "messaging/protmsg.h"

namespace vyn {

class ClientProtocol;

class ThreadMensagemBase {
 public:
  // `log`: optional list that gets a line per sent message (none in this
  // server). The client may be null: then nothing is sent.
  ThreadMensagemBase(std::vector<std::string>* log, std::string conDefName, std::shared_ptr<ClientProtocol> mensageria,
                     const ProtMsg& mensagem);
  virtual ~ThreadMensagemBase();
  ThreadMensagemBase(const ThreadMensagemBase&) = delete;
  ThreadMensagemBase& operator=(const ThreadMensagemBase&) = delete;

  // Opens the connection, runs JobExecute when connected, writes any error
  // to the error file, closes the connection. Never throws.
  void Execute() noexcept;

  // The handler's name in its error file: the suite's class name, e.g.
  // "TThreadMensagemPool".
  virtual std::string ClassName() const = 0;

  // Whether the run hashes a password: such runs go to the pool of password
  // checks (runtime/verificacoes_senha.h), not the handler pool.
  virtual bool VerificaSenha() const { return false; }

  const std::string& ConDefName() const { return FConDefName; }
  const ProtMsg& Mensagem() const { return FMensagem; }

  // Where error files go (the "Log" folder beside the executable unless set)
  // and the clock of their names and lines.
  static void SetErrorFolder(std::string folder);
  static std::string ErrorFolder();
  static void SetClock(std::function<TDateTime()> clock);
  static TDateTime Agora();

 protected:
  virtual void JobExecute() = 0;

  // A new message (fresh ID) from this server to IDDestino.
  void Responder(const std::string& IDDestino, const std::string& Tipo, const std::string& Acao,
                 const std::string& Parametro1, const std::string& Parametro2, const std::string& Parametro3,
                 const std::string& Mensagem);
  // The same with the given ID (the request's, so the requester can pair them).
  void ResponderComID(const std::string& ID, const std::string& IDDestino, const std::string& Tipo,
                      const std::string& Acao, const std::string& Parametro1, const std::string& Parametro2,
                      const std::string& Parametro3, const std::string& Mensagem);
  // Routed, chunked and published on the shared pool after the run, with
  // everything else the run sends, in the order handed over.
  void EnviarMensagem(const ProtMsg& msg);
  // A list the same way (nothing without a client).
  void EnviarMensagens(std::vector<ProtMsg> msgs);
  void LogAdd(const std::string& AMsg);

  // A row of a handler's action table: the action, the error step set as
  // its test is reached, and the member that serves it.
  template <class T>
  struct Acao {
    const char* nome;
    const char* bloco;
    void (T::*executar)();
  };
  // Walks the table in order, running the row of the message's action; the
  // step is `fim` after the last test.
  template <class T, size_t N>
  void ExecutarAcoes(T& self, const Acao<T> (&acoes)[N], const char* fim) {
    for (const Acao<T>& a : acoes) {
      FBlocoErro = a.bloco;
      if (FMensagem.Acao == a.nome) (self.*a.executar)();
    }
    FBlocoErro = fim;
  }

  std::string FConDefName;
  ProtMsg FMensagem;
  std::vector<std::string>* FLog;
  data::Connection FConnection;
  std::shared_ptr<ClientProtocol> FMensageria;
  std::string FBlocoErro;  // where the job is, for the error line

 private:
  void WriteError(const std::string& message) noexcept;
};

// What the dispatcher hands to a handler's constructor besides the message.
class ControleConnect;
class ControleVision;
struct HandlerContext {
  std::string conDefName;  // the plant alias: also the company key
  std::shared_ptr<ClientProtocol> client;
  ProtMsg message;
  Versao versao;  // the dispatcher's record (1.0.0.0)
  std::shared_ptr<ControleConnect> controle;
  std::shared_ptr<ControleVision> controleVision;
  bool isFactory = false;
  std::string factoryAddress;  // the factory attachment route
  int factoryPort = 211;
};

// Handler classes by message type (exact, case-sensitive), as the
// dispatcher looks them up.
class HandlerRegistry {
 public:
  using Factory = std::function<std::unique_ptr<ThreadMensagemBase>(const HandlerContext&)>;

  static HandlerRegistry& Instance();
  void Register(const std::string& tipo, Factory factory);
  // Null when no handler serves the type.
  std::unique_ptr<ThreadMensagemBase> Create(const std::string& tipo, const HandlerContext& context) const;
  bool Has(const std::string& tipo) const;
  std::vector<std::string> Tipos() const;  // in order

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Factory> factories_;
};

}  // namespace vyn
