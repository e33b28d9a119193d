#pragma once
// The two storage forms in which the suite's programs exchange in-memory
// tables: the binary stream ("ADBS") and the JSON document ({"FDBS":...}).
// Their layout was worked out from data the peers' library wrote, not from a
// published description, and no live peer has yet loaded a stream written by
// this module. Every byte of both forms is decided in the table_stream_*.cpp
// files (column types, binary writer and reader, JSON), so a correction is
// made there and nowhere else; see the encoding table in
// table_stream_format.h for what is confirmed and what is still a guess.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/dataset/mem_table.h"

namespace vyn {

class TableStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TableStreamLog = std::function<void(const std::string&)>;

// Version 15, which peers on older library versions still read. The table's
// Name() is written as the stream table's Name and SourceName. Throws
// TableStreamError for a table the form cannot carry: a value out of its
// column type's range, an invalid GUID, more than kMaxBinaryColumns columns.
std::string TableToBinaryStream(const MemTable& table);
// The same bytes in pieces, in order, for a consumer that takes them piece by
// piece (the compressor): no buffer then holds a large stream whole.
std::vector<std::string> TableToBinaryStreamPieces(const MemTable& table);
// Reads versions 15 and 16; the first table of the stream. Properties this
// module does not know are skipped by trying their possible widths, and are
// reported through the log. Any malformed input is a TableStreamError.
MemTable TableFromBinaryStream(std::string_view stream, const TableStreamLog& log = {});

std::string TableToJsonStream(const MemTable& table);
// Also reads the data-only document, which has no column list: its columns
// are taken from the row keys, as WideString.
MemTable TableFromJsonStream(std::string_view json, const TableStreamLog& log = {});

namespace table_stream_detail {

// A cell's column index is a u16 whose low byte must not look like the 0xFE
// and 0xFF object markers, which caps the columns a binary stream can carry.
inline constexpr size_t kMaxBinaryColumns = 254;

// The bytes of one non-NULL cell of the binary stream, as written.
std::string EncodeCell(const Column& column, const Value& value);

}  // namespace table_stream_detail

}  // namespace vyn
