#pragma once
// Messages waiting for a route: in order of arrival for expiry and for the
// bound, and indexed by destination, so that letting the messages of one
// destination go costs work in proportion to them, not to the whole queue.
// Not locked: the client holds its queue lock around every call.
#include <cstddef>
#include <deque>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/datetime.h"
#include "messaging/protmsg.h"

namespace vyn {

class UnroutedQueue {
 public:
  // At least one entry is always kept.
  explicit UnroutedQueue(size_t maxEntries);

  // Appends the message under its IDDestino; when the queue is full the
  // oldest entry goes first (counted in Dropped). True when a search for the
  // destination should go out: none is pending for it, or the pending one
  // was sent more than `searchSeconds` ago.
  bool Push(ProtMsg msg, TDateTime now, int searchSeconds);
  // Removes the entries queued more than `seconds` ago, oldest first; how many.
  size_t Expire(TDateTime now, int seconds);
  // Moves every message for the destination to `out`, in order of arrival.
  void Take(const std::string& destino, std::vector<ProtMsg>& out);
  void Clear();

  size_t Size() const { return entries_.size(); }
  bool Holds(const std::string& destino) const { return porDestino_.count(destino) > 0; }
  size_t Destinations() const { return porDestino_.size(); }
  size_t MaxEntries() const { return max_; }
  // Entries dropped for the bound since the last call.
  size_t TakeDropped();

 private:
  struct Entry {
    ProtMsg msg;
    TDateTime data = 0;
  };
  using Iter = std::list<Entry>::iterator;
  struct Destino {
    std::deque<Iter> entries;  // oldest first
    TDateTime pesq = 0;        // when its search went out
  };

  void PopOldest();

  size_t max_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, Destino> porDestino_;
  size_t dropped_ = 0;
};

}  // namespace vyn
