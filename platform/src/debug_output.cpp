// The debugger-output sink: the innermost DebugOutputCapture, else stderr when shown, else
// nowhere.
#include <platform/debug_output.h>
#include <platform/testing.h>
#include <platform/winapi.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// The lock guards the other three fields; captures counts the live DebugOutputCapture objects,
// which all share the one texts list.
struct Sink {
  std::mutex lock;
  std::condition_variable changed;
  int captures = 0;
  std::vector<std::string> texts;
};

Sink& TheSink() {
  // Never deleted, so text sent during static destruction still finds a live lock.
  static auto* sink = new Sink;
  return *sink;
}

// Unset or exactly "0" means hidden; any other value, even an empty one, means shown.
bool ShownByEnvironment() {
  const char* value = std::getenv("COMUNICACAO_DEBUG_OUTPUT");
  return value != nullptr && std::strcmp(value, "0") != 0;
}

// The environment is read once, on the first call; after that only ShowDebugOutput changes the
// flag.
std::atomic<bool>& Shown() {
  static std::atomic<bool> shown{ShownByEnvironment()};
  return shown;
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  if (sink.captures == 0) {
    if (Shown().load(std::memory_order_relaxed)) std::fprintf(stderr, "%s\n", text);
    return;
  }
  sink.texts.emplace_back(text);
  sink.changed.notify_all();
}

namespace platform {

void ShowDebugOutput(bool show) {
  Shown().store(show, std::memory_order_relaxed);
}

bool DebugOutputShown() {
  return Shown().load(std::memory_order_relaxed);
}

}  // namespace platform

namespace platform::testing {

DebugOutputCapture::DebugOutputCapture() {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  // Only the step from 0 to 1 clears; a nested capture (1 to 2) keeps and sees the outer one's
  // texts.
  if (sink.captures++ == 0) sink.texts.clear();
}

DebugOutputCapture::~DebugOutputCapture() {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  --sink.captures;
}

std::vector<std::string> DebugOutputCapture::Texts() const {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  return sink.texts;
}

bool DebugOutputCapture::WaitFor(const std::string& text, DWORD timeoutMs) const {
  Sink& sink = TheSink();
  std::unique_lock lock(sink.lock);
  // The list is searched before sleeping, so a text that already arrived returns at once; waiting
  // releases the lock so OutputDebugStringA can append.
  return sink.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& t : sink.texts) {
      if (t == text) return true;
    }
    return false;
  });
}

}  // namespace platform::testing
