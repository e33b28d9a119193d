#pragma once
// Reassembly of received text chunks: one buffer per message ID, joined in
// the Windows-1252 repertoire until the last chunk comes. Buffers are bounded
// in number and in bytes and expire when their message stops arriving; a
// message whose buffer was dropped is never delivered later with its
// beginning missing. Used on one thread only (the client's loop).
#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include "core/datetime.h"

namespace vyn {

// The body bytes of one chunk; a message's first chunk holds one byte more.
inline constexpr size_t kChunkBytes = 2048000;

struct ReassemblyLimits {
  int maxIdleSeconds = 300;                // since the message's last chunk
  size_t maxBytes = size_t{256} << 20;     // all buffers together
  size_t maxBuffers = 1000;                // messages held at once
  size_t maxDroppedIds = 10000;            // dropped IDs remembered
  int logEverySeconds = 60;                // drops are logged at most this often
  size_t releaseAfterBytes = size_t{16} << 20;  // freed bytes that return memory to the system
};

class ChunkReassembly {
 public:
  enum class Result { kHeld, kComplete, kDiscarded };
  using LogFn = std::function<void(const std::string&)>;
  using ReleaseFn = std::function<void()>;

  // `release` hands free memory back to the system (ReleaseFreeMemory when
  // empty).
  explicit ChunkReassembly(ReassemblyLimits limits, LogFn log = {}, ReleaseFn release = {});

  // One text chunk of message `id` with header `controle`. `body` is the
  // chunk's text; on kComplete it holds the whole message's text. A chunk
  // whose header marks it as the only one, with no buffer open, is complete
  // in itself and passes unchanged.
  Result Offer(const std::string& id, const std::string& controle, std::string& body, TDateTime now);

  // Expiry, the pending drop line, and freed memory back to the system: now
  // and then, also when nothing arrives.
  void Tick(TDateTime now);
  // After a complete message was handed on: returns memory to the system once
  // enough was freed.
  void ReleaseIfDue();

  size_t Buffers() const { return buffers_.load(); }
  size_t Bytes() const { return bytes_.load(); }
  size_t RememberedDrops() const { return droppedCount_.load(); }

 private:
  struct Buffer {
    std::string id;
    std::string bytes;  // Windows-1252
    TDateTime last = 0;
  };
  struct Dropped {
    std::string id;
    TDateTime last = 0;
  };
  using BufferList = std::list<Buffer>;
  using DroppedList = std::list<Dropped>;

  BufferList::iterator Append(const std::string& id, BufferList::iterator it, std::string bytes, TDateTime now);
  void Expire(TDateTime now);
  void Drop(BufferList::iterator it, TDateTime now);
  void Release(BufferList::iterator it);
  void Remember(const std::string& id, TDateTime now);
  void Forget(std::unordered_map<std::string, DroppedList::iterator>::iterator it);
  void MakeRoom(size_t incoming, const Buffer* keep, TDateTime now);
  void NoteDrop(const std::string& id, TDateTime now);
  void FlushDropLine(TDateTime now);
  void NoteFreed(size_t bytes);

  const ReassemblyLimits limits_;
  LogFn log_;
  ReleaseFn release_;

  // Least recently active first.
  BufferList lru_;
  std::unordered_map<std::string, BufferList::iterator> index_;
  size_t heldBytes_ = 0;
  DroppedList droppedLru_;
  std::unordered_map<std::string, DroppedList::iterator> dropped_;

  // Drops since the last log line.
  size_t pendingDrops_ = 0;
  std::string largestDroppedId_;
  TDateTime lastDropLine_ = 0;
  bool anyDropLine_ = false;

  size_t freedSinceRelease_ = 0;

  // Mirrors for other threads (tests, diagnostics).
  std::atomic<size_t> buffers_{0};
  std::atomic<size_t> bytes_{0};
  std::atomic<size_t> droppedCount_{0};
};

}  // namespace vyn
