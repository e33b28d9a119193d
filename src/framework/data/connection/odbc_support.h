#pragma once
// The few ODBC pieces the layer shares: the one environment of the process,
// diagnostics turned into errors, and UTF-8 <-> UTF-16 for the wide calls.
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

#include "framework/data/connection/connection_params.h"

namespace vyn::data::odbc {

// ODBC 3, created on first use, kept for the life of the process.
SQLHENV Environment();

// The diagnostics of a handle as one text (records joined by "; "), with the
// first record's SQLSTATE and native code.
DatabaseError ErrorFrom(SQLSMALLINT handleType, SQLHANDLE handle, std::string_view what);

// Throws ErrorFrom(...) unless rc succeeded.
inline void Check(SQLRETURN rc, SQLSMALLINT handleType, SQLHANDLE handle, std::string_view what) {
  if (!SQL_SUCCEEDED(rc)) throw ErrorFrom(handleType, handle, what);
}

std::u16string ToUtf16(std::string_view utf8);
std::string FromUtf16(const char16_t* text, size_t units);

}  // namespace vyn::data::odbc
