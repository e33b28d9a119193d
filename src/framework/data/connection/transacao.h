#pragma once
// One block's transaction: begun when the guard is made, kept by Commit,
// undone by every other way out of the block (an error or an early return).
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/register_log.h"
#include "framework/data/connection/connection_params.h"

namespace vyn::data {

class Connection;

class Transacao {
 public:
  enum class Modo {
    kPropria,            // always begins one; the connection refuses a second
    kJuntaSeAberta,      // inside the caller's transaction the caller ends it
    kSavepointSeAberta,  // inside the caller's, a savepoint: a failure undoes
                         // only the block's work and the caller's goes on
    kSoSavepoint,        // the same inside the caller's; with none open,
                         // nothing: each statement stands as it runs
  };
  enum class Inicio {
    kDireto,
    // A plain read before anything else when the transaction is the
    // guard's: the ODBC driver begins the transaction with the first
    // statement and, when that one is a savepoint, drops the savepoint with
    // the transaction at the first error.
    kComLeitura,
  };

  // A rollback that fails at the end is logged as `avisoFalha` followed by
  // the error, or ignored when `avisoFalha` is empty: the error already on
  // its way out is the one to report. An undo to the savepoint that fails
  // marks the caller's transaction lost (Connection::TransacaoPerdida) and
  // is logged, with `avisoFalha` or a text of its own: every enclosing
  // guard's Commit then throws. The text must outlive the guard.
  explicit Transacao(Connection& conexao, std::string_view avisoFalha = {}, LogColor cor = LogColor::clRed);
  Transacao(Connection& conexao, Modo modo, std::string_view avisoFalha = {}, LogColor cor = LogColor::clRed);
  Transacao(Connection& conexao, Modo modo, Inicio inicio, std::string_view avisoFalha = {},
            LogColor cor = LogColor::clRed);
  ~Transacao();
  Transacao(const Transacao&) = delete;
  Transacao& operator=(const Transacao&) = delete;

  // A commit that fails throws, and the end of the block still rolls back.
  // Under a savepoint, the block's work is kept within the caller's. In a
  // transaction marked lost it throws (its own one rolled back), whatever
  // the guard's mode.
  void Commit();
  // Undoes the block's work now (what the end of the block would do), so
  // the caller can go on on the same connection before the block ends.
  void Desfaz();
  // The transaction is the guard's (not the caller's, nor under a savepoint).
  bool Propria() const { return propria_; }

  // For a caller that catches a block's failure and goes on: true when
  // the caller's transaction cannot go on after it (a retryable error, the
  // connection lost, the transaction gone, or marked lost), so the error
  // must reach the caller's own retry or rollback. False without a
  // transaction: each statement stood on its own.
  static bool LevaOChamador(const Connection& conexao, const std::exception& erro);

  // Runs `bloco` in a guard of `modo` and commits. When the block's
  // transaction is its own and the database says the failure may pass on
  // a second try (a deadlock victim, a serialisation failure), the work is
  // undone and the whole block runs again, up to `tentativas` times in all.
  // `entre`, when given, runs after each undo with the attempt's number and
  // its error; false gives up with that error. Inside the caller's
  // transaction nothing is repeated: the caller's work went with it.
  // Each attempt's guard begins as `inicio` says.
  template <typename F>
  static auto Repete(Connection& conexao, Modo modo, int tentativas, F&& bloco,
                     const std::function<bool(int, const DatabaseError&)>& entre = {},
                     std::string_view avisoFalha = {}) -> decltype(bloco()) {
    return Repete(conexao, modo, Inicio::kDireto, tentativas, std::forward<F>(bloco), entre, avisoFalha);
  }
  template <typename F>
  static auto Repete(Connection& conexao, Modo modo, Inicio inicio, int tentativas, F&& bloco,
                     const std::function<bool(int, const DatabaseError&)>& entre = {},
                     std::string_view avisoFalha = {}) -> decltype(bloco());

 private:
  void Termina();
  void Volta();  // rolls back (to the savepoint), throwing on failure
  void Perde(const std::exception& e);  // marks the caller's transaction lost

  Connection& conexao_;
  std::string savepointNome_;  // one name a nesting depth
  std::string_view avisoFalha_;
  LogColor cor_;
  bool propria_ = true;
  bool savepoint_ = false;
  bool terminada_ = false;
  bool confirmada_ = false;
};

template <typename F>
auto Transacao::Repete(Connection& conexao, Modo modo, Inicio inicio, int tentativas, F&& bloco,
                       const std::function<bool(int, const DatabaseError&)>& entre, std::string_view avisoFalha)
    -> decltype(bloco()) {
  for (int tentativa = 1;; ++tentativa) {
    std::exception_ptr falha;
    {
      Transacao transacao(conexao, modo, inicio, avisoFalha);
      try {
        if constexpr (std::is_void_v<decltype(bloco())>) {
          bloco();
          transacao.Commit();
          return;
        } else {
          auto resultado = bloco();
          transacao.Commit();
          return resultado;
        }
      } catch (const DatabaseError& e) {
        if (!transacao.Propria() || !e.Retryable() || tentativa >= tentativas) throw;
        falha = std::current_exception();
      }
    }  // undone before `entre`, so a pause there keeps no one waiting
    if (!entre) continue;
    try {
      std::rethrow_exception(falha);
    } catch (const DatabaseError& e) {
      if (!entre(tentativa, e)) throw;
    }
  }
}

}  // namespace vyn::data
