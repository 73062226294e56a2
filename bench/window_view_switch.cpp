// How long a change of view in the text area's context menu takes: the window holds 100,000
// received bursts and redraws them all in the new view, from the choice until the text area
// has been laid out and painted again. Two loads: one-line replies (18 bytes, no line end)
// and full reads of random bytes (2048 bytes each, as many as the kept bytes' bound holds).
//
//   window_view_switch [ROUNDS]   (3 unless told; Qt's offscreen platform unless
//                                  QT_QPA_PLATFORM is set; settings in a temporary directory)
#include <platform/vcl.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Unit1.h"
#include "pump/exception_box.h"
#include "pump/guarded_application.h"
#include "pump/qt_message_pump.h"
#include "received/memo_appender.h"
#include "received/received_view.h"
#include "window_bench.h"

namespace {

using window_bench::ResidentKb;
using window_bench::RunLoopFor;

struct Step {
  const char* name;
  views::View view;
  bool stamped;
};

const Step kSteps[] = {
    {"Texto -> Texto com controles", views::View::kControls, false},
    {"-> Hexadecimal", views::View::kHex, false},
    {"-> Carimbo de hora on (hex)", views::View::kHex, true},
    {"-> Texto (stamped)", views::View::kText, true},
    {"-> Carimbo de hora off (Texto)", views::View::kText, false},
};

// One load: fills a fresh window with `bursts`, then times every step ROUNDS times.
void Measure(const char* load, const std::vector<std::string>& bursts, int rounds) {
  TForm1 window;
  Form1 = &window;
  window.show();
  RunLoopFor(200);
  ReceivedView* view = window.Received();
  for (const std::string& b : bursts)
    window.SerialLine1ReceiveData(const_cast<char*>(b.data()),
                                  static_cast<std::uint16_t>(b.size()));
  window.FlushReceived();
  window.Memo1->viewport()->repaint();

  std::printf("\n%s: %zu bursts received, %zu kept (%.1f MB), %d lines shown, resident %.1f MB\n",
              load, bursts.size(), view->Store().Size(), view->Store().Bytes() / 1048576.0,
              window.Memo1->document()->blockCount() - 1, ResidentKb() / 1024.0);
  std::printf("| step | lines after | median ms | min ms | max ms |\n|---|---|---|---|---|\n");
  std::vector<std::vector<double>> times(std::size(kSteps));
  std::vector<int> lines(std::size(kSteps));
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t s = 0; s < std::size(kSteps); ++s) {
      QElapsedTimer clock;
      clock.start();
      view->SetView(kSteps[s].view);
      view->SetStamped(kSteps[s].stamped);
      window.Memo1->viewport()->repaint();  // laid out and painted, not only queued
      times[s].push_back(clock.nsecsElapsed() / 1e6);
      lines[s] = window.Memo1->document()->blockCount() - 1;
      QCoreApplication::processEvents();
    }
  }
  for (std::size_t s = 0; s < std::size(kSteps); ++s) {
    std::vector<double>& t = times[s];
    std::sort(t.begin(), t.end());
    std::printf("| %s | %d | %.0f | %.0f | %.0f |\n", kSteps[s].name, lines[s], t[t.size() / 2],
                t.front(), t.back());
  }
  std::printf("resident after the switches: %.1f MB\n", ResidentKb() / 1024.0);
  Form1 = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  // The window remembers the last view chosen: in settings of the benchmark's own.
  window_bench::WindowProcess process(argc, argv, "window_view_switch", true);

  std::printf("change of view, platform %s, %d rounds\n", qgetenv("QT_QPA_PLATFORM").constData(),
              rounds);
  Measure("one-line replies", std::vector<std::string>(100000, "ST,GS,+00012.34 kg"), rounds);

  std::mt19937 random(2048);
  // More than the kept bytes' bound (32 MiB) holds.
  std::vector<std::string> reads(20000, std::string(2048, '\0'));
  for (std::string& r : reads)
    for (char& c : r) c = static_cast<char>(random());
  Measure("2048-byte reads of random bytes", reads, rounds);
  return 0;
}
