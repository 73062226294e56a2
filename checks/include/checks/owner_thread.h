// The thread an object belongs to: the one that made it, unless moved by Bind. An object whose
// members may run on one thread only checks COMUNICACAO_CHECK(owner.IsCurrent(), "...").
#pragma once

#include <checks/this_thread.h>

#include <atomic>

namespace checks {

class OwnerThread {
 public:
  OwnerThread() : thread_(ThisThread()) {}
  bool IsCurrent() const { return thread_.load(std::memory_order_relaxed) == ThisThread(); }
  // From now on the calling thread is the owner.
  void Bind() { thread_.store(ThisThread(), std::memory_order_relaxed); }

 private:
  std::atomic<ThreadNumber> thread_;
};

}  // namespace checks
