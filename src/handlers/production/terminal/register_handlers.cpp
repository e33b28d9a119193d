/*
 * Ties each message type of the production terminal to a factory that builds a fresh handler from
 * the context of the request, so handlers share no object state between messages.
 */
#include "handlers/production/terminal/register_handlers.h"

#include <memory>

#include "handlers/production/terminal/thread_mensagem_apontamento.h"
#include "handlers/production/terminal/thread_mensagem_connect.h"
#include "handlers/production/terminal/thread_mensagem_fatos_relevantes.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn::terminal {

// One line per message type, sorted by type.
void RegisterHandlers(HandlerRegistry& registry) {
  registry.Register("apontamento",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemApontamento>(c); });
  // The class name does not follow the type here: messages about "apontamento.funcionario" go to
  // ThreadMensagemConnect.
  registry.Register("apontamento.funcionario",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemConnect>(c); });
  registry.Register("fatos.relevantes",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemFatosRelevantes>(c); });
}

}  // namespace vyn::terminal
