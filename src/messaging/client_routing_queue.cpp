#include "messaging/client_routing_queue.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "messaging/client_protocol_impl.h"

namespace vyn {

UnroutedQueue::UnroutedQueue(size_t maxEntries) : max_(std::max<size_t>(maxEntries, 1)) {}

bool UnroutedQueue::Push(ProtMsg msg, TDateTime now, int searchSeconds) {
  if (entries_.size() >= max_) {
    PopOldest();
    ++dropped_;
  }
  Destino& d = porDestino_[msg.IDDestino];
  const bool ask = d.entries.empty() || SecondsBetween(now, d.pesq) > searchSeconds;
  if (ask) d.pesq = now;
  entries_.push_back({std::move(msg), now});
  d.entries.push_back(std::prev(entries_.end()));
  return ask;
}

size_t UnroutedQueue::Expire(TDateTime now, int seconds) {
  size_t expired = 0;
  for (; !entries_.empty() && SecondsBetween(now, entries_.front().data) > seconds; ++expired) PopOldest();
  return expired;
}

void UnroutedQueue::Take(const std::string& destino, std::vector<ProtMsg>& out) {
  const auto it = porDestino_.find(destino);
  if (it == porDestino_.end()) return;
  for (const Iter& e : it->second.entries) {
    out.push_back(std::move(e->msg));
    entries_.erase(e);
  }
  porDestino_.erase(it);
}

void UnroutedQueue::Clear() {
  entries_.clear();
  porDestino_.clear();
}

size_t UnroutedQueue::TakeDropped() { return std::exchange(dropped_, 0); }

void UnroutedQueue::PopOldest() {
  // The oldest entry is also the oldest of its destination.
  const auto it = porDestino_.find(entries_.front().msg.IDDestino);
  if (it != porDestino_.end()) {
    it->second.entries.pop_front();
    if (it->second.entries.empty()) porDestino_.erase(it);
  }
  entries_.pop_front();
}

}  // namespace vyn
