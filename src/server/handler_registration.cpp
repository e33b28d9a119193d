#include "server/handler_registration.h"

#include "handlers/monitoring/register_handlers.h"
#include "handlers/production/terminal/register_handlers.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn {

void RegisterAllHandlers(HandlerRegistry& registry) {
  monitoring::RegisterHandlers(registry);
  terminal::RegisterHandlers(registry);
}

}  // namespace vyn
