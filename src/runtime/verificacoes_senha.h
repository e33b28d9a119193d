#pragma once
// The handlers that hash a password (a login checked against its stored hash,
// a new password hashed) run on a small pool of their own: each hash costs a
// fifth of a second of CPU by design, so a flood of logins can hold no more
// than this pool, never the handler slots every other message needs.
#include <cstddef>

namespace vyn {

class HandlerPool;

inline constexpr size_t kMaxVerificacoesSenhaPadrao = 2;

// The server's pool of password checks ([Servidor] MaxVerificacoesSenha).
HandlerPool& PoolVerificacoesSenha();

}  // namespace vyn
