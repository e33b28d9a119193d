#include "messaging/chunk_reassembly.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "core/codepage.h"
#include "core/memory_release.h"

namespace vyn {

namespace {

// Whole seconds from `then` to `now` on the date scale.
int64_t SecondsSince(TDateTime now, TDateTime then) {
  return std::llround(std::fabs(now - then) * kMSecsPerDay) / 1000;
}

// The decimal number at the front of `text`, if any.
bool ReadNumber(std::string_view text, uint64_t& value) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end != text.data();
}

// A text chunk numbered 2 or later ("S2:..."): never the start of a message.
bool IsLaterChunk(const std::string& controle) {
  uint64_t n = 0;
  return controle.size() > 1 && controle[0] == 'S' && ReadNumber(std::string_view(controle).substr(1), n) &&
         n >= 2;
}

// A last chunk whose counter lies beyond what one chunk can hold: the end of
// a longer message, not a message of one chunk.
bool IsEndOfLongerMessage(const std::string& controle) {
  const size_t at = controle.find("SFIM:");
  uint64_t c = 0;
  return at != std::string::npos && ReadNumber(std::string_view(controle).substr(at + 5), c) && c > kChunkBytes;
}

// Message IDs compare as the base-34 numbers they are.
bool IdAbove(const std::string& a, const std::string& b) {
  return a.size() != b.size() ? a.size() > b.size() : a > b;
}

}  // namespace

ChunkReassembly::ChunkReassembly(ReassemblyLimits limits, LogFn log, ReleaseFn release)
    : limits_(limits), log_(std::move(log)), release_(release ? std::move(release) : ReleaseFn(ReleaseFreeMemory)) {}

ChunkReassembly::Result ChunkReassembly::Offer(const std::string& id, const std::string& controle, std::string& body,
                                               TDateTime now) {
  Expire(now);
  const bool last = controle.find("FIM") != std::string::npos;
  if (auto d = dropped_.find(id); d != dropped_.end()) {
    // The rest of a dropped message: its beginning is gone.
    if (last) {
      Forget(d);
    } else {
      d->second->last = now;
      droppedLru_.splice(droppedLru_.end(), droppedLru_, d->second);
    }
    NoteFreed(body.size());
    return Result::kDiscarded;
  }
  auto found = index_.find(id);
  if (found == index_.end()) {
    const bool endOnly = controle.find("SFIM") != std::string::npos;
    if (endOnly ? IsEndOfLongerMessage(controle) : IsLaterChunk(controle)) {
      NoteFreed(body.size());
      return Result::kDiscarded;
    }
    if (endOnly) return Result::kComplete;
  }
  std::string bytes = Utf8ToCp1252(body);
  NoteFreed(body.size());
  std::string().swap(body);
  const auto it = Append(id, found == index_.end() ? lru_.end() : found->second, std::move(bytes), now);
  Result result = Result::kHeld;
  if (it == lru_.end()) {
    result = Result::kDiscarded;
  } else if (last) {
    body = Cp1252ToUtf8(it->bytes);
    Release(it);
    result = Result::kComplete;
  }
  buffers_ = index_.size();
  bytes_ = heldBytes_;
  return result;
}

// Adds the bytes to the message's buffer (`it`, or a new one when it is
// lru_.end()), making room first; lru_.end() when the message alone passes
// the byte bound and is dropped.
ChunkReassembly::BufferList::iterator ChunkReassembly::Append(const std::string& id, BufferList::iterator it,
                                                              std::string bytes, TDateTime now) {
  const bool open = it != lru_.end();
  if ((open ? it->bytes.size() : 0) + bytes.size() > limits_.maxBytes) {
    if (open) {
      Drop(it, now);
    } else {
      Remember(id, now);
      NoteDrop(id, now);
    }
    NoteFreed(bytes.size());
    return lru_.end();
  }
  MakeRoom(bytes.size(), open ? &*it : nullptr, now);
  heldBytes_ += bytes.size();
  if (open) {
    it->bytes += bytes;
    it->last = now;
    lru_.splice(lru_.end(), lru_, it);
    return it;
  }
  while (index_.size() >= limits_.maxBuffers && !lru_.empty()) Drop(lru_.begin(), now);
  it = lru_.insert(lru_.end(), Buffer{id, std::move(bytes), now});
  index_.emplace(id, it);
  return it;
}

void ChunkReassembly::Tick(TDateTime now) {
  Expire(now);
  FlushDropLine(now);
  if (freedSinceRelease_ > 0) {
    freedSinceRelease_ = 0;
    release_();
  }
}

void ChunkReassembly::ReleaseIfDue() {
  if (freedSinceRelease_ < limits_.releaseAfterBytes) return;
  freedSinceRelease_ = 0;
  release_();
}

void ChunkReassembly::Expire(TDateTime now) {
  while (!lru_.empty() && SecondsSince(now, lru_.front().last) > limits_.maxIdleSeconds) Drop(lru_.begin(), now);
  // A dropped message still arriving keeps its ID remembered.
  while (!droppedLru_.empty() && SecondsSince(now, droppedLru_.front().last) > limits_.maxIdleSeconds)
    Forget(dropped_.find(droppedLru_.front().id));
  buffers_ = index_.size();
  bytes_ = heldBytes_;
}

void ChunkReassembly::MakeRoom(size_t incoming, const Buffer* keep, TDateTime now) {
  auto it = lru_.begin();
  while (heldBytes_ + incoming > limits_.maxBytes && it != lru_.end()) {
    auto next = std::next(it);
    if (&*it != keep) Drop(it, now);
    it = next;
  }
}

void ChunkReassembly::Drop(BufferList::iterator it, TDateTime now) {
  const std::string id = it->id;
  Release(it);
  Remember(id, now);
  NoteDrop(id, now);
}

void ChunkReassembly::Release(BufferList::iterator it) {
  heldBytes_ -= it->bytes.size();
  freedSinceRelease_ += it->bytes.size();
  index_.erase(it->id);
  lru_.erase(it);
}

void ChunkReassembly::Remember(const std::string& id, TDateTime now) {
  Forget(dropped_.find(id));
  dropped_.emplace(id, droppedLru_.insert(droppedLru_.end(), Dropped{id, now}));
  while (dropped_.size() > limits_.maxDroppedIds) Forget(dropped_.find(droppedLru_.front().id));
  droppedCount_ = dropped_.size();
}

void ChunkReassembly::Forget(std::unordered_map<std::string, DroppedList::iterator>::iterator it) {
  if (it == dropped_.end()) return;
  droppedLru_.erase(it->second);
  dropped_.erase(it);
  droppedCount_ = dropped_.size();
}

void ChunkReassembly::NoteFreed(size_t bytes) { freedSinceRelease_ += bytes; }

void ChunkReassembly::NoteDrop(const std::string& id, TDateTime now) {
  ++pendingDrops_;
  if (pendingDrops_ == 1 || IdAbove(id, largestDroppedId_)) largestDroppedId_ = id;
  FlushDropLine(now);
}

// One line at most per interval, with the count since the last line and the
// largest ID among them: a flood of unfinished messages must not flood the log.
void ChunkReassembly::FlushDropLine(TDateTime now) {
  if (pendingDrops_ == 0) return;
  if (anyDropLine_ && SecondsSince(now, lastDropLine_) < limits_.logEverySeconds) return;
  if (log_) {
    if (pendingDrops_ == 1)
      log_("[TClientProtocol] Mensagem incompleta descartada (ID: " + largestDroppedId_ + ")");
    else
      log_("[TClientProtocol] Mensagens incompletas descartadas: " + std::to_string(pendingDrops_) +
           " (maior ID: " + largestDroppedId_ + ")");
  }
  pendingDrops_ = 0;
  largestDroppedId_.clear();
  lastDropLine_ = now;
  anyDropLine_ = true;
}

}  // namespace vyn
