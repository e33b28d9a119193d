/*
 * Defines the order of values and, built on it, the order of rows by an index. An IndexDef names
 * its fields; IndexKey resolves them to column positions once, and its comparisons then go through
 * CompareValues field by field until one differs. The result for a descending field is negated,
 * which also moves its NULLs behind the values.
 */
#include "core/dataset/dataset_index.h"

#include <algorithm>
#include <stdexcept>
#include <variant>

#include "core/regional.h"

namespace vyn {
namespace {

int Sign(double d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

bool IsNumeric(const Value& v) {
  const auto& raw = v.Raw();
  return std::holds_alternative<bool>(raw) || std::holds_alternative<int64_t>(raw) ||
         std::holds_alternative<double>(raw) || std::holds_alternative<Value::Decimal>(raw) ||
         std::holds_alternative<Value::DateTimeValue>(raw);
}

int CompareText(std::string_view a, std::string_view b, bool caseInsensitive) {
  if (caseInsensitive) {
    const std::string ua = UpperCase(a);
    const std::string ub = UpperCase(b);
    // Brings the result to -1, 0 or 1, the range that callers are promised.
    return ua.compare(ub) < 0 ? -1 : (ua == ub ? 0 : 1);
  }
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string Trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

}  // namespace

IndexDef IndexDef::FromFieldNames(std::string name, std::string_view fieldNames) {
  IndexDef def;
  def.name = std::move(name);
  size_t pos = 0;
  // The bound includes the size, and the last name ends there; pos then becomes size + 1 and stops
  // the loop. Empty parts are dropped: "A; ;B" gives A and B.
  while (pos <= fieldNames.size()) {
    const size_t semi = std::min(fieldNames.find(';', pos), fieldNames.size());
    std::string field = Trimmed(fieldNames.substr(pos, semi - pos));
    if (!field.empty()) def.fields.push_back(std::move(field));
    pos = semi + 1;
  }
  return def;
}

int CompareValues(const Value& a, const Value& b, bool caseInsensitive) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
  // Integers are compared as such, because a double cannot tell all large int64 values apart.
  if (std::holds_alternative<int64_t>(a.Raw()) && std::holds_alternative<int64_t>(b.Raw())) {
    const int64_t x = std::get<int64_t>(a.Raw()), y = std::get<int64_t>(b.Raw());
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  // Text against text without copies: an index sorts on it.
  if (const auto* x = std::get_if<std::string>(&a.Raw()))
    if (const auto* y = std::get_if<std::string>(&b.Raw())) return CompareText(*x, *y, caseInsensitive);
  if (IsNumeric(a) && IsNumeric(b)) return Sign(a.AsFloat() - b.AsFloat());
  if (const auto* x = std::get_if<Value::Bytes>(&a.Raw()))
    if (const auto* y = std::get_if<Value::Bytes>(&b.Raw())) return CompareText(x->data, y->data, false);
  // Values of unlike kinds, such as a text against a number, are ordered by their text form.
  return CompareText(a.AsString(), b.AsString(), caseInsensitive);
}

// columns_ and descending_ grow together, one entry for each key field, and are read with the same
// index.
IndexKey::IndexKey(const IndexDef& def, const MemTable& table) : caseInsensitive_(def.caseInsensitive) {
  for (const std::string& field : def.fields) {
    const auto column = table.FindColumn(field);
    if (!column) throw std::invalid_argument("Field '" + field + "' not found");
    columns_.push_back(*column);
    const bool desc = std::any_of(def.descFields.begin(), def.descFields.end(),
                                  [&](const std::string& d) { return SameText(d, field); });
    descending_.push_back(desc);
  }
  // A descending name that is not among the key fields changes nothing in the order, but it must
  // still be a column of the table.
  for (const std::string& d : def.descFields)
    if (!table.FindColumn(d)) throw std::invalid_argument("Field '" + d + "' not found");
}

// parts may exceed the number of key fields; with 0 parts, or no key fields, any two rows are
// equal.
int IndexKey::Compare(const MemTable::Row& a, const MemTable::Row& b, size_t parts) const {
  for (size_t i = 0; i < parts && i < columns_.size(); ++i) {
    const int c = CompareValues(a[columns_[i]], b[columns_[i]], caseInsensitive_);
    if (c != 0) return descending_[i] ? -c : c;
  }
  return 0;
}

int IndexKey::CompareFrom(const MemTable::Row& a, const MemTable::Row& b, size_t first) const {
  for (size_t i = first; i < columns_.size(); ++i) {
    const int c = CompareValues(a[columns_[i]], b[columns_[i]], caseInsensitive_);
    if (c != 0) return descending_[i] ? -c : c;
  }
  return 0;
}

// A shorter key compares only the leading fields, so rows that share them all count as equal to
// it.
int IndexKey::CompareKey(const MemTable::Row& row, const std::vector<Value>& key) const {
  for (size_t i = 0; i < key.size() && i < columns_.size(); ++i) {
    const int c = CompareValues(row[columns_[i]], key[i], caseInsensitive_);
    if (c != 0) return descending_[i] ? -c : c;
  }
  return 0;
}

}  // namespace vyn
