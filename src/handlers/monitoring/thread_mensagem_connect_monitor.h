#pragma once
// Handler of "apontamento.monitor": terminals and dashboards say here which
// machines they watch, so that the status and task-list pushes reach them.
// Every registration is recorded in the watch registry under this plant's
// alias (the client's Nome) and in TMONITORAMENTO of this plant's database.
//
//   "registrar"             Mensagem: dataset text with COD_FUNCIONARIO and
//                           COD_MAQUINA; P1 the watcher's code, P2 "SP" for
//                           a supervisor, P3 the device. Drops the sender's
//                           entries, registers one per row and pushes each
//                           machine's status to the sender.
//   "registrar.funcionario" P1 an employee code E, Mensagem: COD_MAQUINA
//                           rows. Drops E's entries of this plant (any
//                           device), registers the rows and pushes each
//                           machine's status to the sender.
//   "stop"                  drops the sender's entries; no answer.
//   "instrucao.lista"       P1 a process code: "instrucao.lista.result" with
//                           P1, P2 echoed and its instructions (dataset text).
//   "desenho.lista"         P1..P3 company, order, sub-order:
//                           "desenho.lista.result" with P1..P3 echoed and
//                           the sub-order's drawings (dataset text).
//   "programacao.fabrica"   the dashboard row, task lists and end mark of
//                           every machine of this plant the sender watches.
//
// Other actions do nothing. Bad input ends the request with one line in the
// handler's error file, at the step reached; what was registered before
// stays.
#include <string>

#include "core/dataset/mem_table.h"
#include "runtime/controle.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemConnectMonitor : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemConnectMonitor(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemConnectMonitor"; }

 protected:
  void JobExecute() override;

 private:
  void Registrar();
  void RegistrarLinha(const MemTable& linhas, size_t row);
  void RegistrarFuncionario();
  void RegistrarFuncionarioLinha(const MemTable& linhas, size_t row, int funcionario);
  void Stop();
  void ListaInstrucoes();
  void ListaDesenhos();
  void ProgramacaoFabrica();
  void EnviarLinhaVision(const RMonitoramentoMaquina& entrada);

  // The rows of the request's body.
  MemTable LinhasDaMensagem() const;
  // The holding of this plant's registrations: the client's Nome.
  std::string Holding() const;
  // The machine's status to the sender, after a short pause, as terminals
  // have always been served after registering.
  void EnviarStatus(int codMaquina, bool supervisor);
};

}  // namespace vyn
