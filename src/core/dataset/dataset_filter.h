#pragma once
// A dataset's client filter: a condition over the fields of one row, in the
// usual filter syntax:
//   comparisons  = <> < > <= >=  between fields and literals
//   NAME [not] like 'pattern'    % any run of characters, _ one character
//   NAME is [not] null
//   and, or, not, parentheses
//   literals     'text' (a quote inside doubled), numbers (point decimals),
//                true, false, null
// Field names are plain names or [bracketed]; keywords ignore letter case.
// A comparison with NULL on either side is false. A text literal compared
// with a number or date field is read as that kind (dates dd/mm/yyyy
// [hh:nn[:ss]] or ISO 8601).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/dataset/mem_table.h"

namespace vyn {

// The value `value` (text, as a literal or a key is written) as the kind the
// column keeps: numbers for number columns, date-times for date columns,
// booleans for boolean columns; nullopt when the text is no such value.
// Non-text values go through AsColumnKind.
std::optional<Value> ValueForColumn(const Column& column, const Value& value);

class DataSetFilter {
 public:
  // Compiles `text` against the table's columns. Throws std::invalid_argument
  // with the reason for an unreadable text or an unknown field; blank text is
  // no filter (matches every row).
  DataSetFilter(std::string_view text, const MemTable& table, bool caseInsensitive = false);
  ~DataSetFilter();
  DataSetFilter(DataSetFilter&&) noexcept;
  DataSetFilter& operator=(DataSetFilter&&) noexcept;

  const std::string& Text() const { return text_; }
  bool Matches(const MemTable::Row& row) const;

  struct Node;

 private:
  std::string text_;
  bool caseInsensitive_ = false;
  std::unique_ptr<Node> root_;
};

// Whether `text` matches a like pattern (% and _).
bool LikeMatch(std::string_view text, std::string_view pattern, bool caseInsensitive = false);

}  // namespace vyn
