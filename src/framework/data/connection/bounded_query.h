#pragma once
// Statements whose text comes from outside the program (remote support):
// their time on the server and the size of their result are bounded, and so
// is the memory they take on the way.
#include <cstdint>
#include <string_view>

#include "core/dataset/mem_table.h"
#include "framework/data/connection/connection.h"

namespace vyn::data {

// The whole result of `sql` within `limits`. Throws LimitExceeded past them
// (the time bound included) and DatabaseError when the statement fails. Runs
// in the caller's transaction, which must be open: on PostgreSQL the rows
// come through a cursor, a batch at a time, because its driver would
// otherwise hold the whole result before handing over the first row.
MemTable QueryBounded(Connection& con, std::string_view sql, const StatementLimits& limits);

// A statement within the time bound; the rows it affected. Outside a
// transaction it is committed, as any statement.
int64_t ExecuteBounded(Connection& con, std::string_view sql, int timeoutSeconds);

}  // namespace vyn::data
