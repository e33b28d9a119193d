#pragma once
// Statement texts that come from outside the program (remote support), read
// with the engine's own quoting before anything reaches the database: no
// parser, only what is needed to tell one statement from several and a read
// from anything else.
//
// Quoting as each engine reads it: '...' with '' inside (PostgreSQL's E'...'
// also with backslash escapes; plain strings are read as standard strings,
// which the caller must make sure of), "..." names with "" inside, [...]
// names with ]] inside on SQL Server, $tag$...$tag$ on PostgreSQL, -- to the
// end of the line and /* */ comments, nested on both engines.
#include <string>
#include <string_view>
#include <vector>

#include "framework/data/connection/sql_dialect.h"

namespace vyn::data {

struct SqlText {
  // Why the text is not one statement, in words; empty when it is one.
  std::string refusal;
  // The words outside quotes and comments, in lower case, in order.
  std::vector<std::string> words;
  // The word the statement opens with, after blanks, comments and opening
  // parentheses (lower case); empty when it opens with anything else.
  std::string first;
};

SqlText ReadSqlText(std::string_view sql, DriverKind kind);

// Empty when `sql` is one statement; else why not, in words.
std::string RefusalOfStatement(std::string_view sql, DriverKind kind);

// Empty when `sql` is one statement that only reads (it opens with select,
// with, values or table; on SQL Server, which needs no ";" between
// statements, no word that opens or ends another statement, writes or
// reaches outside the database stands anywhere in it); else why not.
std::string RefusalOfRead(std::string_view sql, DriverKind kind);

}  // namespace vyn::data
