// Wake-ups of an idle open port: a pseudo-terminal port with the component's time-outs, its
// comm-event wait and a read pending and a thread blocked on both events (as the read thread
// is), measured over SECONDS (10) by the context switches of every thread of the process
// except the one measuring. Prints the rate, asserts nothing. Usage: serial_idle [SECONDS]
#include <platform/winapi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "common/process.h"
#include "common/pty.h"
#include "common/stats.h"

int main(int argc, char** argv) {
  const double seconds = bench::NumberArg(argc, argv, 1, 10);
  bench::Pty pty;
  HANDLE port = CreateFileA(pty.Slave().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "CreateFileA failed: %u\n", GetLastError());
    return 1;
  }
  COMMTIMEOUTS timeouts{250, 0, 0, 0, 0};
  SetCommTimeouts(port, &timeouts);
  SetCommMask(port, EV_ERR);

  OVERLAPPED readOv{}, eventOv{};
  readOv.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  eventOv.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::uint8_t buffer[2048];
  DWORD mask = 0;
  const bool readPending = !ReadFile(port, buffer, sizeof buffer, nullptr, &readOv) &&
                           GetLastError() == ERROR_IO_PENDING;
  const bool eventPending =
      !WaitCommEvent(port, &mask, &eventOv) && GetLastError() == ERROR_IO_PENDING;
  std::thread reader([&] {
    HANDLE handles[3] = {stop, eventOv.hEvent, readOv.hEvent};
    WaitForMultipleObjects(3, handles, FALSE, INFINITE);
  });

  const pid_t self = bench::CurrentTid();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let start-up settle
  int threads = 0;
  const long long before = bench::ContextSwitchesExcept(self, &threads);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const long long after = bench::ContextSwitchesExcept(self, &threads);

  std::printf("serial_idle: port open, read %s, comm-event wait %s, %d threads besides main\n",
              readPending ? "pending" : "NOT pending", eventPending ? "pending" : "NOT pending",
              threads);
  std::printf("context switches in %.0f s: %lld  (%.2f wake-ups per second)\n\n", seconds,
              after - before, (after - before) / seconds);
  bench::PrintHeader();
  bench::PrintRow(
      "idle wake-ups, port alone with a read and a comm-event wait pending", std::nullopt, 1,
      bench::Format("%.2f per s (%lld switches)", (after - before) / seconds, after - before), "",
      "0");

  SetEvent(stop);
  reader.join();
  CloseHandle(port);
  CloseHandle(readOv.hEvent);
  CloseHandle(eventOv.hEvent);
  CloseHandle(stop);
  return 0;
}
