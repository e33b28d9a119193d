#pragma once
// Handler of "preset": the preset station prepares tools before an
// operation reaches its machine.
//
//   "lista"     the active service types that are neither stop reasons nor
//               outsourced: "lista.result".
//   "tarefas"   P1 service types separated by ";" (a part that is no integer
//               counts as 0), P2 the preset-done filter (0 when no integer):
//               "tarefas.result" with the operations first in line at their
//               machines; an empty P1 gives an empty list. More than 2,000
//               types are refused with a line in the error file, no answer.
//   "concluir"  P1 a process code: its preset is done; "concluir.result"
//               echoing P1..P3 with the number of rows updated.
//
// Other actions do nothing.
#include <string>

#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemPreSet : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemPreSet(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemPreSet"; }

  static constexpr size_t kMaximoTipos = 2000;

 protected:
  void JobExecute() override;

 private:
  void Lista();
  void Tarefas();
  void Concluir();
  void ResponderResultado(const std::string& p1, const std::string& p2, const std::string& p3,
                          const std::string& mensagem);
};

}  // namespace vyn
