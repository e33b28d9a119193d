#pragma once
// A stand-in for the suite's factory server, for tests and local runs only.
// It serves the attachment download in the HTTP form of a server-method call:
//   GET /datasnap/rest/TSMSistema/DownloadAnexoServico/<pChave>/<pNomeTabela>/<pGuidArquivo>
// with "UsuarioChave", "UsuarioLogin" and "UsuarioSenha" headers. The file of
// a reference is the file of that name (a GUID text) in its folder, answered
// as {"result":[["b1, b2, ...", n, "<reference>"]]}; an unknown reference
// gets {"result":[null]}. The password must be the week's derived one for
// the user key and login, else the call is refused (HTTP 500). On request it
// refuses every call, stalls (answers nothing), cuts its reply short, or
// answers an array that is no file.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/datetime.h"

namespace vyn::tools {

class FactoryStandIn {
 public:
  enum class Falha { kNenhuma, kRecusa, kSilencio, kCorte, kArrayRuim };

  // `pasta`: the files by reference; `login`: the account's login it accepts
  // (any when empty); `porta` 0: a free one.
  FactoryStandIn(std::string pasta, std::string login, int porta = 0);
  ~FactoryStandIn();
  FactoryStandIn(const FactoryStandIn&) = delete;
  FactoryStandIn& operator=(const FactoryStandIn&) = delete;

  // Listens on 127.0.0.1; false when the port cannot be had.
  bool Start();
  void Stop();
  int Port() const { return porta_; }

  void SetFalha(Falha falha) { falha_ = falha; }
  // The clock the expected password is derived for (the local time unless set).
  void SetRelogio(std::function<TDateTime()> relogio);
  // Calls answered with a file, and all calls received.
  int Entregues() const { return entregues_; }
  int Recebidos() const { return recebidos_; }

 private:
  void Aceita();
  void Atende(int fd);
  std::string Resposta(const std::string& pedido);
  TDateTime Agora();

  std::string pasta_, login_;
  int porta_ = 0;
  int ouvinte_ = -1;
  int parar_[2] = {-1, -1};  // a pipe that wakes the threads to stop
  std::atomic<Falha> falha_{Falha::kNenhuma};
  std::atomic<int> entregues_{0}, recebidos_{0};
  std::mutex mutex_;
  std::function<TDateTime()> relogio_;
  std::thread aceitador_;
  std::vector<std::thread> atendentes_;
};

}  // namespace vyn::tools
