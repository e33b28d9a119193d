#pragma once
// Handler of "apontamento.servico": from the machine, an operator terminal
// reads a sub-order's materials, outsourced services and processes, and
// adds a process. Mensagem carries the sub-order key "|company|order|sub|"
// unless said otherwise.
//
//   "material.request"         "material.result" with the materials, then
//                              "rastreio.result" with their tracking; "False"
//                              without materials; "Erro" and the message on
//                              a failure. Mensagem echoes the key.
//   "servicoterceiro.request"  "servicoterceiro.result": P1 the services, P2
//                              their send and return events; or "False".
//   "procprod.incluir"         Mensagem the new process (dataset text):
//                              "procprod.incluir.result" with P3 the sequence
//                              and the new code in Mensagem, or "ERRO:" and
//                              the message; after the commit the planning
//                              side gets the request (key +
//                              "_ProcessamentoServer") with the new code.
//   "procprod.request",        "procprod.result": the sub-order's processes
//   "procprod.supervisor"      with the operator's or the supervisor's lines.
//
// Other actions do nothing. Failures of the two list actions end the job
// with a line in the handler's error file and no answer.
#include <string>

#include "core/dataset/mem_table.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemServico : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemServico(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemServico"; }

 protected:
  void JobExecute() override;

 private:
  void Material();
  void ServicoTerceiro();
  void IncluirProcesso();
  void ListarProcessos();

  void ResponderChave(const std::string& acao, const std::string& p1, const std::string& p2);
  // An answer with the key for a send of several in order.
  ProtMsg RespostaChave(const std::string& acao, const std::string& p1) const;
  void LinhasSupervisor(MemTable& t, size_t r);
  void LinhasOperador(MemTable& t, size_t r, bool subOrdemEmExecucao);
  std::string LinhaExecucao(const MemTable& t, size_t r);
  // The text as stored: the rich-text conversion needs a window control,
  // which a service never has.
  static std::string TextoSemFormatacao(const std::string& texto) { return texto; }

  std::string FChaveEmpresa;
};

}  // namespace vyn
