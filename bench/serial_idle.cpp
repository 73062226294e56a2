// Wake-ups of an idle open port: a pseudo-terminal port with the component's time-outs, its
// comm-event wait and a read pending and a thread blocked on both events (as the read thread
// is), measured over 10 s by the context switches of every thread of the process except the
// one measuring (/proc/self/task/*/status: voluntary + nonvoluntary).
//
// Usage: serial_idle [seconds]
#include <dirent.h>
#include <platform/winapi.h>
#include <pty.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Context switches of every thread but `except`, and how many threads were counted.
long long Switches(pid_t except, int* threads) {
  long long total = 0;
  *threads = 0;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (std::atoi(e->d_name) == except) continue;
    std::ifstream status(std::string("/proc/self/task/") + e->d_name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
          line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
        total += std::atoll(line.substr(line.find(':') + 1).c_str());
      }
    }
    ++*threads;
  }
  closedir(dir);
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  int master = -1, slave = -1;
  char name[256] = {};
  if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  close(slave);
  HANDLE port = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OVERLAPPED, nullptr);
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
  bool readPending = !ReadFile(port, buffer, sizeof buffer, nullptr, &readOv) &&
                     GetLastError() == ERROR_IO_PENDING;
  bool eventPending = !WaitCommEvent(port, &mask, &eventOv) && GetLastError() == ERROR_IO_PENDING;
  std::thread reader([&] {
    HANDLE handles[3] = {stop, eventOv.hEvent, readOv.hEvent};
    WaitForMultipleObjects(3, handles, FALSE, INFINITE);
  });

  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let start-up settle
  int threads = 0;
  long long before = Switches(self, &threads);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long long after = Switches(self, &threads);

  std::printf("serial_idle: port open, read %s, comm-event wait %s, %d threads besides main\n",
              readPending ? "pending" : "NOT pending", eventPending ? "pending" : "NOT pending",
              threads);
  std::printf("context switches in %d s: %lld  (%.2f wake-ups per second)\n", seconds,
              after - before, static_cast<double>(after - before) / seconds);

  SetEvent(stop);
  reader.join();
  CloseHandle(port);
  CloseHandle(readOv.hEvent);
  CloseHandle(eventOv.hEvent);
  CloseHandle(stop);
  close(master);
  return 0;
}
