#include "attachments/register_handlers.h"

#include <memory>

#include "attachments/thread_mensagem_anexo.h"
#include "attachments/thread_mensagem_factory_anexo.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn::attachments {

// One type; a factory database's files come from the factory server.
void RegisterHandlers(HandlerRegistry& registry) {
  registry.Register("anexo", [](const HandlerContext& c) -> std::unique_ptr<ThreadMensagemBase> {
    if (c.isFactory) return std::make_unique<ThreadMensagemFactoryAnexo>(c);
    return std::make_unique<ThreadMensagemAnexo>(c);
  });
}

}  // namespace vyn::attachments
