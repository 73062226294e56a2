// What a failed check does: abort, or log once and go on (see platform/checks.h).
#include <platform/checks.h>
#include <platform/testing.h>
#include <platform/winapi.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#if defined(COMUNICACAO_CHECKS_ABORT)
constexpr bool kAbortByDefault = true;
#else
constexpr bool kAbortByDefault = false;
#endif

std::atomic<bool>& Aborts() {
  static std::atomic<bool> aborts{kAbortByDefault};
  return aborts;
}

}  // namespace

namespace platform::checks {

void Failed(const char* rule, const char* file, int line, std::atomic<bool>* reported) {
  const std::string text =
      std::string("Check failed: ") + rule + " (" + file + ":" + std::to_string(line) + ")";
  if (Aborts().load(std::memory_order_relaxed)) {
    // stderr first: it needs no lock, so it is there even when the debugger-output sink's
    // own lock is the one held wrongly.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
  }
  if (reported->exchange(true, std::memory_order_relaxed)) return;
  OutputDebugStringA(text.c_str());
}

}  // namespace platform::checks

namespace platform::testing {

void SetCheckFailureAborts(bool aborts) {
  Aborts().store(aborts, std::memory_order_relaxed);
}

bool CheckFailureAborts() {
  return Aborts().load(std::memory_order_relaxed);
}

}  // namespace platform::testing
