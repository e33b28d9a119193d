/*
 * Turns a "suporte" request into one text reply: JobExecute chooses the text by Acao, and the
 * local Responder takes the address and the echoed parameters from FMensagem. A message of another
 * Tipo leaves before FBlocoErro is touched.
 */
#include "server/thread_mensagem_suporte.h"

#include "runtime/controle.h"

namespace vyn {

ThreadMensagemServerJUV::ThreadMensagemServerJUV(const HandlerContext& context)
    : ThreadMensagemBase(nullptr, context.conDefName, context.client, context.message),
      FVersaoServer(context.versao),
      FControle(context.controle) {}

void ThreadMensagemServerJUV::JobExecute() {
  if (FMensagem.Tipo != "suporte") return;
  FBlocoErro = "1";
  if (FMensagem.Acao == "versao") Responder(FVersaoServer.ToString());
  else if (FMensagem.Acao == "JUV_TIPO") Responder("JUV5");
}

void ThreadMensagemServerJUV::Responder(const std::string& texto) {
  // Qualified because this class's Responder hides the base's by name.
  ThreadMensagemBase::Responder(FMensagem.IDOrigem, FMensagem.Tipo, FMensagem.Acao + ".result", FMensagem.Parametro1,
                                FMensagem.Parametro2, FMensagem.Parametro3, texto);
}

}  // namespace vyn
