/*
 * Stores parameters in insertion order, searching them one by one while there are few and through
 * a hash index from the twelfth on. Set and SetNull ask Position first and call Add only for an
 * absent name, so names stay unique. Entries are never removed or reordered, which keeps the
 * indexed positions valid.
 */
#include "framework/data/connection/params.h"

#include "core/regional.h"

namespace vyn::data {

namespace {

constexpr size_t kIndexFrom = 12;

}  // namespace

size_t Params::NoCaseHash::operator()(std::string_view s) const {
  size_t h = 1469598103934665603ull;
  // Upper-casing makes names that differ only in ASCII case hash alike, as NoCaseEqual needs; the
  // cast stops bytes above 127 from sign-extending.
  for (char c : s) h = (h ^ static_cast<unsigned char>(ToUpperAscii(c))) * 1099511628211ull;
  return h;
}

bool Params::NoCaseEqual::operator()(std::string_view a, std::string_view b) const { return SameText(a, b); }

Params::Params(std::initializer_list<std::pair<std::string, Value>> values) {
  for (const auto& [name, value] : values) Set(name, value);
}

size_t Params::Position(std::string_view name) const {
  if (entries_.size() >= kIndexFrom) {
    const auto it = index_.find(name);
    return it == index_.end() ? entries_.size() : it->second;
  }
  for (size_t i = 0; i < entries_.size(); ++i)
    if (SameText(entries_[i].name, name)) return i;
  return entries_.size();
}

void Params::Add(Entry e) {
  entries_.push_back(std::move(e));
  // The twelfth entry indexes positions 0 to 11 together; later ones add just their own.
  if (entries_.size() == kIndexFrom) {
    for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].name, i);
  } else if (entries_.size() > kIndexFrom) {
    index_.emplace(entries_.back().name, entries_.size() - 1);
  }
}

Params& Params::Set(std::string name, Value value) {
  if (const size_t i = Position(name); i < entries_.size()) {
    entries_[i].value = std::move(value);
    // Clears the type an earlier SetNull may have left.
    entries_[i].nullType = FieldType::dtUnknown;
    return *this;
  }
  Add(Entry{std::move(name), std::move(value), FieldType::dtUnknown});
  return *this;
}

Params& Params::SetNull(std::string name, FieldType type) {
  if (const size_t i = Position(name); i < entries_.size()) {
    entries_[i].value = Value::Null();
    entries_[i].nullType = type;
    return *this;
  }
  Add(Entry{std::move(name), Value::Null(), type});
  return *this;
}

const Params::Entry* Params::Find(std::string_view name) const {
  const size_t i = Position(name);
  // The pointer goes into the vector, so adding another name may invalidate it.
  return i < entries_.size() ? &entries_[i] : nullptr;
}

}  // namespace vyn::data
