/*
 * Builds in-memory tables from short field lists and reads integer cells from them. CreateMemTable
 * passes each field through ColumnOf, so the columns keep the order of the list.
 */
#include "handlers/shared/handler_table.h"

#include <stdexcept>

#include "core/regional.h"

namespace vyn {

Column ColumnOf(const FieldDef& field) {
  Column c;
  c.name = field.name;
  switch (field.type) {
    case TFieldType::ftInteger:
      c.type = FieldType::dtInt32;
      break;
    case TFieldType::ftString:
      // Only text needs a size; refusing 0 or less stops the table from being built with a column
      // of no stated width.
      if (field.size <= 0) throw std::invalid_argument(std::string("field ") + field.name + " has no size");
      c.type = FieldType::dtAnsiString;
      c.size = field.size;
      break;
    case TFieldType::ftDateTime:
      c.type = FieldType::dtDateTime;
      break;
    case TFieldType::ftFloat:
    case TFieldType::ftExtended:
      c.type = FieldType::dtDouble;
      break;
    case TFieldType::ftMemo:
      c.type = FieldType::dtWideMemo;
      break;
    case TFieldType::ftBlob:
      c.type = FieldType::dtBlob;
      break;
  }
  return c;
}

MemTable CreateMemTable(std::initializer_list<FieldDef> fields, std::string name) {
  MemTable table(std::move(name));
  for (const FieldDef& f : fields) table.AddColumn(ColumnOf(f));
  return table;
}

int CelulaInteira(const MemTable& t, size_t row, std::string_view column) {
  const size_t c = t.ColumnIndex(column);
  const Value& v = t.Get(row, c);
  // Integer columns are read directly; others go through their text, so a text cell "15" also
  // gives 15.
  if (IsIntegerType(t.Columns()[c].type)) return static_cast<int>(v.AsInteger());
  return StrToInt(v.AsString());
}

}  // namespace vyn
