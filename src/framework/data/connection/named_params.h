#pragma once
// Named parameters (":NAME") in statement text, turned into the ODBC markers
// ("?") the drivers take. Quoted text, quoted names, comments and
// PostgreSQL's "::" casts are left as they are.
#include <string>
#include <string_view>
#include <vector>

namespace vyn::data {

struct ParsedStatement {
  std::string text;                // the statement with "?" in place of each name
  std::vector<std::string> names;  // one per marker, in order; a name may repeat
};

ParsedStatement ParseNamedParams(std::string_view sql);

}  // namespace vyn::data
