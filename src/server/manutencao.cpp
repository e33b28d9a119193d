/*
 * Each pass closes expired connections first, then counts running handlers, and releases memory
 * only once a noted burst has left none running.
 */
#include "server/manutencao.h"

#include "core/memory_release.h"
#include "framework/data/connection/connection_pool.h"
#include "runtime/handler_pool.h"

namespace vyn {

Manutencao::Manutencao()
    : acoes_{[] { return HandlerPool::Instance().Running(); },
             [] { return data::ConnectionManager::Instance().CloseExpired(); }, ReleaseFreeMemory} {}

void Manutencao::Ciclo() {
  const size_t fechadas = acoes_.fecharExpiradas();
  const size_t rodando = acoes_.handlersRodando();
  // Closing idle connections counts as work too, so a single pass can set the flag and release.
  if (rodando > 0 || fechadas > 0) apos_ = true;
  if (apos_ && rodando == 0) {
    acoes_.liberarMemoria();
    apos_ = false;
  }
}

}  // namespace vyn
