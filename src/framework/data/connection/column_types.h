#pragma once
// How a result column as ODBC describes it becomes a column of the table,
// and how its cells are read.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/dataset/mem_table.h"
#include "framework/data/connection/connection_params.h"

namespace vyn::data {

enum class CellReader { kBit, kInteger, kDouble, kDecimal, kDate, kTime, kTimestamp, kText, kBinary, kGuid };

struct ColumnShape {
  Column column;
  CellReader reader = CellReader::kText;
};

// `sqlType`, `size` and `digits` as SQLDescribeCol gives them; `typeName`
// is the engine's own name of a decimal type (money is one).
ColumnShape ShapeOfColumn(DriverKind kind, std::string name, int sqlType, uint64_t size, int digits,
                          bool nullable, std::string_view typeName);

}  // namespace vyn::data
