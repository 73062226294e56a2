// A mutex that knows whether the calling thread holds it, so a member that needs it held (the
// *Locked members) can check that it is, and one that must run without it (it calls out, or
// takes it itself) can check that too. Use it with std::lock_guard / std::unique_lock and
// std::condition_variable_any, which lock and unlock it through lock() and unlock().
#pragma once

#include <checks/this_thread.h>
#include <pthread.h>

#include <atomic>

namespace checks {

class CheckedMutex {
 public:
  enum class OnContention {
    Sleep,
    // For a lock held a few dozen instructions at a time by several threads (a message
    // queue posted to from many ports): spin briefly before sleeping, since the holder is
    // nearly always done sooner than a sleep and a wake-up (two system calls) would take.
    SpinThenSleep,
  };

  explicit CheckedMutex(OnContention contention = OnContention::Sleep) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    if (contention == OnContention::SpinThenSleep) {
      pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    }
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~CheckedMutex() { pthread_mutex_destroy(&mutex_); }
  CheckedMutex(const CheckedMutex&) = delete;
  CheckedMutex& operator=(const CheckedMutex&) = delete;

  void lock() {
    pthread_mutex_lock(&mutex_);
    holder_.store(ThisThread(), std::memory_order_relaxed);
  }
  bool try_lock() {
    if (pthread_mutex_trylock(&mutex_) != 0) return false;
    holder_.store(ThisThread(), std::memory_order_relaxed);
    return true;
  }
  void unlock() {
    holder_.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
  }
  // Only the holder writes its own number, and only it could see it: no ordering is needed.
  bool HeldByCaller() const { return holder_.load(std::memory_order_relaxed) == ThisThread(); }

 private:
  pthread_mutex_t mutex_;
  std::atomic<ThreadNumber> holder_{0};
};

}  // namespace checks
