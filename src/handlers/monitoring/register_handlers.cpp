/*
 * Fills the dispatcher's registry, which ties each message type to a small factory. No handler is
 * built here: a factory builds one when it is called with a HandlerContext, and the unique_ptr
 * hands ownership to its caller. The lambdas capture nothing, so they hold no state between
 * messages and do not depend on the registry's lifetime.
 */
#include "handlers/monitoring/register_handlers.h"

#include <memory>

#include "handlers/monitoring/thread_mensagem_connect_monitor.h"
#include "handlers/monitoring/thread_mensagem_followup.h"
#include "handlers/monitoring/thread_mensagem_indicadores.h"
#include "handlers/monitoring/thread_mensagem_maquina.h"
#include "handlers/monitoring/thread_mensagem_maquina_supervisor.h"
#include "handlers/monitoring/thread_mensagem_oee.h"
#include "handlers/monitoring/thread_mensagem_pool.h"
#include "handlers/monitoring/thread_mensagem_supervisor_apontamentos.h"
#include "handlers/monitoring/thread_mensagem_supervisor_carga.h"
#include "handlers/monitoring/thread_mensagem_supervisor_filas.h"
#include "handlers/monitoring/thread_mensagem_supervisor_servicos.h"
#include "handlers/monitoring/thread_mensagem_vision.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn::monitoring {

// One line per message type, sorted by type.
void RegisterHandlers(HandlerRegistry& registry) {
  registry.Register("apontamento.maquina",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemMaquina>(c); });
  // The text must equal the type the handler itself compares in JobExecute; if the two differ, the
  // handler is built but returns without doing anything. The same holds for "followup" below.
  registry.Register("apontamento.monitor",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemConnectMonitor>(c); });
  registry.Register("followup", [](const HandlerContext& c) { return std::make_unique<ThreadMensagemFollowUp>(c); });
  registry.Register("indicadores",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemIndicadores>(c); });
  registry.Register("oee", [](const HandlerContext& c) { return std::make_unique<ThreadMensagemOEE>(c); });
  // Served by the same class as "vision" at the end of the list, so a change to
  // ThreadMensagemVision affects both types.
  registry.Register("plantafabrica",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemVision>(c); });
  registry.Register("pool", [](const HandlerContext& c) { return std::make_unique<ThreadMensagemPool>(c); });
  // The class is named Estatistica although the type and its header say apontamentos.
  registry.Register("supervisor.apontamentos", [](const HandlerContext& c) {
    return std::make_unique<ThreadMensagemSupervisorEstatistica>(c);
  });
  registry.Register("supervisor.carga",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemSupervisorCarga>(c); });
  registry.Register("supervisor.maquina",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemMaquinaSupervisor>(c); });
  // This type takes the class ending in Filas and "supervisor.servicos" the one without it; the
  // two names are easily swapped.
  registry.Register("supervisor.operacao",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemServicoSupervisorFilas>(c); });
  registry.Register("supervisor.servicos",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemServicoSupervisor>(c); });
  registry.Register("vision", [](const HandlerContext& c) { return std::make_unique<ThreadMensagemVision>(c); });
}

}  // namespace vyn::monitoring
