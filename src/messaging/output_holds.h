#pragma once
// Senders whose answers fill a destination's outgoing queue past its bound.
// The broker connection holds them while the queue is over its bound and
// lets each go once its own share there has drained; the handler pool gives a held
// sender no new handler turn meanwhile, so its further requests wait (under
// the pool's bounds) instead of their answers piling up in memory.
//
// Whom a thread's sends count to is set while a handler runs (Scope); sends
// handed to another thread carry it along.
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vyn {

class OutputHolds {
 public:
  static OutputHolds& Instance();

  // Counted: every Hold has its Release.
  void Hold(const std::string& sender);
  void Release(const std::string& sender);
  bool Held(const std::string& sender) const;

  // Called after every release, on the releasing thread and under none of
  // the registry's locks. The token undoes it.
  size_t Listen(std::function<void()> fn);
  void Unlisten(size_t token);

  // The sender the sends of the current thread count to; empty: nobody.
  static const std::string& Current();
  class Scope {
   public:
    explicit Scope(std::string sender);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    std::string previous_;
  };

 private:
  mutable std::mutex mu_;
  std::map<std::string, size_t> held_;
  size_t nextToken_ = 0;
  std::vector<std::pair<size_t, std::function<void()>>> listeners_;
};

}  // namespace vyn
