// The platform's part in a failed check: its line to the debugger output (platform/checks.h).
#include <checks/testing.h>
#include <platform/checks.h>
#include <platform/testing.h>
#include <platform/winapi.h>

namespace platform::checks::detail {

void ToDebugger(const char* line) {
  OutputDebugStringA(line);
}

}  // namespace platform::checks::detail

namespace platform::testing {

void SetCheckFailureAborts(bool aborts) {
  ::checks::testing::SetFailureAborts(aborts);
}

bool CheckFailureAborts() {
  return ::checks::testing::FailureAborts();
}

}  // namespace platform::testing
