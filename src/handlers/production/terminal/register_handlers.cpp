#include "handlers/production/terminal/register_handlers.h"

#include <memory>

#include "handlers/production/terminal/thread_mensagem_connect.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn::terminal {

// One line per message type, sorted by type.
void RegisterHandlers(HandlerRegistry& registry) {
  registry.Register("apontamento.funcionario",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemConnect>(c); });
}

}  // namespace vyn::terminal
