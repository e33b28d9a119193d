// The dispatcher's list of message types and the handlers registered at
// start-up name the same types: a type listed without a handler would be
// dropped in silence, a handler without a listed type never runs.
#include "server/handler_registration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/thread_mensagem_base.h"
#include "server/thread_mensageria.h"

namespace vyn {
namespace {

TEST(HandlerRegistration, EveryDispatchedTypeHasAHandlerAndEveryHandlerADispatchedType) {
  HandlerRegistry registry;
  RegisterAllHandlers(registry);
  std::vector<std::string> despachados = ThreadMensageria::TiposDespachados();
  std::sort(despachados.begin(), despachados.end());
  despachados.erase(std::unique(despachados.begin(), despachados.end()), despachados.end());
  EXPECT_GT(despachados.size(), 20u);
  EXPECT_EQ(registry.Tipos(), despachados);
}

}  // namespace
}  // namespace vyn
