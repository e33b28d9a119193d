#pragma once
// The dataset text: how a table travels in a message body. From the inside
// out: the table's binary stream, zlib at the default level, Base64 broken by
// CR LF after every 76 characters, a JSON object with one pair per table
// (name -> that text), the object's compact text as UTF-8, and Base64 broken
// the same way again. The result is pure ASCII and passes the chunker as is.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/byte_budget.h"
#include "core/dataset/mem_table.h"

namespace vyn {

class VYNFDTransport {
 public:
  // A table stream inflated from a peer's text may not exceed the bound
  // (64 MiB unless set), nor this many times its compressed size (above a
  // small floor). Inflating stops as soon as the bound is passed, so a text
  // that hits it costs no more than inflating that much.
  static constexpr size_t kDefaultMaxStreamBytes = size_t{64} << 20;
  static constexpr size_t kMaxInflateRatio = 1000;
  // For every text read in the process from then on (a setting of the server).
  static void SetMaxStreamBytes(size_t bytes);
  static size_t MaxStreamBytes();
  // Every text being read in the process shares one budget of inflated bytes
  // (4 x the bound unless set): each reserves its bound before inflating and
  // gives it back once its table is read. A text that does not fit waits its
  // turn while others give theirs back; once none came back for the wait
  // (30 s unless set) it fails as a text beyond the bound does.
  static constexpr size_t kDefaultInflateBudgetBytes = 4 * kDefaultMaxStreamBytes;
  static ByteBudget& InflateBudget();
  static void SetInflateWait(std::chrono::milliseconds wait);
  // While one lives, this thread's texts skip the shared budget (still held
  // to the bound): the event loop's own reads (route answers) must never
  // wait behind the handlers' texts, and it reads one text at a time.
  class OutsideInflateBudget {
   public:
    OutsideInflateBudget();
    ~OutsideInflateBudget();
    OutsideInflateBudget(const OutsideInflateBudget&) = delete;
    OutsideInflateBudget& operator=(const OutsideInflateBudget&) = delete;

   private:
    bool before_;
  };
  // For the end of a handler run: when this thread inflated a megabyte or
  // more since the last call and no text is being inflated now, hands the
  // memory freed since back to the system. A large table is many small
  // blocks, which the allocator would keep after a flood of them.
  static void ReleaseMemoryAfterRun();

  // The dataset text of one table; its pair is named after table.Name().
  static std::string ConvertToString(const MemTable& table);

  // Reads the first table of a dataset text into target. A target with
  // columns is emptied and receives the source rows, columns matched by name
  // without regard to case (a target column the source lacks gets NULL;
  // source columns the target lacks are dropped). A target without columns
  // takes the source's columns and rows. The target keeps its own name.
  // Throws std::runtime_error naming the layer that failed; the target is
  // left untouched then.
  static void ConvertFromString(MemTable& target, std::string_view text);

  // The plain JSON dataset text (no Base64). Empty for nullptr and, unless
  // retornarEstruturaQuery, for a table without rows; with it such a table gives
  // its structure alone.
  static std::string FDDataSetToString(const MemTable* table, bool retornarEstruturaQuery);
  // Loads a plain JSON dataset text: the target takes its columns and rows
  // and keeps its own name. Throws on malformed text.
  static void OpenDataSetFromString(MemTable& target, std::string_view text);
  // OpenDataSetFromString unless the text is blank; `convertido` has no effect.
  static void FDDataSetFromString(MemTable& target, std::string_view text, bool convertido);
};

// The same text as VYNFDTransport::ConvertToString.
std::string DataSetToString(const MemTable& table);
// One pair per table, in order (names may repeat). Throws on a null entry.
std::string DataSetsToString(const std::vector<const MemTable*>& tables);

}  // namespace vyn
