#include "messaging/dataset_transport.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "core/codepage.h"
#include "core/memory_release.h"
#include "core/regional.h"
#include "core/zlib_codec.h"
#include "messaging/table_stream.h"

namespace vyn {
namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("dataset text: " + what); }

std::string JsonString(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The JSON string of Base64 lines, as JsonString writes it: of all their
// characters only the line breaks need escaping.
void AppendLinesAsJson(std::string& json, std::string_view lines) {
  const size_t needed = json.size() + lines.size() + lines.size() / 76 * 2 + 2;
  if (json.capacity() < needed) json.reserve(std::max(needed, 2 * json.capacity()));
  json += '"';
  for (size_t pos = 0;;) {
    const size_t cr = lines.find('\r', pos);
    if (cr == std::string_view::npos) {
      json.append(lines.substr(pos));
      break;
    }
    json.append(lines.substr(pos, cr - pos));
    json += "\\r\\n";
    pos = cr + 2;
  }
  json += '"';
}

// ---- the outer object, read directly ------------------------------------------
//
// The object this module writes holds string pairs only, and its strings hold
// no escapes beyond \r and \n. An object of string pairs whose escapes all
// have a one-character form is read here, without building a JSON document,
// which would copy the megabytes of the first value a few times. Anything
// else, valid or not, goes to the JSON parser, so what is accepted, and each
// error, stays the parser's.

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether eight bytes hold a quote, a backslash or a control character.
bool HasStringSpecial(uint64_t w) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t quote = w ^ (kOnes * '"');
  const uint64_t backslash = w ^ (kOnes * '\\');
  return (((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((w - kOnes * 0x20) & ~w)) &
         kHigh;
}

// A string at json[pos], which must be its opening quote; on success pos is
// past the closing one and body holds what lies between. Only the escapes
// with a one-character form are taken; the text was checked as UTF-8 before.
bool ScanString(std::string_view json, size_t& pos, std::string_view& body, bool& escaped) {
  if (pos >= json.size() || json[pos] != '"') return false;
  const size_t start = ++pos;
  escaped = false;
  for (;;) {
    while (json.size() - pos >= 8) {
      uint64_t w;
      std::memcpy(&w, json.data() + pos, 8);
      if (HasStringSpecial(w)) break;
      pos += 8;
    }
    if (pos >= json.size()) return false;
    const auto c = static_cast<unsigned char>(json[pos]);
    if (c == '"') {
      body = json.substr(start, pos - start);
      ++pos;
      return true;
    }
    if (c < 0x20) return false;
    if (c == '\\') {
      if (pos + 1 >= json.size()) return false;
      switch (json[pos + 1]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
        default: return false;
      }
      escaped = true;
      pos += 2;
      continue;
    }
    ++pos;
  }
}

// Resolves the escapes of a string body ScanString accepted, in place (the
// text only shrinks); returns its new length.
size_t UnescapeInPlace(char* body, size_t size) {
  char* w = body;
  const char* r = body;
  const char* const end = body + size;
  for (;;) {
    const auto* slash = static_cast<const char*>(std::memchr(r, '\\', static_cast<size_t>(end - r)));
    const char* stop = slash != nullptr ? slash : end;
    if (w != r) std::memmove(w, r, static_cast<size_t>(stop - r));
    w += stop - r;
    if (slash == nullptr) return static_cast<size_t>(w - body);
    switch (slash[1]) {
      case 'b': *w++ = '\b'; break;
      case 'f': *w++ = '\f'; break;
      case 'n': *w++ = '\n'; break;
      case 'r': *w++ = '\r'; break;
      case 't': *w++ = '\t'; break;
      default: *w++ = slash[1]; break;  // " \ /
    }
    r = slash + 2;
  }
}

std::string Unescape(std::string_view body) {
  std::string out(body);
  out.resize(UnescapeInPlace(out.data(), out.size()));
  return out;
}

// The value of the first pair of an object of string pairs. A repeated name
// takes the last of its values, as the JSON parser does. The value is
// unescaped where it lies, in json. False for any other text, which is then
// left as it was.
bool FirstValueOfStringObject(std::string& json, std::string_view& value) {
  size_t pos = 0;
  auto blanks = [&] {
    while (pos < json.size() && IsJsonBlank(json[pos])) ++pos;
  };
  blanks();
  if (pos >= json.size() || json[pos] != '{') return false;
  ++pos;
  std::string firstName;
  std::string_view chosen;
  bool chosenEscaped = false;
  for (bool first = true;; first = false) {
    blanks();
    std::string_view name, text;
    bool nameEscaped = false, textEscaped = false;
    if (!ScanString(json, pos, name, nameEscaped)) return false;
    blanks();
    if (pos >= json.size() || json[pos] != ':') return false;
    ++pos;
    blanks();
    if (!ScanString(json, pos, text, textEscaped)) return false;
    if (first) firstName = nameEscaped ? Unescape(name) : std::string(name);
    if (first || (nameEscaped ? Unescape(name) == firstName : name == firstName)) {
      chosen = text;
      chosenEscaped = textEscaped;
    }
    blanks();
    if (pos >= json.size()) return false;
    if (json[pos] == '}') break;
    if (json[pos] != ',') return false;
    ++pos;
  }
  ++pos;
  blanks();
  if (pos != json.size()) return false;
  value = chosen;
  if (chosenEscaped) {
    char* at = json.data() + (chosen.data() - json.data());
    value = std::string_view(at, UnescapeInPlace(at, chosen.size()));
  }
  return true;
}

// Inflating is bounded both absolutely and by ratio, so a small text cannot
// make us allocate without limit; the floor keeps small tables that
// compress well readable.
size_t InflateLimit(size_t compressed) {
  constexpr size_t kFloor = size_t{1} << 20;
  const size_t bound = VYNFDTransport::MaxStreamBytes();
  const size_t byRatio = compressed > bound / VYNFDTransport::kMaxInflateRatio
                             ? bound
                             : compressed * VYNFDTransport::kMaxInflateRatio;
  return std::min(bound, std::max(kFloor, byRatio));
}

// The first value of the outer object, which must be a string: a view into
// json, whose text it may take over, or into owned.
std::string_view FirstValueOf(std::string& json, std::string& owned) {
  std::string_view value;
  if (FirstValueOfStringObject(json, value)) return value;
  Json object = Json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded()) Fail("not JSON");
  if (!object.is_object()) Fail("not a JSON object");
  if (object.empty()) Fail("holds no table");
  Json& first = object.begin().value();
  if (!first.is_string()) Fail("table data is not a JSON string");
  owned = std::move(first.get_ref<std::string&>());
  return owned;
}

std::atomic<int64_t> inflateWaitMs{30000};

// This thread inflated a megabyte or more since ReleaseMemoryAfterRun.
thread_local bool inflatedLarge = false;
constexpr size_t kLargeInflate = size_t{1} << 20;

// This thread's texts skip the budget (VYNFDTransport::OutsideInflateBudget).
thread_local bool outsideBudget = false;

// A share of the inflate budget, held while a stream and its table are built.
class InflateShare {
 public:
  explicit InflateShare(size_t bytes)
      : bytes_(outsideBudget
                   ? 0
                   : VYNFDTransport::InflateBudget().Acquire(bytes, std::chrono::milliseconds(inflateWaitMs.load()))) {
    if (bytes_ == 0 && !outsideBudget) Fail("table stream beyond the size limit");
  }
  ~InflateShare() {
    if (bytes_ != 0) VYNFDTransport::InflateBudget().Release(bytes_);
  }
  InflateShare(const InflateShare&) = delete;
  InflateShare& operator=(const InflateShare&) = delete;

 private:
  size_t bytes_;
};

MemTable FirstTableOf(std::string_view text) {
  // Each layer is let go as soon as the next is out: they are megabytes.
  std::string compressed;
  {
    std::string json;
    try {
      json = DecodeBase64Text(text);
    } catch (const std::exception&) {
      Fail("not Base64");
    }
    if (!IsValidUtf8(json)) Fail("not UTF-8");
    std::string owned;
    const std::string_view value = FirstValueOf(json, owned);
    try {
      compressed = DecodeBase64Text(value);
    } catch (const std::exception&) {
      Fail("table data not Base64");
    }
  }
  const size_t limit = InflateLimit(compressed.size());
  const InflateShare share(limit);
  InflatedBytes stream;
  try {
    stream = ZlibInflate(compressed, limit);
    inflatedLarge = inflatedLarge || stream.size >= kLargeInflate;
  } catch (const ZlibLimitError&) {
    inflatedLarge = true;
    Fail("table stream beyond the size limit");
  } catch (const std::exception& e) {
    Fail(std::string("not zlib data (") + e.what() + ")");
  }
  std::string().swap(compressed);
  try {
    return TableFromBinaryStream(stream.View());
  } catch (const std::exception& e) {
    Fail(std::string("not a table stream (") + e.what() + ")");
  }
}

// Rows of source laid out by target's columns, matched by name.
std::vector<MemTable::Row> RowsFor(const MemTable& target, const MemTable& source) {
  std::vector<std::optional<size_t>> from;
  from.reserve(target.ColumnCount());
  for (const Column& c : target.Columns()) from.push_back(source.FindColumn(c.name));
  std::vector<MemTable::Row> rows;
  rows.reserve(source.RowCount());
  for (const MemTable::Row& in : source.Rows()) {
    MemTable::Row out;
    out.reserve(from.size());
    for (const std::optional<size_t>& index : from) out.push_back(index ? in[*index] : Value::Null());
    rows.push_back(std::move(out));
  }
  return rows;
}

}  // namespace

namespace {
std::atomic<size_t> maxStreamBytes{VYNFDTransport::kDefaultMaxStreamBytes};
}  // namespace

void VYNFDTransport::SetMaxStreamBytes(size_t bytes) { maxStreamBytes = bytes; }

size_t VYNFDTransport::MaxStreamBytes() { return maxStreamBytes; }

ByteBudget& VYNFDTransport::InflateBudget() {
  static ByteBudget budget(kDefaultInflateBudgetBytes);
  return budget;
}

void VYNFDTransport::SetInflateWait(std::chrono::milliseconds wait) { inflateWaitMs = wait.count(); }

VYNFDTransport::OutsideInflateBudget::OutsideInflateBudget() : before_(outsideBudget) { outsideBudget = true; }
VYNFDTransport::OutsideInflateBudget::~OutsideInflateBudget() { outsideBudget = before_; }

void VYNFDTransport::ReleaseMemoryAfterRun() {
  if (!inflatedLarge || InflateBudget().InUse() != 0) return;
  inflatedLarge = false;
  ReleaseFreeMemory();
}

std::string VYNFDTransport::ConvertToString(const MemTable& table) { return DataSetsToString({&table}); }

void VYNFDTransport::ConvertFromString(MemTable& target, std::string_view text) {
  MemTable source = FirstTableOf(text);
  if (target.ColumnCount() == 0) {
    std::string name = target.Name();
    target = std::move(source);
    target.SetName(std::move(name));
    return;
  }
  std::vector<MemTable::Row> rows = RowsFor(target, source);
  target.EmptyRows();
  for (MemTable::Row& row : rows) target.AppendRow(std::move(row));
}

std::string VYNFDTransport::FDDataSetToString(const MemTable* table, bool retornarEstruturaQuery) {
  if (table == nullptr) return {};
  if (table->IsEmpty() && !retornarEstruturaQuery) return {};
  return TableToJsonStream(*table);
}

void VYNFDTransport::OpenDataSetFromString(MemTable& target, std::string_view text) {
  MemTable loaded = TableFromJsonStream(text);
  loaded.SetName(target.Name());
  target = std::move(loaded);
}

void VYNFDTransport::FDDataSetFromString(MemTable& target, std::string_view text, bool convertido) {
  if (!Trim(text).empty()) OpenDataSetFromString(target, text);
}

std::string DataSetToString(const MemTable& table) { return DataSetsToString({&table}); }

std::string DataSetsToString(const std::vector<const MemTable*>& tables) {
  // Written by hand rather than through a JSON object so that repeated
  // names keep one pair each, in order.
  std::string json = "{";
  for (const MemTable* table : tables) {
    if (table == nullptr) throw std::runtime_error("dataset text: null table in the list");
    if (json.size() > 1) json += ',';
    json += JsonString(table->Name());
    json += ':';
    // Each layer is let go as soon as the next is out: they are megabytes.
    std::string lines;
    {
      std::string compressed;
      {
        // In pieces: a large stream is never held in one buffer.
        const std::vector<std::string> stream = TableToBinaryStreamPieces(*table);
        compressed = ZlibCompress(std::vector<std::string_view>(stream.begin(), stream.end()));
      }
      lines = EncodeBase64Lines(compressed);
    }
    AppendLinesAsJson(json, lines);
  }
  json += '}';
  return EncodeBase64Lines(json);
}

}  // namespace vyn
