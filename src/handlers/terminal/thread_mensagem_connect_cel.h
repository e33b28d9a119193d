#pragma once
// Handler of "connectcel": the mobile terminal's one search field, the
// machines an employee worked on lately and a machine list. Machines are
// offered only when of company 1, active and closing all their reports.
// The search mode (P3) is by code when empty or "fmCodigo", else by name
// (P1 + "%").
//
//   "pesquisa"           P1 the text, P2 "MAQ" (a machine, by the mode),
//                        "PP" (a process) or other (a machine by code, else
//                        a process): "pesquisa.result" with P1, P2 "MAQ" or
//                        "PP" and the machine or the open process found.
//   "ultimas.maquinas"   P1 an employee: up to 10 machines with reports of
//                        the last 30 days.
//   "pesquisa.maquinas"  P1 the text, P3 the mode: up to 10 machines.
//
// Every answer is Acao + ".result" with a dataset text. Other actions do
// nothing; an employee code that is no integer ends the job with a line in
// the error file.
#include <string>

#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemConnectCel : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemConnectCel(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemConnectCel"; }

 protected:
  void JobExecute() override;

 private:
  void Pesquisa();
  void UltimasMaquinas();
  void ListarMaquinas();

  // Answers when `sempre` or a machine was found; whether it answered.
  bool PesquisarMaquina(bool sempre, const std::string& modo);
  void PesquisarProcesso();
  void ResponderTabela(const std::string& p1, const std::string& p2, const std::string& p3, const MemTable& t);
};

}  // namespace vyn
