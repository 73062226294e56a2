// The component's side of a benchmark: the calling thread's message loop, run until the
// awaited thing happened.
#pragma once

#include <platform/vcl.h>

#include <chrono>

namespace bench {

// Handles the calling thread's messages until done() holds; false after `timeoutMs` without.
template <class Done>
bool PumpUntil(Done done, long timeoutMs = 60000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    Application->ProcessMessages();
    if (done()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left), QS_ALLINPUT);
  }
  return true;
}

}  // namespace bench
