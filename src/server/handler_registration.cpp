/*
 * Fills the dispatcher's registry: the monitoring, terminal and attachments areas each add their
 * own handlers, then two more are added here directly.
 */
#include "server/handler_registration.h"

#include <memory>

#include "attachments/register_handlers.h"
#include "handlers/monitoring/register_handlers.h"
#include "handlers/terminal/register_handlers.h"
#include "runtime/thread_mensagem_base.h"
#include "server/thread_mensagem_sup_remoto.h"
#include "server/thread_mensagem_suporte.h"

namespace vyn {

void RegisterAllHandlers(HandlerRegistry& registry) {
  monitoring::RegisterHandlers(registry);
  terminal::RegisterHandlers(registry);
  attachments::RegisterHandlers(registry);
  // The server's own: support and remote support.
  registry.Register("sup.remoto", [](const HandlerContext& c) { return std::make_unique<ThreadMensagemSupRemoto>(c); });
  // Registration builds no handler; each call of the lambda makes a new one from its context,
  // owned by the caller.
  registry.Register("suporte", [](const HandlerContext& c) { return std::make_unique<ThreadMensagemServerJUV>(c); });
}

}  // namespace vyn
