/*
 * Counts the holds in force on each sender name, calls the listeners when a sender's last hold
 * goes, and keeps a per-thread current sender that Scope objects set and restore.
 */
#include "messaging/output_holds.h"

#include <algorithm>
#include <utility>

namespace vyn {

namespace {
thread_local std::string tSender;
}  // namespace

OutputHolds& OutputHolds::Instance() {
  static OutputHolds* holds = new OutputHolds();  // network threads may outlive static destruction
  return *holds;
}

void OutputHolds::Hold(const std::string& sender) {
  if (sender.empty()) return;
  std::lock_guard l(mu_);
  // Holds add up: after two Hold calls, Held stays true until the second Release.
  ++held_[sender];
}

void OutputHolds::Release(const std::string& sender) {
  if (sender.empty()) return;
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard l(mu_);
    const auto it = held_.find(sender);
    if (it == held_.end()) return;
    if (--it->second > 0) return;
    held_.erase(it);
    // Copied under the lock but called after it is dropped, so a listener can call Held or
    // Unlisten without blocking on mu_.
    for (const auto& [token, fn] : listeners_) listeners.push_back(fn);
  }
  for (const auto& fn : listeners) fn();
}

bool OutputHolds::Held(const std::string& sender) const {
  if (sender.empty()) return false;
  std::lock_guard l(mu_);
  return held_.count(sender) > 0;
}

size_t OutputHolds::Listen(std::function<void()> fn) {
  std::lock_guard l(mu_);
  listeners_.emplace_back(++nextToken_, std::move(fn));
  return nextToken_;
}

void OutputHolds::Unlisten(size_t token) {
  std::lock_guard l(mu_);
  std::erase_if(listeners_, [&](const auto& entry) { return entry.first == token; });
}

const std::string& OutputHolds::Current() { return tSender; }

// Scopes nest, each keeping the name it replaced, so they must end in reverse order on the thread
// that opened them.
OutputHolds::Scope::Scope(std::string sender) : previous_(std::exchange(tSender, std::move(sender))) {}

OutputHolds::Scope::~Scope() { tSender = std::move(previous_); }

}  // namespace vyn
