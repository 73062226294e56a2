// The window's resident memory under a flood of text without line ends, against the same flood
// with them, in Silêncio and in Linha: a peer process writes printable bytes into a kernel
// pseudo-terminal at a fixed rate while the window shows them; each flood runs in a fresh
// process of its own (this program started again), so no flood inherits another's heap.
// Figures: the peak resident set during the flood, after "Fecha Porta" and after "Limpar".
//
//   window_flood_memory [SECONDS=20] [ROUNDS=3] [MB_PER_S=50]
//       (Qt's offscreen platform unless QT_QPA_PLATFORM is set; FLOOD_STATUS=1 also prints
//       each flood's Rss lines of /proc/self/status after "Limpar", on standard error)
#include <common/process.h>
#include <common/pty.h>
#include <common/stats.h>
#include <fcntl.h>
#include <platform/vcl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTextDocument>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Unit1.h"
#include "pump/exception_box.h"
#include "pump/guarded_application.h"
#include "pump/qt_message_pump.h"
#include "received/received_view.h"
#include "window_bench.h"

namespace {

using window_bench::ResidentKb;
using window_bench::RunLoopFor;

// Bytes a line of the flood with line ends: a line of a talkative device.
constexpr std::size_t kLineLength = 64;

std::string FloodPattern(bool lineEnds) {
  std::string pattern;
  unsigned seed = 12345;
  for (int line = 0; line < 1024; ++line) {
    for (std::size_t i = 0; i < kLineLength - 2; ++i) {
      seed = seed * 1103515245u + 12345u;
      pattern += static_cast<char>('!' + (seed >> 16) % 94);  // printable, no blank
    }
    pattern += lineEnds ? "\r\n" : "ab";
  }
  return pattern;
}

// A forked peer: writes `pattern` repeated into `fd` at `bytesPerSecond` (in 10 ms steps) until
// killed. Only write() and clock calls: safe in the child of a process with threads.
pid_t StartPacedWriter(int fd, const std::string& pattern, double bytesPerSecond) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const std::size_t step = static_cast<std::size_t>(bytesPerSecond / 100);
  std::size_t at = 0;
  timespec next{};
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    for (std::size_t left = step; left > 0;) {
      const std::size_t n = std::min(left, pattern.size() - at);
      const ssize_t wrote = write(fd, pattern.data() + at, n);
      if (wrote < 0 && errno != EINTR) _exit(1);
      if (wrote <= 0) continue;
      left -= static_cast<std::size_t>(wrote);
      at = (at + static_cast<std::size_t>(wrote)) % pattern.size();
    }
    next.tv_nsec += 10'000'000;
    if (next.tv_nsec >= 1'000'000'000) {
      next.tv_nsec -= 1'000'000'000;
      ++next.tv_sec;
    }
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
  }
}

struct FloodFigures {
  double peakMb = 0;
  double closedMb = 0;
  double clearedMb = 0;
  double idleMb = 0;
};

// One flood in this process; prints its figures on one line for the parent.
int RunFlood(int& argc, char** argv, frames::Mode mode, bool lineEnds, double seconds,
             double megabytesPerSecond) {
  window_bench::WindowProcess process(argc, argv, "window_flood_memory", true);

  TForm1 window;
  Form1 = &window;
  window.show();
  window.Received()->SetFraming(mode);
  window.Received()->SetLineEnd(frames::LineEnd::kCrLf);
  RunLoopFor(500);

  int master = -1, terminal = -1;
  char path[256] = {};
  if (openpty(&master, &terminal, path, nullptr, nullptr) != 0) {
    std::perror("openpty");
    return 1;
  }
  bench::MakeRaw(master);
  close(terminal);
  window.ComboBox1->setEditText(path);
  window.ComboBox1Exit(&window);
  window.btnStart->click();
  if (!window.SerialLine1->IsOpen()) return 1;
  RunLoopFor(300);
  FloodFigures figures;
  figures.idleMb = ResidentKb() / 1024.0;

  const pid_t writer = StartPacedWriter(master, FloodPattern(lineEnds), megabytesPerSecond * 1e6);
  QDeadlineTimer end(static_cast<qint64>(seconds * 1000));
  long peakKb = 0;
  while (!end.hasExpired()) {
    RunLoopFor(100);
    peakKb = std::max(peakKb, ResidentKb());
  }
  kill(writer, SIGKILL);
  bench::Reap(writer);
  window.btnStop->click();
  close(master);
  RunLoopFor(1000);
  figures.peakMb = peakKb / 1024.0;
  figures.closedMb = ResidentKb() / 1024.0;
  const QTextDocument* document = window.Memo1->document();
  const int lines = document->blockCount() - 1;
  const int characters = document->characterCount();
  window.Received()->Clear();
  RunLoopFor(500);
  figures.clearedMb = ResidentKb() / 1024.0;
  if (qEnvironmentVariableIsSet("FLOOD_STATUS")) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("Rss", 0) == 0) std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::printf("figures %.1f %.1f %.1f %.1f %d %d\n", figures.peakMb, figures.closedMb,
              figures.clearedMb, figures.idleMb, lines, characters);
  return 0;
}

// Runs one flood in a fresh process of this program.
FloodFigures FloodInChild(const char* self, frames::Mode mode, bool lineEnds, double seconds,
                          double megabytesPerSecond) {
  const std::string command =
      bench::Format("'%s' --flood %d %d %g %g", self, static_cast<int>(mode), lineEnds ? 1 : 0,
                    seconds, megabytesPerSecond);
  FloodFigures figures;
  FILE* child = popen(command.c_str(), "r");
  if (!child) {
    bench::Shortfall("could not start %s", command.c_str());
    return figures;
  }
  char line[512];
  int lines = 0, characters = 0;
  bool got = false;
  while (std::fgets(line, sizeof line, child)) {
    got = got ||
          std::sscanf(line, "figures %lf %lf %lf %lf %d %d", &figures.peakMb, &figures.closedMb,
                      &figures.clearedMb, &figures.idleMb, &lines, &characters) == 6;
  }
  if (pclose(child) != 0 || !got) bench::Shortfall("flood %s failed", command.c_str());
  std::fprintf(stderr,
               "  %s, %s: peak %.1f MB, closed %.1f MB, cleared %.1f MB; %d lines, %d "
               "characters shown\n",
               mode == frames::Mode::kSilence ? "Silêncio" : "Linha",
               lineEnds ? "with line ends" : "without", figures.peakMb, figures.closedMb,
               figures.clearedMb, lines, characters);
  return figures;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "--flood") == 0) {
    int qtArgc = 1;
    return RunFlood(qtArgc, argv, static_cast<frames::Mode>(std::atoi(argv[2])),
                    std::atoi(argv[3]) != 0, std::atof(argv[4]), std::atof(argv[5]));
  }
  const double seconds = bench::NumberArg(argc, argv, 1, 20);
  const int rounds = static_cast<int>(bench::NumberArg(argc, argv, 2, 3));
  const double rate = bench::NumberArg(argc, argv, 3, 50);

  struct Case {
    frames::Mode mode;
    const char* name;
    std::vector<FloodFigures> with, without;
  };
  std::vector<Case> cases{{frames::Mode::kSilence, "Silêncio", {}, {}},
                          {frames::Mode::kLine, "Linha", {}, {}}};
  std::vector<std::function<void()>> steps;
  for (Case& c : cases) {
    steps.push_back([&] { c.with.push_back(FloodInChild(argv[0], c.mode, true, seconds, rate)); });
    steps.push_back(
        [&] { c.without.push_back(FloodInChild(argv[0], c.mode, false, seconds, rate)); });
  }
  bench::RunRounds(rounds, steps);

  std::printf(
      "window flood of %.0f MB/s for %.0f s, %d rounds; lines of %zu bytes with line "
      "ends\n",
      rate, seconds, rounds, kLineLength);
  bench::PrintHeader();
  auto pick = [](const std::vector<FloodFigures>& runs, double FloodFigures::*figure) {
    std::vector<double> values;
    for (const FloodFigures& run : runs) values.push_back(run.*figure);
    return values;
  };
  for (const Case& c : cases) {
    const struct {
      const char* what;
      double FloodFigures::*figure;
      const char* goal;
    } rows[] = {{"peak resident during the flood", &FloodFigures::peakMb, "<= 1.20x"},
                {"resident after Fecha Porta", &FloodFigures::closedMb, ""},
                {"resident after Limpar", &FloodFigures::clearedMb, ""}};
    for (const auto& row : rows) {
      const std::vector<double> measured = pick(c.without, row.figure);
      const std::vector<double> reference = pick(c.with, row.figure);
      bench::PrintRow(bench::Format("%s, no line ends: %s", c.name, row.what),
                      bench::SpreadOf(bench::Ratios(measured, reference)), measured.size(),
                      bench::Format("%.1f MB", bench::Median(measured)),
                      bench::Format("%.1f MB with line ends", bench::Median(reference)), row.goal);
    }
  }
  std::vector<double> idle;
  for (const Case& c : cases) {
    const std::vector<double> some = pick(c.with, &FloodFigures::idleMb);
    idle.insert(idle.end(), some.begin(), some.end());
  }
  bench::PrintRow("resident with the port open, before a flood", std::nullopt, idle.size(),
                  bench::Format("%.1f MB", bench::Median(idle)), "", "");
  return bench::ExitStatus();
}
