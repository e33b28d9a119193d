#pragma once
// Handler of "oee": the OEE figures of one machine for the current week and
// day.
//
//   "info"   P1 the machine (0 when it is no integer): "info.result" with
//       P1 passed back, P2 the week as "ww/yyyy" (ISO week and its year),
//       P3 today as "dd/mm/yyyy" and Mensagem the machine's "SEM" and "DIA"
//       rows of TOEE (company 1), possibly none.
// Another Tipo or Acao does nothing; a database error ends the request in
// the handler's error file.
#include <string>

#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemOEE : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemOEE(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemOEE"; }

 protected:
  void JobExecute() override;

 private:
  void Info();
};

}  // namespace vyn
