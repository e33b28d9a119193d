#pragma once
// Handler of "followup": the order follow-up screen that a client or an
// order owner opens with a follow-up key. It only reads.
//
//   "listaservico": the open orders that key Parametro1 opens: a client's
//       key (the first client of company 1 that has it) its orders below
//       100 % by due date, else the orders that carry the key, by code;
//   "listaos": the sub-orders of order Parametro2 (default 0) not hidden;
//   "listapp": the processes of sub-order Parametro3 of order Parametro2
//       (both default -1) with a status: 2 not finished, else 0 without and
//       1 with a first report.
// Each answers Acao + ".result" to the requester repeating Parametro1..3,
// with the table's plain JSON text (no structure), empty without rows.
// Another Tipo or Acao gets no answer; a database error ends the request in
// the handler's error file without an answer.
#include <string>

#include "handlers/monitoring/thread_mensagem_supervisor_lista.h"

namespace vyn {

class ThreadMensagemFollowUp : public ThreadMensagemLista {
 public:
  explicit ThreadMensagemFollowUp(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemFollowUp"; }

  // The orders of the client :COD_CLIENTE, and those of the key :CHAVE_FOLLOWUP.
  static std::string SqlOrdensDoCliente(const data::SqlDialect& d);
  static std::string SqlOrdensDaChave(const data::SqlDialect& d);

 protected:
  void JobExecute() override;

 private:
  void ListaServico();
  void ListaOS();
  void ListaPP();

  void ResponderJson(const MemTable& tabela);
};

}  // namespace vyn
