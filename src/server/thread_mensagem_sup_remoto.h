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
// Names come from the router, so while router messages go unchecked (no
// RouterIDs) nobody is served.
//
// The text must be one statement; a read ("imagem", "qtSelect", and
// everything while commands are not allowed) must open with select, with,
// values or table and, on SQL Server, hold no word that could end the
// transaction or start another statement. Reads run in a transaction that
// is always rolled back (read-only on PostgreSQL). With a login of its own
// in the policy, remote support reaches the plant database as that login.
//
// Anything refused gets no answer, nothing reaches the database, and the
// process log gets "sup.remoto recusado: <IDOrigem>: <reason>: <text>"
// (both cut at 200 characters). Each statement is bounded in time, and each
// result in rows and bytes (the shrunk pictures too); past a bound: a log
// line, no answer. SQL errors go to the handler's error file; a picture
// that does not shrink keeps the content it was read with.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/dataset/mem_table.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

struct PoliticaSuporteRemoto {
  std::vector<std::string> remetentes;  // instance names; empty: nobody
  // The router's messages are checked (RouterIDs): without it any peer can
  // register a listed name, so nobody is served.
  bool rotasVerificadas = false;
  bool comandos = false;                // statements that are no select
  // A login of its own for the plant database; empty: the plant's.
  std::string usuario;
  std::string senha;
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
  void Recusar(const std::string& motivo);
  void Imagem(const PoliticaSuporteRemoto& p);
  void Query(const PoliticaSuporteRemoto& p);
  MemTable Ler(const PoliticaSuporteRemoto& p);
  void Responder(const std::string& texto);
};

}  // namespace vyn
