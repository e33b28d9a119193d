/*
 * Turns the type code, size and digits ODBC reports for a column into a field type, its dimensions
 * and the reader for its cells, all in one switch. Text is the fallback: a case that names no
 * reader keeps the text reader ColumnShape starts with. Text of unknown or large length becomes a
 * memo without a size, and on PostgreSQL wide text is mapped to the narrow field types.
 */
#include "framework/data/connection/column_types.h"

#include <sql.h>
#include <sqlext.h>

namespace vyn::data {
namespace {

// SQL Server's own type codes, as its drivers report them.
constexpr int kSsTime2 = -154;
constexpr int kSsDateTimeOffset = -155;
constexpr int kSsXml = -152;

}  // namespace

ColumnShape ShapeOfColumn(DriverKind kind, std::string name, int sqlType, uint64_t size, int digits,
                          bool nullable, std::string_view typeName) {
  ColumnShape r;
  Column& c = r.column;
  c.name = std::move(name);
  c.allowNull = nullable;
  // A size that does not fit 32 signed bits becomes 0, which the text cases below read as
  // unbounded: 4294967295 gives 0 and so a memo.
  const int32_t length = size > 0x7FFFFFFF ? 0 : static_cast<int32_t>(size);
  // PostgreSQL has one kind of text; it is given the shape SQL Server's
  // varchar has, which is what the plants' databases send.
  const bool narrowWide = kind == DriverKind::kPG;
  switch (sqlType) {
    case SQL_BIT: c.type = FieldType::dtBoolean, r.reader = CellReader::kBit; break;
    case SQL_TINYINT:
    // SQL Server's tinyint runs from 0 to 255, which a signed byte cannot hold, so it shares the
    // 16-bit type.
    case SQL_SMALLINT: c.type = FieldType::dtInt16, r.reader = CellReader::kInteger; break;
    case SQL_INTEGER: c.type = FieldType::dtInt32, r.reader = CellReader::kInteger; break;
    case SQL_BIGINT: c.type = FieldType::dtInt64, r.reader = CellReader::kInteger; break;
    case SQL_REAL: c.type = FieldType::dtSingle, r.reader = CellReader::kDouble; break;
    case SQL_FLOAT:
    case SQL_DOUBLE: c.type = FieldType::dtDouble, r.reader = CellReader::kDouble; break;
    case SQL_DECIMAL:
    case SQL_NUMERIC: {
      // Both codes arrive for money as well, so only the engine's type name tells it apart. A
      // decimal(12,3) becomes dtBCD with precision 12 and scale 3.
      c.type = typeName == "money" || typeName == "smallmoney" ? FieldType::dtCurrency : FieldType::dtBCD;
      c.precision = length;
      c.scale = digits;
      r.reader = CellReader::kDecimal;
      break;
    }
    case SQL_TYPE_DATE: c.type = FieldType::dtDate, r.reader = CellReader::kDate; break;
    case SQL_TYPE_TIME:
    case kSsTime2: c.type = FieldType::dtTime, r.reader = CellReader::kTime; break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATETIME:
    case kSsDateTimeOffset: c.type = FieldType::dtDateTimeStamp, r.reader = CellReader::kTimestamp; break;
    case SQL_CHAR:
    case SQL_VARCHAR:
      // 8000 is the longest sized varchar of SQL Server: 8000 stays a string with its size, 8001
      // or 0 becomes a memo.
      c.type = length == 0 || length > 8000 ? FieldType::dtMemo : FieldType::dtAnsiString;
      c.size = c.type == FieldType::dtMemo ? 0 : length;
      break;
    case SQL_LONGVARCHAR:
    case kSsXml: c.type = FieldType::dtMemo; break;
    case SQL_WCHAR:
    case SQL_WVARCHAR: {
      // The bound is 4000 because nvarchar lengths count two-byte units. It holds for PostgreSQL
      // too, where a wide column of 5000 becomes dtMemo.
      const bool memo = length == 0 || length > 4000;
      c.type = narrowWide ? (memo ? FieldType::dtMemo : FieldType::dtAnsiString)
                          : (memo ? FieldType::dtWideMemo : FieldType::dtWideString);
      c.size = memo ? 0 : length;
      break;
    }
    case SQL_WLONGVARCHAR: c.type = narrowWide ? FieldType::dtMemo : FieldType::dtWideMemo; break;
    case SQL_BINARY:
    case SQL_VARBINARY:
    // Fixed, variable and long binary share one blob type, and the declared length is not kept.
    case SQL_LONGVARBINARY: c.type = FieldType::dtBlob, r.reader = CellReader::kBinary; break;
    case SQL_GUID: c.type = FieldType::dtGUID, r.reader = CellReader::kGuid; break;
    default:
      // Anything else arrives as its text.
      c.type = narrowWide ? FieldType::dtMemo : FieldType::dtWideMemo;
      break;
  }
  return r;
}

}  // namespace vyn::data
