#pragma once
// Handler of "suporte": what the suite's support tools ask the server.
//
//   "versao": the support version, the dispatcher's record (1.0.0.0);
//   "JUV_TIPO": the business system it belongs to, "JUV5".
// Each answers Acao + ".result" to the requester with a new message ID,
// repeating Parametro1..3. Another Tipo or Acao gets no answer.
#include <memory>
#include <string>

#include "core/versao.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

class ThreadMensagemServerJUV : public ThreadMensagemBase {
 public:
  explicit ThreadMensagemServerJUV(const HandlerContext& context);
  std::string ClassName() const override { return "TThreadMensagemServerJUV"; }

 protected:
  void JobExecute() override;

 private:
  void Responder(const std::string& texto);

  Versao FVersaoServer;
  std::shared_ptr<ControleConnect> FControle;  // the plant's sessions; not used here
};

}  // namespace vyn
