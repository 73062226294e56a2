// A mutex that knows whether the calling thread holds it, so a member that needs it held
// (the *Locked members) can check that it is. Use it with std::lock_guard / std::unique_lock
// and std::condition_variable_any, which lock and unlock it through lock() and unlock().
#pragma once

#include <platform/winapi.h>

#include <atomic>
#include <mutex>

namespace platform::detail {

class CheckedMutex {
 public:
  void lock() {
    mutex_.lock();
    owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (!mutex_.try_lock()) return false;
    owner_.store(GetCurrentThreadId(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    owner_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
  }
  // Only the holder writes its own id, and only it could see it: no ordering is needed.
  bool HeldByCaller() const {
    return owner_.load(std::memory_order_relaxed) == GetCurrentThreadId();
  }

 private:
  std::mutex mutex_;
  std::atomic<DWORD> owner_{0};
};

}  // namespace platform::detail
