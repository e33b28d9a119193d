#pragma once
// Handler of "supervisor.maquina": what a supervisor's terminal asks about
// one machine. Replies go to the requester as Acao + ".result" with the
// request's Parametro1 to Parametro3 and a result text ("OK", or the text of
// what stopped the action), except where said.
//
//   "tarefa.travar", "tarefa.liberar", "tarefa.posicao": pin, release or
//       move the task of the dataset in Mensagem; on success the supervisor
//       list ("apontamento.maquina"/"tarefa.result", Parametro2 = the
//       action), then "OK"; a refusal alone otherwise. An empty text or
//       table gets nothing.
//   "maquina": the machines of company 1 that perform service type
//       Parametro1 (own type or alternative), empty Parametro1 to 3.
//   "maquina.travar", "maquina.destravar": lock or unlock process
//       Parametro1 on machine Parametro2.
//   "tarefa.request": the supervisor list of machine Parametro1 (-1 when it
//       is no number), nothing else.
//   "finalizar.processo": finishes every process of the report in Mensagem;
//       "OK" when all were finished, else the failures' texts one a line
//       ("False" for a report without processes).
//   "reabrir.processo": reopens process Parametro3.
//   "processos.finalizados": the machine's 20 newest finished processes.
//   "sobe.processo", "desce.processo": the processes' new sequence numbers,
//       all or none.
// Finishing and reopening also send "ddo.recalcular" to the company's
// processing server. Another Tipo or Acao does nothing. Bad input in
// "maquina" and "processos.finalizados" and database errors outside the
// answered actions end the request in the handler's error file.
#include <string>

#include "runtime/db_threads.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemMaquinaSupervisor : public ThreadMensagemBase {
 public:
  // `threadDdo`: the scheduling thread to wake instead of messaging the
  // processing server; the dispatcher gives none.
  explicit ThreadMensagemMaquinaSupervisor(const HandlerContext& context, DBThreadDdo* threadDdo = nullptr);
  std::string ClassName() const override { return "TThreadMensagemMaquinaSupervisor"; }

  // The searches' SQL, for the tests of each engine's text.
  static std::string SqlMaquinas(const data::SqlDialect& d);
  static std::string SqlProcessosFinalizados(const data::SqlDialect& d);

 protected:
  void JobExecute() override;

 private:
  void Travar();
  void Liberar();
  void Posicao();
  void Maquina();
  void MaquinaTravar();
  void MaquinaDestravar();
  void TarefaRequest();
  void FinalizarProcesso();
  void ReabrirProcesso();
  void ProcessosFinalizados();
  void MoverProcessos();

  // Runs a task action on the request's first dataset row, given the row's
  // machine code; answers as the three task actions do.
  template <class Acao>
  void AcaoTarefa(Acao acao);
  // The supervisor list of the machine, then the result text, in this order.
  void ResponderComLista(int maquina, const std::string& resultado);
  // Acao + ".result" with the request's parameters and `resultado`.
  void ResponderResultado(const std::string& resultado);
  void SolicitarRecalculo();
  std::string ReabrirNaBase();
  std::string GravarSequencias();

  DBThreadDdo* FThreadDDo;
  std::string FChaveEmpresa;
};

}  // namespace vyn
