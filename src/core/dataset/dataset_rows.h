#pragma once
// What a DataSet keeps beside its table: per row, the change-log entry and
// the nested datasets; deleted rows; aggregate and nested field definitions.
// Only the dataset's own sources include this.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/dataset/dataset.h"

namespace vyn {

struct DataSet::RowInfo {
  RowId id = 0;
  RowState state = RowState::rsUnchanged;
  uint64_t changeSeq = 0;                        // order of the first change
  MemTable::Row original;                        // of a modified row
  std::vector<std::shared_ptr<DataSet>> nested;  // per nested field, made on use; shared with a bound dataset
};

struct DataSet::DeletedRow {
  RowInfo info;
  MemTable::Row values;  // as read
  size_t position = 0;   // in the table when deleted
};

struct DataSet::Aggregate {
  enum class Op { kSum, kMin, kMax, kCount, kAvg };
  Op op = Op::kCount;
  std::string field;  // empty for count(*); found by name at each count
  mutable bool dirty = true;
  mutable Value value;
};

struct DataSet::NestedDef {
  MemTable structure;  // columns only
};

}  // namespace vyn
