#pragma once
// One block's transaction: begun when the guard is made, kept by Commit,
// undone by every other way out of the block (an error or an early return).
#include <string_view>

#include "core/register_log.h"

namespace vyn::data {

class Connection;

class Transacao {
 public:
  enum class Modo {
    kPropria,        // always begins one; the connection refuses a second
    kJuntaSeAberta,  // inside the caller's transaction the caller ends it
  };

  // A rollback that fails at the end is logged as `avisoFalha` followed by
  // the error, or ignored when `avisoFalha` is empty: the error already on
  // its way out is the one to report. The text must outlive the guard.
  explicit Transacao(Connection& conexao, std::string_view avisoFalha = {}, LogColor cor = LogColor::clRed);
  Transacao(Connection& conexao, Modo modo, std::string_view avisoFalha = {}, LogColor cor = LogColor::clRed);
  ~Transacao();
  Transacao(const Transacao&) = delete;
  Transacao& operator=(const Transacao&) = delete;

  // A commit that fails throws, and the end of the block still rolls back.
  void Commit();

 private:
  Connection& conexao_;
  std::string_view avisoFalha_;
  LogColor cor_;
  bool propria_ = true;
  bool confirmada_ = false;
};

}  // namespace vyn::data
