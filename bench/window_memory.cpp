// The window's resident memory: idle with the port closed, idle with a port open (a kernel
// pseudo-terminal), and with the text area filled to its line bound by a flood of replies;
// also the processor time the window spends while idle with the port open.
//
//   window_memory            (Qt's offscreen platform unless QT_QPA_PLATFORM is set)
#include <fcntl.h>
#include <platform/vcl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "Unit1.h"
#include "pump/exception_box.h"
#include "pump/guarded_application.h"
#include "pump/qt_message_pump.h"
#include "received/memo_appender.h"
#include "window_bench.h"

namespace {

using window_bench::ResidentKb;
using window_bench::RunLoopFor;

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
         (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

bool RunLoopUntil(const std::function<bool()>& done, int ms) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  window_bench::WindowProcess process(argc, argv, "window_memory", false);

  TForm1 window;
  Form1 = &window;
  window.show();
  RunLoopFor(1000);
  long closedKb = ResidentKb();

  int master = -1, terminal = -1;
  char path[256] = {};
  if (openpty(&master, &terminal, path, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  termios raw{};
  tcgetattr(master, &raw);
  cfmakeraw(&raw);
  tcsetattr(master, TCSANOW, &raw);
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  close(terminal);

  window.ComboBox1->setEditText(path);
  window.ComboBox1Exit(&window);
  window.btnStart->click();
  if (!window.SerialLine1->IsOpen()) return 1;
  RunLoopFor(1000);
  double cpuBefore = CpuSeconds();
  RunLoopFor(3000);
  double idleCpuMs = (CpuSeconds() - cpuBefore) * 1e3 / 3.0;
  long openKb = ResidentKb();

  // A flood: weight frames as fast as the pseudo-terminal takes them, until the text area
  // holds its bound of lines.
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const std::string frame = "ST,GS,+00012.34 kg\r\n";
    std::string chunk;
    for (int i = 0; i < 100; ++i) chunk += frame;
    while (!stop.load()) {
      if (write(master, chunk.data(), chunk.size()) >= 0 || errno == EINTR) continue;
      if (errno != EAGAIN) break;
      pollfd p{master, POLLOUT, 0};
      poll(&p, 1, 100);  // wakes now and then to see the stop flag
    }
  });
  auto start = std::chrono::steady_clock::now();
  bool filled = RunLoopUntil(
      [&] { return window.Memo1->document()->blockCount() > MemoAppender::kMaxLines; }, 120000);
  double fillSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  RunLoopFor(2000);  // the bound holds while the flood goes on
  long fullKb = ResidentKb();
  stop.store(true);
  flood.join();
  window.btnStop->click();
  close(master);

  std::printf("window resident memory, platform %s\n", qgetenv("QT_QPA_PLATFORM").constData());
  std::printf("| state | resident MB |\n|---|---|\n");
  std::printf("| idle, port closed | %.1f |\n", closedKb / 1024.0);
  std::printf("| idle, port open (pseudo-terminal) | %.1f |\n", openKb / 1024.0);
  std::printf("| text area at its bound of %d lines, flood going on | %.1f |\n",
              MemoAppender::kMaxLines, fullKb / 1024.0);
  std::printf("\nidle with the port open: %.3f ms of processor time per second\n", idleCpuMs);
  if (filled)
    std::printf("flood of 20-byte frames: text area full after %.1f s\n", fillSeconds);
  else
    std::printf("flood: the text area did not reach its bound within 120 s\n");
  return 0;
}
