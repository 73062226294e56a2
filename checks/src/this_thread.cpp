#include <checks/this_thread.h>

#include <atomic>

namespace checks::detail {

ThreadNumber NewThreadNumber() {
  // 64 bits: a process would need centuries of new threads to wrap around.
  static std::atomic<ThreadNumber> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace checks::detail
