/*
 * Gives the registry one factory per message type; a handler object is built from its
 * HandlerContext when a factory is called, not while registering. The lambdas capture nothing, so
 * they carry no state from one message to the next. The text entered here has to equal the one the
 * handler tests for itself: the handlers of "alerta" and "apontamento" compare FMensagem.Tipo with
 * their own constant and return without an answer when it differs.
 */
#include "handlers/terminal/register_handlers.h"

#include <memory>

#include "handlers/terminal/thread_mensagem_alert.h"
#include "handlers/terminal/thread_mensagem_apontamento.h"
#include "handlers/terminal/thread_mensagem_apontamento_lote.h"
#include "handlers/terminal/thread_mensagem_connect.h"
#include "handlers/terminal/thread_mensagem_connect_cel.h"
#include "handlers/terminal/thread_mensagem_fatos_relevantes.h"
#include "handlers/terminal/thread_mensagem_preset.h"
#include "handlers/terminal/thread_mensagem_servico.h"
#include "runtime/thread_mensagem_base.h"

namespace vyn::terminal {

// One line per message type, sorted by type.
void RegisterHandlers(HandlerRegistry& registry) {
  registry.Register("alerta", [](const HandlerContext& c) { return std::make_unique<ThreadMensagemAlert>(c); });
  registry.Register("apontamento",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemApontamento>(c); });
  // Employee messages go to the connect handler: the type text alone decides the route, whatever
  // the class is called.
  registry.Register("apontamento.funcionario",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemConnect>(c); });
  registry.Register("apontamento.lote",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemApontamentoLote>(c); });
  registry.Register("apontamento.servico",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemServico>(c); });
  registry.Register("connectcel",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemConnectCel>(c); });
  registry.Register("fatos.relevantes",
                    [](const HandlerContext& c) { return std::make_unique<ThreadMensagemFatosRelevantes>(c); });
  registry.Register("preset", [](const HandlerContext& c) { return std::make_unique<ThreadMensagemPreSet>(c); });
}

}  // namespace vyn::terminal
