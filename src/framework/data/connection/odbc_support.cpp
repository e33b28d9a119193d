/*
 * Supports the wide ODBC calls with a shared environment, error building and text conversion.
 * After a failed call, ErrorFrom walks the handle's diagnostic records and passes each through
 * FromUtf16 into one exception. ToUtf16 does the opposite conversion, for text on its way to the
 * driver.
 */
#include "framework/data/connection/odbc_support.h"

#include <algorithm>
#include <bit>
#include <iterator>
#include <mutex>

#include "core/codepage.h"

namespace vyn::data::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC's SQLWCHAR is UTF-16");
// The conversions view char16_t storage as little-endian bytes, so another byte order would swap
// each unit.
static_assert(std::endian::native == std::endian::little, "UTF-16 is written little-endian");

SQLHENV Environment() {
  // Concurrent first callers wait for one initialisation; if it throws, the next call tries again.
  static SQLHENV env = [] {
    SQLHENV h = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h)))
      throw DatabaseError("ODBC: cannot create the environment");
    // ODBC requires the version before a connection handle can be allocated from this environment.
    SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
  }();
  return env;
}

// Call this before the handle is used again or freed, since either discards its diagnostics.
DatabaseError ErrorFrom(SQLSMALLINT handleType, SQLHANDLE handle, std::string_view what) {
  std::string message;
  std::string firstState;
  long firstNative = 0;
  for (SQLSMALLINT record = 1; record <= 10; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLWCHAR text[1024];
    SQLSMALLINT length = 0;
    const SQLRETURN rc = SQLGetDiagRecW(handleType, handle, record, state, &native, text,
                                        static_cast<SQLSMALLINT>(std::size(text)), &length);
    if (!SQL_SUCCEEDED(rc)) break;
    // The driver reports the full length even when it cut the text: 3000 units reported are read
    // as 1023.
    const size_t units = std::min<size_t>(static_cast<size_t>(std::max<SQLSMALLINT>(length, 0)),
                                          std::size(text) - 1);
    const std::string line = FromUtf16(reinterpret_cast<const char16_t*>(text), units);
    if (record == 1) {
      firstState = FromUtf16(reinterpret_cast<const char16_t*>(state), 5);
      firstNative = native;
    }
    if (!message.empty()) message += "; ";
    message += line;
  }
  if (message.empty()) message = "no diagnostics from the driver";
  std::string full(what);
  if (!full.empty()) full += ": ";
  full += message;
  return DatabaseError(full, firstState, firstNative);
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out(Utf16Units(utf8), u'\0');
  WriteUtf16Le(utf8, reinterpret_cast<char*>(out.data()));
  return out;
}

std::string FromUtf16(const char16_t* text, size_t units) {
  // The view counts bytes, so 5 units become 10.
  return Utf16LeToUtf8(std::string_view(reinterpret_cast<const char*>(text), units * 2));
}

}  // namespace vyn::data::odbc
