// The debugger-output sink: stderr by default, or the innermost DebugOutputCapture.
#include <platform/testing.h>
#include <platform/winapi.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

struct Sink {
  std::mutex lock;
  std::condition_variable changed;
  int captures = 0;
  std::vector<std::string> texts;
};

Sink& TheSink() {
  static auto* sink = new Sink;
  return *sink;
}

}  // namespace

void OutputDebugStringA(LPCSTR text) {
  if (text == nullptr) return;
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
  if (sink.captures == 0) {
    std::fprintf(stderr, "%s\n", text);
    return;
  }
  sink.texts.emplace_back(text);
  sink.changed.notify_all();
}

namespace platform::testing {

DebugOutputCapture::DebugOutputCapture() {
  Sink& sink = TheSink();
  std::lock_guard guard(sink.lock);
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
  return sink.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (const auto& t : sink.texts) {
      if (t == text) return true;
    }
    return false;
  });
}

}  // namespace platform::testing
