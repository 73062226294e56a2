// Rules the code states, checked while it runs: which thread may call an object, which lock a
// member needs held, which states cannot happen.
//
// COMUNICACAO_CHECK(condition, rule) tests `condition` where the build has checks (the CMake
// option COMUNICACAO_CHECKS, on by default); without them it compiles to nothing but still
// type-checks. A failed check names its rule: "Check failed: <rule> (file:line)" goes to
// standard error. What follows is the build's choice (COMUNICACAO_CHECKS_ABORT, on in the
// sanitizer builds and in every build tools/test makes): abort; or, for a program in use, log
// that line once per check (to standard error and to the failure output a layer above may add,
// checks/failure_output.h) and go on.
//
// Standard C++ only: every layer may use it, and comm/ still builds against the real
// <windows.h>.
#pragma once

#include <atomic>

namespace checks {

#if defined(COMUNICACAO_CHECKS)
inline constexpr bool kEnabled = true;
#else
inline constexpr bool kEnabled = false;
#endif

// A check at `file`:`line` failed. `reported` is that check's own flag, for logging it once.
[[gnu::cold]] void Failed(const char* rule, const char* file, int line,
                          std::atomic<bool>* reported);

}  // namespace checks

#if defined(COMUNICACAO_CHECKS)
#define COMUNICACAO_CHECK(condition, rule)                                     \
  do {                                                                         \
    if (!(condition)) [[unlikely]] {                                           \
      static std::atomic<bool> comunicacao_check_reported{false};              \
      ::checks::Failed(rule, __FILE__, __LINE__, &comunicacao_check_reported); \
    }                                                                          \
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
