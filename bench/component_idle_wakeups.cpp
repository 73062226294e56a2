// Wake-ups of the component with its port open and idle: the context switches of every
// thread of the process but the measuring one over SECONDS (5), while that thread sleeps in
// the platform's message wait and nothing arrives on the pseudo-terminal. Prints the rate,
// asserts nothing. Usage: component_idle_wakeups [SECONDS]
#include <comm/SerialLine.h>

#include <cstdio>

#include "common/process.h"
#include "common/pty.h"
#include "common/stats.h"

int main(int argc, char** argv) {
  const double seconds = bench::NumberArg(argc, argv, 1, 5);
  bench::Pty pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.Slave());
  line.OpenPort();
  Application->ProcessMessages();
  // Let the threads settle into their waits after their start reports.
  MsgWaitForMultipleObjects(0, nullptr, FALSE, 500, QS_ALLINPUT);
  const pid_t self = bench::CurrentTid();
  int threads = 0;
  const long long before = bench::ContextSwitchesExcept(self, &threads);
  MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(seconds * 1000), QS_ALLINPUT);
  const long long after = bench::ContextSwitchesExcept(self, &threads);
  line.ClosePort();
  Application->ProcessMessages();

  std::printf("component idle with its port open, %d threads besides the measuring one, %.0f s\n\n",
              threads, seconds);
  bench::PrintHeader();
  bench::PrintRow(
      "idle wake-ups, TSerialLine with its port open", std::nullopt, 1,
      bench::Format("%.2f per s (%lld switches)", (after - before) / seconds, after - before), "",
      "0");
  return 0;
}
