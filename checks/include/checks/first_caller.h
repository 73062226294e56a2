// A thread role taken by the first thread that plays it (the worker thread of an object made
// elsewhere): IsCurrent is true for that thread, false for any other.
#pragma once

#include <checks/this_thread.h>

#include <atomic>

namespace checks {

class FirstCaller {
 public:
  bool IsCurrent() {
    ThreadNumber expected = 0;
    const ThreadNumber self = ThisThread();
    return thread_.compare_exchange_strong(expected, self, std::memory_order_relaxed) ||
           expected == self;
  }

 private:
  std::atomic<ThreadNumber> thread_{0};
};

}  // namespace checks
