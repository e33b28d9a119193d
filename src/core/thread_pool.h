#pragma once
// A fixed number of worker threads over an unbounded queue: work beyond the
// bound waits its turn, nothing is dropped.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyn {

class ThreadPool {
 public:
  // `name` appears in the report of a task that throws.
  ThreadPool(size_t threads, std::string name);
  // Runs the queued work to the end, then joins the workers.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a task; from any thread, also from a task. What a task throws is
  // reported on stderr and never ends a worker.
  void Run(std::function<void()> task);

  // Waits until the queue is empty and no task runs (not from a task).
  void WaitIdle();

  size_t Threads() const { return workers_.size(); }

  // Before each task a worker waits what `delay` gives (none when empty):
  // tests make tasks overtake each other with it. Set it before queueing.
  void SetTaskDelay(std::function<std::chrono::microseconds()> delay);

  // The process-wide pool for the messaging client's sends.
  static ThreadPool& Shared();

 private:
  void Work();

  std::string name_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> queue_;
  size_t running_ = 0;
  bool stopping_ = false;
  std::function<std::chrono::microseconds()> delay_;
  std::vector<std::thread> workers_;
};

}  // namespace vyn
