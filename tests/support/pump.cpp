/*
 * Alternates between draining the thread's message queue and testing the caller's condition,
 * sleeping in between until new input comes or the deadline is reached.
 */
#include "support/pump.h"

#include <platform/vcl.h>

#include <chrono>

namespace test {

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Application->ProcessMessages();
    if (done()) return true;
    // Less than 1 ms left is cut to 0 and ends the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
  }
}

}  // namespace test
