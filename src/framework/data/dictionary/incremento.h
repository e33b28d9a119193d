#pragma once
// Counters of TGENERAT (COD_EMPRESA, TABELA, VALOR), shared by every client
// of the database: each reservation moves a counter on atomically, so no
// two threads, servers or programs of the suite get the same number.
#include <cstdint>
#include <optional>
#include <string>

#include "framework/data/connection/connection.h"

namespace vyn::data {

struct ChaveContador {
  // Without a company the key's row of any company counts (a missing one
  // is added for company 1).
  std::optional<int> empresa;
  std::string tabela;
  // The key matched in any letter case (the business routines' counters).
  bool ignoraCaixa = false;
};

// The statements of a reservation for the database kind.
struct TextosContador {
  std::string sobe;   // moves VALOR on by :PASSO and reads it back
  std::string trava;  // holds other writers of TGENERAT off
  std::string insere; // the missing row, VALOR :PASSO
};
TextosContador TextosReserva(const SqlDialect& dialect, const ChaveContador& chave);

// Moves the counter on by `passo` and returns its new value, written to
// TGENERAT at once. A missing row is added while other writers are held
// off, or, without `criaSeFaltar`, nothing is written and the result is
// empty. Inside a transaction of the caller the reservation runs on a
// connection of its own (a rollback never hands the numbers out again).
// A deadlock victim tries again a few times; database errors reach the
// caller.
std::optional<int64_t> ReservaNumeros(Connection& connection, const ChaveContador& chave, int64_t passo = 1,
                                      bool criaSeFaltar = true);

// VALOR := the greater of VALOR and `minimo` (counters never move back); a
// missing row is added with `minimo`, written to TGENERAT at once: inside
// a transaction of the caller on a connection of its own.
void ElevaContador(Connection& connection, int empresa, const std::string& tabela, int64_t minimo);

// Gives `numero` back: VALOR becomes numero - 1 only while it is still
// `numero`. True when it did. Runs on the connection as it stands (the
// caller's send).
bool DevolveNumero(Connection& connection, int empresa, const std::string& tabela, int64_t numero);

}  // namespace vyn::data
