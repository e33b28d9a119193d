#pragma once
// The shared business routines that read the database: record numbers from
// the generator table and the description of a material format.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "framework/data/connection/connection.h"

namespace vyn::UBLFuncoes {

// Record numbers come from TGENERAT in blocks of 501: one visit reserves
// the next block in the database (atomically, so no two threads or servers
// get the same number) and the next 500 calls are served from memory. The
// memory is kept per database and table name. A table unknown to TGENERAT
// starts at 1. When `connection` is inside a transaction the block is
// reserved on a connection of its own, so that a rollback of the caller's
// work cannot hand the same numbers out again. Database errors reach the
// caller.
int64_t IncrementoTabela(data::Connection& connection, std::string_view table);

// Moves the counter of `table` in TGENERAT on by `step` and returns its new
// value, atomically: no two threads or servers see the same value. With
// `company` only that company's row counts, and a missing row is added for
// it; without, the table's row of any company (added for company 1). A
// missing row starts at `step`. Inside a transaction of the caller the
// numbers are reserved on a connection of their own. Database errors reach
// the caller.
int64_t ReservarNumeros(data::Connection& connection, std::string_view table, int64_t step,
                        std::optional<int> company = std::nullopt);

// Forgets every reserved block (tests; a server never needs it).
void EsquecerIncrementos();

// Forgets the block reserved for `table` of this connection's database, so
// the next number is reserved anew from TGENERAT (after its row was moved).
void EsquecerIncremento(const data::Connection& connection, std::string_view table);

// "<descricao> - <d1> <caption 1>  x  <d2> <caption 2> ..." of the format
// (dimensions whose caption is empty or NULL left out), preceded by
// "<quantity> PÇ(S) de " when the quantity is above 0 (formatted with
// `numberFormat`), all in upper case. Empty without a connection, and the
// description part is empty when the format is not found.
std::string DescricaoFormatoME(int64_t company, int64_t formatCode, std::string_view numberFormat, double d1,
                               double d2, double d3, double d4, double d5, double quantity,
                               data::Connection* connection);

}  // namespace vyn::UBLFuncoes
