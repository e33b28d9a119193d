#pragma once
// Values for a statement's named parameters. Names compare ignoring letter
// case, as the statements write them in either.
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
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
  struct NoCaseHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const;
  };
  struct NoCaseEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  size_t Position(std::string_view name) const;  // the size when absent
  void Add(Entry e);

  std::vector<Entry> entries_;
  // Positions by name once there are many (a record's insert binds a
  // hundred, each looked up by every mention).
  std::unordered_map<std::string, size_t, NoCaseHash, NoCaseEqual> index_;
};

}  // namespace vyn::data
