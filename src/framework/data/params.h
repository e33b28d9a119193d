#pragma once
// Values for a statement's named parameters. Names compare ignoring letter
// case, as the statements write them in either.
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dataset/mem_table.h"

namespace vyn::data {

class Params {
 public:
  struct Entry {
    std::string name;
    Value value;
    // The column type a NULL stands for (a NULL has no type of its own, and
    // some engines insist on one); dtUnknown lets the layer choose.
    FieldType nullType = FieldType::dtUnknown;
  };

  Params() = default;
  Params(std::initializer_list<std::pair<std::string, Value>> values);

  // Sets or replaces a value.
  Params& Set(std::string name, Value value);
  Params& SetNull(std::string name, FieldType type);

  const Entry* Find(std::string_view name) const;
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

}  // namespace vyn::data
