// What a failed check does: abort, or log once and go on (see checks/check.h).
#include <checks/check.h>
#include <checks/failure_output.h>
#include <checks/testing.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

#if defined(COMUNICACAO_CHECKS_ABORT)
constexpr bool kAbortByDefault = true;
#else
constexpr bool kAbortByDefault = false;
#endif

// Constant-initialised, so an output set from another file's static initialiser is never
// overwritten by this one's.
constinit std::atomic<bool> g_aborts{kAbortByDefault};
constinit std::atomic<checks::FailureOutput> g_output{nullptr};

}  // namespace

namespace checks {

void Failed(const char* rule, const char* file, int line, std::atomic<bool>* reported) {
  const std::string text =
      std::string("Check failed: ") + rule + " (" + file + ":" + std::to_string(line) + ")";
  if (g_aborts.load(std::memory_order_relaxed)) {
    // stderr only: it needs no lock, so the line is there even when the failure output's own
    // lock is the one held wrongly.
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
    std::abort();
  }
  if (reported->exchange(true, std::memory_order_relaxed)) return;
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  if (const FailureOutput output = g_output.load(std::memory_order_acquire)) output(text.c_str());
}

FailureOutput SetFailureOutput(FailureOutput output) {
  return g_output.exchange(output, std::memory_order_acq_rel);
}

}  // namespace checks

namespace checks::testing {

void SetFailureAborts(bool aborts) {
  g_aborts.store(aborts, std::memory_order_relaxed);
}

bool FailureAborts() {
  return g_aborts.load(std::memory_order_relaxed);
}

}  // namespace checks::testing
