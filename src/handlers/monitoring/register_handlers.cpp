#include "handlers/monitoring/register_handlers.h"

#include <memory>

#include "handlers/monitoring/thread_mensagem_connect_monitor.h"
#include "handlers/monitoring/thread_mensagem_maquina.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn::monitoring {

// One line per message type, sorted by type.
void RegisterHandlers(HandlerRegistry& registry) {
  registry.Register("apontamento.maquina",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemMaquina>(c); });
  registry.Register("apontamento.monitor",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemConnectMonitor>(c); });
}

}  // namespace vyn::monitoring
