// Rules the code states, checked while it runs: which thread may call an object, which lock a
// member needs held, which states cannot happen.
//
// COMUNICACAO_CHECK(condition, rule) tests `condition` where the build has checks (the CMake
// option COMUNICACAO_CHECKS, on by default); without them it compiles to nothing but still
// type-checks. A failed check names its rule. What follows is the build's choice
// (COMUNICACAO_CHECKS_ABORT, on in the sanitizer builds and in every build tools/test makes):
// abort, after "Check failed: <rule>" on stderr and the debugger output; or log that line once
// per check to the debugger output (OutputDebugStringA) and go on, for a program in use.
//
// Standard C++ and <platform/winapi.h> only, so comm/ can use it and still build against the
// real <windows.h>.
#pragma once

#include <platform/winapi.h>

#include <atomic>

namespace platform::checks {

#if defined(COMUNICACAO_CHECKS)
inline constexpr bool kEnabled = true;
#else
inline constexpr bool kEnabled = false;
#endif

// A check at `file`:`line` failed. `reported` is that check's own flag, for logging it once.
[[gnu::cold]] void Failed(const char* rule, const char* file, int line,
                          std::atomic<bool>* reported);

// The thread an object belongs to: the one that made it, unless moved by Bind.
class OwnerThread {
 public:
  OwnerThread() : id_(GetCurrentThreadId()) {}
  bool IsCurrent() const { return id_.load(std::memory_order_relaxed) == GetCurrentThreadId(); }
  // From now on the calling thread is the owner.
  void Bind() { id_.store(GetCurrentThreadId(), std::memory_order_relaxed); }

 private:
  std::atomic<DWORD> id_;
};

// A thread role taken by the first thread that plays it (the worker thread of an object made
// elsewhere): true for that thread, false for any other.
class FirstCaller {
 public:
  bool IsCurrent() {
    DWORD expected = 0;
    const DWORD self = GetCurrentThreadId();
    return id_.compare_exchange_strong(expected, self, std::memory_order_relaxed) ||
           expected == self;
  }

 private:
  std::atomic<DWORD> id_{0};
};

}  // namespace platform::checks

#if defined(COMUNICACAO_CHECKS)
#define COMUNICACAO_CHECK(condition, rule)                                               \
  do {                                                                                   \
    if (!(condition)) [[unlikely]] {                                                     \
      static std::atomic<bool> comunicacao_check_reported{false};                        \
      ::platform::checks::Failed(rule, __FILE__, __LINE__, &comunicacao_check_reported); \
    }                                                                                    \
  } while (false)
#else
#define COMUNICACAO_CHECK(condition, rule) \
  do {                                     \
    if (false) {                           \
      (void)(condition);                   \
      (void)(rule);                        \
    }                                      \
  } while (false)
#endif
