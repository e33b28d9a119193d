#pragma once
// Client indexes of a dataset: an ordered list of fields, some of them
// descending, over the rows a dataset shows. Rows of equal keys keep the
// order they have in the table, so an index is stable.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/mem_table.h"

namespace vyn {

struct IndexDef {
  std::string name;
  std::vector<std::string> fields;      // in key order
  std::vector<std::string> descFields;  // those of `fields` sorted descending
  bool caseInsensitive = false;         // text keys compared ignoring letter case

  // "A;B;C" (blanks around names ignored) as ascending fields.
  static IndexDef FromFieldNames(std::string name, std::string_view fieldNames);
};

// Order of two cells of one column: NULL before any value; numbers by
// value whatever their kind; text by bytes (or ignoring ASCII letter case);
// -1, 0 or 1.
int CompareValues(const Value& a, const Value& b, bool caseInsensitive = false);

// An index resolved against a table's columns.
class IndexKey {
 public:
  IndexKey() = default;
  // Throws std::invalid_argument naming a field the table lacks.
  IndexKey(const IndexDef& def, const MemTable& table);

  bool Empty() const { return columns_.empty(); }
  size_t Size() const { return columns_.size(); }
  size_t Column(size_t part) const { return columns_[part]; }
  bool Descending(size_t part) const { return descending_[part]; }
  bool CaseInsensitive() const { return caseInsensitive_; }
  // Key order of two rows (-1, 0, 1) over the first `parts` key fields.
  int Compare(const MemTable::Row& a, const MemTable::Row& b, size_t parts) const;
  int Compare(const MemTable::Row& a, const MemTable::Row& b) const { return Compare(a, b, Size()); }
  // The same over the key fields from `first` on.
  int CompareFrom(const MemTable::Row& a, const MemTable::Row& b, size_t first) const;
  // A row against key values given for the first values.size() fields.
  int CompareKey(const MemTable::Row& row, const std::vector<Value>& key) const;

 private:
  std::vector<size_t> columns_;
  std::vector<bool> descending_;
  bool caseInsensitive_ = false;
};

}  // namespace vyn
