#pragma once
// Handler of "supervisor.carga": the planned load of one service type week
// by week, from the current ISO week on.
//
//   "info": at most 9 weeks of TKPI_TP_SERVICO (company 1, kind 2) of
//       service type Parametro1 (-1 when no integer), in year and week
//       order, from the week of the handlers' clock on.
// The answer goes to the requester as Acao + ".result" repeating
// Parametro1..3 with the dataset text; a type without rows gives an empty
// table, still sent. Another Tipo or Acao gets no answer; a database error
// ends the request in the handler's error file without an answer.
#include <string>

#include "handlers/monitoring/thread_mensagem_supervisor_lista.h"

namespace vyn {

class ThreadMensagemSupervisorCarga : public ThreadMensagemLista {
 public:
  explicit ThreadMensagemSupervisorCarga(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemSupervisorCarga"; }

  static std::string SqlCarga(const data::SqlDialect& d);

 protected:
  void JobExecute() override;

 private:
  void Info();
};

}  // namespace vyn
