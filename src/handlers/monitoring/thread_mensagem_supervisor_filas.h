#pragma once
// Handler of "supervisor.operacao": the supervisor screens that watch the
// production queues.
//
//   "naoiniciada": at most 20 open sub-orders without a report since
//       1 January 2000;
//   "filas": one row per service type of company 1 with machines, its queue
//       and bottleneck status (CAMPO_04: 0 normal, 1 idleness forecast,
//       2 bottleneck, 3 bottleneck former);
//   "filas.recurso": at most 100 active machines with their queue figures,
//       Parametro1..3 repeated in the answer;
//   "operacao.execucao", "operacao.programado": the tasks of service type
//       Parametro2 (-1 when no integer) in execution, and the next
//       max(30, 3 x active machines of the type) scheduled;
//   "inicio.atrasado", "termino.atrasado": at most 20 urgent unfinished
//       operations not started, and started.
// Each answers Acao + ".result" to the requester with the dataset text and
// empty parameters. Another Tipo or Acao gets no answer; a database error
// ends the request in the handler's error file without an answer.
#include <string>

#include "handlers/monitoring/thread_mensagem_supervisor_lista.h"

namespace vyn {

class ThreadMensagemServicoSupervisorFilas : public ThreadMensagemLista {
 public:
  explicit ThreadMensagemServicoSupervisorFilas(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemServicoSupervisorFilas"; }

  // The lists' SQL, for the tests of each engine's text.
  static std::string SqlNaoIniciada(const data::SqlDialect& d);
  static std::string SqlFilas(const data::SqlDialect& d);
  static std::string SqlFilasRecurso(const data::SqlDialect& d);
  static std::string SqlOperacaoExecucao(const data::SqlDialect& d);
  static std::string SqlOperacaoProgramado(const data::SqlDialect& d, int linhas);
  static std::string SqlAtrasadas(const data::SqlDialect& d, bool termino);

 protected:
  void JobExecute() override;

 private:
  void NaoIniciada();
  void Filas();
  void FilasRecurso();
  void OperacaoExecucao();
  void OperacaoProgramado();
  void InicioAtrasado();
  void TerminoAtrasado();
};

}  // namespace vyn
