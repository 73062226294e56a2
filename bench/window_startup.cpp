// Time from the program's start to its window shown (first painted), measured over fresh
// processes: this program runs itself once per sample, and each child reports the monotonic
// clock at its window's first paint. The parent's clock is read just before the fork, so the
// figure includes loading Qt and the platform, as a user's start would.
//
//   window_startup [SAMPLES]      (Qt's offscreen platform unless QT_QPA_PLATFORM is set)
#include <platform/vcl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "Unit1.h"
#include "pump/exception_box.h"
#include "pump/guarded_application.h"
#include "pump/qt_message_pump.h"

namespace {

double MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Quits at the window's first paint, after printing the clock.
class FirstPaint : public QObject {
 public:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      std::printf("%.3f\n", MonotonicMs());
      std::fflush(stdout);
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return false;
  }

 private:
  bool seen_ = false;
};

int Child(int argc, char** argv) {
  GuardedApplication qtApplication(argc, argv);
  Application->Initialize();
  Application->Title = "Comunicação";
  exception_box::Install();
  QtMessagePump pump;
  TForm1 window;
  Form1 = &window;
  FirstPaint watcher;
  window.installEventFilter(&watcher);
  window.show();
  return qtApplication.exec();
}

// Runs one child and returns its start-to-shown time in ms, or a negative value.
double Sample(const char* self) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  double start = MonotonicMs();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[0]);
    close(pipeFds[1]);
    execl(self, self, "--child", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pipeFds[1]);
  char text[64] = {};
  ssize_t n = read(pipeFds[0], text, sizeof text - 1);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (n <= 0) return -1;
  return std::atof(text) - start;
}

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc >= 2 && std::string(argv[1]) == "--child") return Child(argc, argv);

  int samples = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 10;
  std::vector<double> times;
  for (int i = 0; i < samples; ++i) {
    double ms = Sample("/proc/self/exe");
    if (ms < 0) {
      std::fprintf(stderr, "window_startup: sample %d failed\n", i);
      return 1;
    }
    times.push_back(ms);
  }
  std::sort(times.begin(), times.end());
  std::printf("window start to first paint, %d fresh processes, platform %s\n", samples,
              qgetenv("QT_QPA_PLATFORM").constData());
  std::printf("| min ms | median ms | max ms |\n|---|---|---|\n");
  std::printf("| %.1f | %.1f | %.1f |\n", times.front(), times[times.size() / 2], times.back());
  return 0;
}
