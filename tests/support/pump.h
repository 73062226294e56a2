// Waiting on the user-interface thread: pumps the calling thread's platform messages (so a
// component's notification window gets its posts) until a condition holds, with a bound.
// Between rounds it sleeps in the platform's wait for queue input, never in a fixed sleep.
#pragma once

#include <platform/winapi.h>

#include <functional>

namespace test {

// True when `done` held within `timeoutMs`; `done` is tested after every round of messages.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000);

}  // namespace test
