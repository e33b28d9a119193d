#pragma once
// Messages waiting for a route: in order of arrival for expiry, and indexed
// by destination, so that letting the messages of one destination go costs
// work in proportion to them, not to the whole queue. Each keeps whom its
// sends count to and its size in the output bound (the client counts them
// there while they wait). Not locked: the client holds its queue lock around
// every call.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "messaging/protmsg.h"

namespace vyn {

class UnroutedQueue {
 public:
  struct Waiting {
    ProtMsg msg;
    std::string sender;  // OutputHolds
    size_t bytes = 0;    // as counted in the output bound
  };
  // What left the queue without being taken (dropped, expired, cleared):
  // whom it counted to, and how much.
  using Gone = std::vector<std::pair<std::string, size_t>>;

  // At least one entry is always kept.
  explicit UnroutedQueue(size_t maxEntries);

  // Appends the message under its IDDestino. When the queue is full one
  // entry goes first (counted in Dropped): the oldest of the same
  // destination, or, when it has none waiting, the oldest of the destination
  // with most waiting (of those as many, the one waiting longest), so a
  // quiet destination's message never goes for another's flood. True when a
  // search for the destination should go out: none is pending for it, or the
  // pending one was sent more than `searchSeconds` ago.
  bool Push(Waiting w, TDateTime now, int searchSeconds);
  bool Push(ProtMsg msg, TDateTime now, int searchSeconds) { return Push(Waiting{std::move(msg)}, now, searchSeconds); }
  // Removes the entries queued more than `seconds` ago, oldest first; how many.
  size_t Expire(TDateTime now, int seconds);
  // Moves every message for the destination to `out`, in order of arrival.
  void Take(const std::string& destino, std::vector<Waiting>& out);
  void Take(const std::string& destino, std::vector<ProtMsg>& out);
  void Clear();

  size_t Size() const { return entries_.size(); }
  bool Holds(const std::string& destino) const { return porDestino_.count(destino) > 0; }
  size_t Destinations() const { return porDestino_.size(); }
  size_t MaxEntries() const { return max_; }
  // Entries dropped for the bound since the last call.
  size_t TakeDropped();
  // The destination of the last entry dropped for the bound.
  const std::string& LastDropped() const { return lastDropped_; }
  // What left without Take since the last call.
  Gone TakeGone() { return std::exchange(gone_, {}); }

 private:
  struct Entry {
    Waiting w;
    TDateTime data = 0;
    uint64_t seq = 0;
  };
  using Iter = std::list<Entry>::iterator;
  struct Destino {
    std::deque<Iter> entries;  // oldest first
    TDateTime pesq = 0;        // when its search went out
  };
  // The destinations by how many wait (most first), then by their oldest.
  struct Rank {
    size_t count;
    uint64_t firstSeq;
    std::string destino;
    bool operator<(const Rank& o) const { return count != o.count ? count > o.count : firstSeq < o.firstSeq; }
  };

  void PopFront(const std::string& destino);
  void Unrank(const std::string& destino, const Destino& d);
  void Rerank(const std::string& destino, const Destino& d);

  size_t max_;
  uint64_t nextSeq_ = 0;
  std::list<Entry> entries_;
  std::unordered_map<std::string, Destino> porDestino_;
  std::set<Rank> ranks_;
  size_t dropped_ = 0;
  std::string lastDropped_;
  Gone gone_;
};

}  // namespace vyn
