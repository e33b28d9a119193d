/*
 * Keeps parameters in a vector searched in sequence with SameText, so a repeated name replaces its
 * entry in place and the order stays that of first setting.
 */
#include "framework/data/params.h"

#include "core/regional.h"

namespace vyn::data {

Params::Params(std::initializer_list<std::pair<std::string, Value>> values) {
  for (const auto& [name, value] : values) Set(name, value);
}

Params& Params::Set(std::string name, Value value) {
  for (Entry& e : entries_)
    if (SameText(e.name, name)) {
      e.value = std::move(value);
      // Drops the type an earlier SetNull may have left on this entry.
      e.nullType = FieldType::dtUnknown;
      return *this;
    }
  entries_.push_back(Entry{std::move(name), std::move(value), FieldType::dtUnknown});
  return *this;
}

Params& Params::SetNull(std::string name, FieldType type) {
  for (Entry& e : entries_)
    if (SameText(e.name, name)) {
      e.value = Value::Null();
      e.nullType = type;
      return *this;
    }
  entries_.push_back(Entry{std::move(name), Value::Null(), type});
  return *this;
}

// The pointer leads into entries_, so a later Set or SetNull may invalidate it.
const Params::Entry* Params::Find(std::string_view name) const {
  for (const Entry& e : entries_)
    if (SameText(e.name, name)) return &e;
  return nullptr;
}

}  // namespace vyn::data
