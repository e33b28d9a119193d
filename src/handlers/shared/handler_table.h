#pragma once
// Tables that handlers build themselves: fields declared by the field types
// of the peers' data-access library, each mapped onto the column type the
// table stream writes for it. Only mappings whose stream shape has been
// seen in the peers' own data are offered, besides Blob, which no sample
// has shown yet and which handlers declare but never fill.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/dataset/mem_table.h"

namespace vyn {

enum class TFieldType {
  ftInteger,   // Int32
  ftString,    // AnsiString of `size` characters
  ftDateTime,  // DateTime
  ftFloat,     // Double
  ftExtended,  // Double
  ftMemo,      // WideMemo
  ftBlob,      // Blob (unverified shape)
};

struct FieldDef {
  const char* name;
  TFieldType type;
  int32_t size = 0;  // characters of an ftString field
};

// The stream column of a field. A text longer than its field is kept whole:
// the stream then records the longest value as the column's size.
Column ColumnOf(const FieldDef& field);

// A new table without rows holding the fields in order; its name is the key
// of its pair in a dataset text (empty, as for an unnamed table).
MemTable CreateMemTable(std::initializer_list<FieldDef> fields, std::string name = {});

// A cell read as an integer the way a dataset field reads: NULL in an
// integer column is 0, a text must be a decimal integer.
int CelulaInteira(const MemTable& t, size_t row, std::string_view column);

}  // namespace vyn
