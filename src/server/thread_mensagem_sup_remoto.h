#pragma once
// Handler of "sup.remoto": remote support runs the SQL a message carries on
// the plant database and gets the rows back. Off unless the settings list
// the sender.
//
//   "imagem": the query Mensagem, the pictures of column Parametro1 shrunk
//       so that no side exceeds Parametro3 (300 when it is no integer or
//       below 1); answered with the dataset-list text of the result;
//   "query", "sqlquery": Parametro1 "qtSelect" (blanks around ignored, the
//       word exact) answers the rows of the query Mensagem as dataset text;
//       anything else runs Mensagem as a command and answers the rows it
//       affected, only when commands are allowed.
// Answers carry the request's ID, Acao + ".result" and Parametro1..3.
//
// The sender is the instance name the route table holds for the client ID
// of the topic the message came on (the broker's topic rights keep that
// honest), and IDOrigem must name that client, by its ID or that name.
// Anyone else gets no answer, nothing runs, and the process log gets
// "sup.remoto recusado: " + IDOrigem.
// Reads run in a transaction that is always rolled back (read-only where the
// engine has it). Each statement is bounded in time, and each result in rows
// and bytes (the shrunk pictures too); past a bound: a log line, no answer.
// SQL errors go to the handler's error file; a picture that does not shrink
// keeps the content it was read with.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/mem_table.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

struct PoliticaSuporteRemoto {
  std::vector<std::string> remetentes;  // instance names; empty: nobody
  bool comandos = false;                // statements that are no select
  int tempoLimiteSegundos = 60;
  size_t maxLinhas = 100000;
  size_t maxBytes = size_t{256} << 20;
  // How long an unknown sender's route is waited for once asked for.
  std::chrono::milliseconds esperaRota{10000};
};

class ThreadMensagemSupRemoto : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemSupRemoto(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemSupRemoto"; }

  // For every handler from then on (a setting of the server).
  static void SetPolitica(PoliticaSuporteRemoto politica);
  static PoliticaSuporteRemoto Politica();

 protected:
  void JobExecute() override;

 private:
  // The sender's instance name when the policy lets it run SQL; empty after
  // the refusal's log line.
  std::string RemetentePermitido(const PoliticaSuporteRemoto& p);
  void Imagem(const PoliticaSuporteRemoto& p);
  void Query(const PoliticaSuporteRemoto& p);
  MemTable Ler(const PoliticaSuporteRemoto& p);
  void Responder(const std::string& texto);
};

}  // namespace vyn
