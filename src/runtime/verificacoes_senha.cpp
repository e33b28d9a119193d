#include "runtime/verificacoes_senha.h"

#include "runtime/handler_pool.h"

namespace vyn {

HandlerPool& PoolVerificacoesSenha() {
  static HandlerPool* pool = new HandlerPool(kMaxVerificacoesSenhaPadrao);  // workers may outlive static destruction
  return *pool;
}

}  // namespace vyn
