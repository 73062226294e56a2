// What the window's benchmarks share: the process's resident memory and a plain wait in the
// event loop.
#pragma once

#include <QEventLoop>
#include <QTimer>
#include <fstream>
#include <string>

namespace window_bench {

// VmRSS of /proc/self/status, in KB; -1 when it cannot be read.
inline long ResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Runs the event loop for `ms`.
inline void RunLoopFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace window_bench
