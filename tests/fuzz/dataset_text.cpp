// Any byte string read as a dataset text either loads or throws a
// std::exception; it never faults. What loads writes out a text that reads
// back as the same table and writes the same text again.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "messaging/dataset_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  vyn::MemTable fresh;
  try {
    vyn::VYNFDTransport::ConvertFromString(fresh, text);
  } catch (const std::exception&) {
    return 0;
  }

  // The same rows into a table that already has columns, one of them absent
  // from most texts.
  vyn::MemTable open("alvo");
  vyn::Column extra;
  extra.name = "CAMPO_01";
  extra.type = vyn::FieldType::dtInt32;
  open.AddColumn(extra);
  for (const vyn::Column& c : fresh.Columns()) open.AddColumn(c);
  open.AppendRow();
  try {
    vyn::VYNFDTransport::ConvertFromString(open, text);
  } catch (const std::exception&) {
    std::abort();  // it loaded a moment ago
  }
  if (open.RowCount() != fresh.RowCount()) std::abort();

  std::string written;
  try {
    written = vyn::VYNFDTransport::ConvertToString(fresh);
  } catch (const std::exception&) {
    return 0;  // a value the binary form cannot carry is refused, not a fault
  }
  vyn::MemTable back;
  try {
    vyn::VYNFDTransport::ConvertFromString(back, written);
  } catch (const std::exception&) {
    std::abort();  // our own text must read
  }
  if (back.RowCount() != fresh.RowCount() || back.ColumnCount() != fresh.ColumnCount()) std::abort();
  if (vyn::VYNFDTransport::ConvertToString(back) != written) std::abort();
  return 0;
}
