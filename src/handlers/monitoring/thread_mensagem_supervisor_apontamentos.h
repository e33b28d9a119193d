#pragma once
// Handler of "supervisor.apontamentos": what a machine did in the recent
// past, from its production-hour records (TCTRL_PH).
//
//   "12horas", "24horas", "48horas", "168horas": the records of machine
//       Parametro1 that ended since the database's own clock minus 0.5, 1,
//       2 or 7 days, with display lines (order, process, times, kind);
//   "apont.estatisticas": the minutes of machine Parametro1 in company 1
//       per kind (0 work, 1 setup, 2 other stop) in period Parametro2.
// Each answers Acao + ".result" to the requester repeating Parametro1..3
// with the dataset text. A machine code that is no integer, or matches
// nothing, gives an empty table, still sent. An unknown period writes
// "Período inválido: " + Parametro2 to the error file and sends nothing;
// so does a database error. Another Tipo or Acao gets no answer.
#include <optional>
#include <string>

#include "handlers/monitoring/thread_mensagem_supervisor_lista.h"

namespace vyn {

class ThreadMensagemSupervisorEstatistica : public ThreadMensagemLista {
 public:
  explicit ThreadMensagemSupervisorEstatistica(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemSupervisorEstatistica"; }

  // The condition that a record ended in the named period; none for a
  // name that is no period.
  static std::optional<std::string> CondicaoPeriodo(const data::SqlDialect& d, const std::string& periodo);
  static std::string SqlRegistros(const data::SqlDialect& d, const std::string& condicao);
  static std::string SqlMinutos(const data::SqlDialect& d, const std::string& condicao);

 protected:
  void JobExecute() override;

 private:
  void Registros();
  void Minutos();
};

}  // namespace vyn
