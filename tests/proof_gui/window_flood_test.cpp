// The window under a flood: a peer writes bursts into the pseudo-terminal as fast as it
// carries them while the window shows them. A probe timer in the window's event loop records
// the longest time the loop went without serving it; resident memory is sampled. The test
// asserts outcomes only (bytes arrived, the text area stayed within its bound, "Fecha Porta"
// closed the port and the window is back in the closed state); the figures are printed for
// bench/README.md. 2 s by default, 60 s with COMUNICACAO_PROOF_SCALE=long.
#include <platform/testing.h>

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "app_test_support.h"
#include "proof_support.h"
#include "received/memo_appender.h"
#include "support/pty_pair.h"
#include "support/tcp_peer.h"

namespace {

using apptest::WindowTest;

// Times the gaps between its own ticks: a gap much longer than the interval is time the event
// loop spent elsewhere.
class StallProbe {
 public:
  static constexpr int kIntervalMs = 5;

  StallProbe() {
    timer_.setInterval(kIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 gap = clock_.restart();
      longestMs_ = std::max(longestMs_, gap);
      over100_ += gap > 100;
      if (++ticks_ % 50 == 0) {
        peakKb_ = std::max(peakKb_, proof::Holdings::Now().residentKb);
        // Data blocks posted and not yet handled: the depth of the window's message queue.
        peakBlocks_ = std::max(peakBlocks_, platform::testing::LiveLocalBlocks());
      }
    });
    clock_.start();
    timer_.start();
  }
  qint64 LongestGapMs() const { return longestMs_; }
  int GapsOver100Ms() const { return over100_; }
  long PeakResidentKb() const { return peakKb_; }
  std::int64_t PeakBlocksWaiting() const { return peakBlocks_; }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 longestMs_ = 0;
  long peakKb_ = 0;
  std::int64_t peakBlocks_ = 0;
  long ticks_ = 0;
  int over100_ = 0;
};

TEST_F(WindowTest, KeepsServingItsEventLoopUnderAFloodAndClosesAtOnce) {
  const int seconds = static_cast<int>(proof::Sized(2, 60));
  const std::uint64_t seed = proof::Seed("window flood");
  test::PtyPair pty;
  form->ComboBox1->setCurrentText(QString::fromStdString(pty.SlavePath()));
  form->ComboBox1Exit(form.get());
  std::uint64_t bytes = 0;
  std::uint64_t bursts = 0;
  const TReceiveDataEvent show = form->SerialLine1->OnReceiveData();
  form->SerialLine1->SetOnReceiveData([&](void* buffer, std::uint16_t length) {
    bytes += length;
    ++bursts;
    show(buffer, length);
  });
  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen());
  const long residentOpenKb = proof::Holdings::Now().residentKb;

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sent{0};
  std::thread peer([&] {
    proof::ByteStream stream(seed);
    proof::Random sizes(seed ^ 0xf100d);
    std::vector<std::uint8_t> burst(4096);
    while (!stop.load()) {
      const std::size_t n = sizes.Between(1, burst.size());
      stream.Fill(burst.data(), n);
      if (!proof::WriteAll(pty.MasterFd(), burst.data(), n, stop)) break;
      sent += n;
    }
  });

  StallProbe probe;
  {
    // The flood's length: the loop runs (and the probe measures) meanwhile.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  const qint64 longestGapMs = probe.LongestGapMs();
  const long peakKb = probe.PeakResidentKb();
  const int gapsOver100 = probe.GapsOver100Ms();
  const std::int64_t peakBlocks = probe.PeakBlocksWaiting();
  QElapsedTimer closing;
  closing.start();
  form->btnStop->click();
  const qint64 closeMs = closing.elapsed();
  stop = true;
  peer.join();
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InClosedState());
  proof::DrainMessages();

  // What the memo holds now (the text still queued is laid out later, a part per round).
  const int lines = form->Memo1->document()->blockCount() - 1;
  EXPECT_GT(bytes, 0u);
  EXPECT_LE(bytes, sent.load());
  EXPECT_LE(lines, 100000);
  std::ostringstream figures;
  figures << "window flood " << seconds << " s: peer wrote " << sent.load() << " bytes, " << bytes
          << " reached OnReceiveData in " << bursts << " bursts ("
          << static_cast<double>(bytes) / seconds / 1e6 << " MB/s), " << lines
          << " lines shown; longest event-loop gap " << longestGapMs << " ms, " << gapsOver100
          << " gaps over 100 ms (probe every " << StallProbe::kIntervalMs << " ms); resident "
          << residentOpenKb << " KB open, peak " << peakKb << " KB, at most " << peakBlocks
          << " blocks waiting in the queue; Fecha Porta " << closeMs << " ms";
  proof::Report(figures.str());
}

// Ends a flood after a generous bound, so that a step which cannot return while the flood
// lasts fails the test instead of hanging it; Fired tells whether it had to.
class FloodGuard {
 public:
  // Above the test's own waits (30 s), below ctest's limit for the test (120 s).
  static constexpr auto kBound = std::chrono::seconds(60);

  explicit FloodGuard(std::atomic<bool>& stop)
      : thread_([this, &stop] {
          std::unique_lock lock(lock_);
          if (!changed_.wait_for(lock, kBound, [this] { return done_; })) {
            fired_ = true;
            stop = true;
          }
        }) {}
  ~FloodGuard() { Done(); }
  void Done() {
    {
      std::lock_guard lock(lock_);
      done_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  bool Fired() const { return fired_.load(); }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool done_ = false;  // guarded by lock_
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

// The peer floods before the port is opened: the opening's wait for its threads serves the
// window's messages while the read thread keeps posting, and must still end; the window's
// timers run during the flood, and "Fecha Porta" closes while it goes on.
TEST_F(WindowTest, OpensAndClosesWhileAFloodIsAlreadyRunning) {
  const std::uint64_t seed = proof::Seed("flood before opening");
  test::PtyPair pty;
  form->ComboBox1->setCurrentText(QString::fromStdString(pty.SlavePath()));
  form->ComboBox1Exit(form.get());
  // Each block costs the window a millisecond, so the read thread posts far faster than the
  // window handles: its queue never empties while the flood lasts.
  bool slow = true;
  bool showing = true;
  std::uint64_t bytes = 0;
  const TReceiveDataEvent show = form->SerialLine1->OnReceiveData();
  form->SerialLine1->SetOnReceiveData([&](void* buffer, std::uint16_t length) {
    bytes += length;
    if (showing) show(buffer, length);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    while (slow && std::chrono::steady_clock::now() < until) {
    }
  });

  std::atomic<bool> stop{false};
  FloodGuard guard(stop);
  std::thread peer([&] {
    proof::ByteStream stream(seed);
    std::vector<std::uint8_t> burst(4096);
    while (!stop.load()) {
      stream.Fill(burst.data(), burst.size());
      if (!proof::WriteAll(pty.MasterFd(), burst.data(), burst.size(), stop)) break;
    }
  });
  int ticks = 0;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start();

  form->btnStart->click();
  const bool openedDuringFlood = !guard.Fired();
  EXPECT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
  EXPECT_TRUE(openedDuringFlood) << "the opening returned only once the flood had ended";

  // The loop runs under the flood: the timer keeps firing while bytes keep arriving.
  const int ticksWhenOpen = ticks;
  const std::uint64_t bytesWhenOpen = bytes;
  EXPECT_TRUE(apptest::WaitUntil(
      [&] { return ticks > ticksWhenOpen + 3 && bytes > bytesWhenOpen + 10000; }, 30000))
      << ticks - ticksWhenOpen << " ticks and " << bytes - bytesWhenOpen
      << " bytes since the opening";

  form->btnStop->click();
  const bool closedDuringFlood = !guard.Fired();
  // What is still queued (up to the read thread's bound of blocks) is only counted: laying
  // out megabytes of it would take the loop far longer than the test under a slow build.
  slow = false;
  showing = false;
  guard.Done();
  stop = true;
  peer.join();
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InClosedState());
  EXPECT_TRUE(closedDuringFlood);
  proof::DrainMessages();
  EXPECT_GT(bytes, 0u);
}

// A network peer floods from the moment it is connected: the opening ends while the flood goes
// on, and the event loop is served inside the opening's wait and after it. The figures (how
// long the click on "Abre Porta" took, the longest event-loop gap) are printed, not asserted.
TEST_F(WindowTest, OpensAndStaysServedWhenANetworkPeerFloodsFromTheFirstMoment) {
  test::TcpPeer peer;
  std::atomic<bool> stop{false};
  FloodGuard guard(stop);
  // The read thread is made only once a few read buffers' worth wait, so its first reads all
  // find data: the flood is there from its first step.
  std::mutex lock;
  std::condition_variable changed;
  bool waiting = false;  // guarded by lock
  auto setWaiting = [&] {
    {
      std::lock_guard guarded(lock);
      waiting = true;
    }
    changed.notify_all();
  };
  platform::testing::Fault hold{platform::testing::FaultKind::CreateThread};
  hold.onThread = [&] {
    std::unique_lock guarded(lock);
    changed.wait_for(guarded, std::chrono::seconds(10), [&] { return waiting; });
    return false;  // the thread is made all the same
  };
  platform::testing::InjectFault(hold);
  std::thread server([&] {
    if (!peer.Accept()) return setWaiting();
    proof::ByteStream stream(proof::Seed("network flood at opening"));
    int chunks = 0;
    peer.Flood(
        [&](std::vector<std::uint8_t>* chunk) {
          if (++chunks == 4) setWaiting();
          chunk->resize(64 * 1024);
          stream.Fill(chunk->data(), chunk->size());
        },
        stop);
    setWaiting();
  });
  form->ComboBox1->setCurrentText(QString::fromStdString(peer.Url("socket")));
  form->ComboBox1Exit(form.get());
  std::uint64_t bytes = 0;
  const TReceiveDataEvent show = form->SerialLine1->OnReceiveData();
  form->SerialLine1->SetOnReceiveData([&](void* buffer, std::uint16_t length) {
    bytes += length;
    show(buffer, length);
  });

  StallProbe probe;
  QElapsedTimer opening;
  opening.start();
  form->btnStart->click();
  const qint64 openMs = opening.elapsed();
  platform::testing::ClearFaults();
  EXPECT_TRUE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(errors.empty()) << errors.front().text.toStdString();
  EXPECT_FALSE(guard.Fired()) << "the opening returned only once the flood had ended";
  const std::uint64_t bytesWhenOpen = bytes;
  {
    QEventLoop loop;  // the flood goes on; the probe measures the loop meanwhile
    QTimer::singleShot(2000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  const qint64 longestGapMs = probe.LongestGapMs();
  const int gapsOver100 = probe.GapsOver100Ms();
  EXPECT_GT(bytes, bytesWhenOpen) << "the flood stopped reaching the window";
  EXPECT_LT(longestGapMs, 2000) << "the loop was held for most of the flood";
  form->btnStop->click();
  EXPECT_FALSE(guard.Fired());
  guard.Done();
  stop = true;
  server.join();
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  proof::DrainMessages();
  std::ostringstream figures;
  figures << "network flood from the first moment: opening took " << openMs << " ms ("
          << bytesWhenOpen << " bytes shown by then), " << bytes << " bytes in all; longest "
          << "event-loop gap " << longestGapMs << " ms, " << gapsOver100 << " gaps over 100 ms";
  proof::Report(figures.str());
}

// Text comes faster than it can be laid out: each flush inserts part of it and the loop runs
// between flushes, instead of one insert that holds the loop for the whole flood.
TEST_F(WindowTest, AFloodOfTextGoesInOverSeveralRoundsWithTheLoopServedBetween) {
  proof::ByteStream stream(proof::Seed("memo rounds"));
  std::vector<std::uint8_t> burst(2048);
  const int bursts = 2000;  // 4 MB of varied text, far more than one flush lays out
  for (int i = 0; i < bursts; ++i) {
    stream.Fill(burst.data(), burst.size());
    form->SerialLine1ReceiveData(burst.data(), static_cast<std::uint16_t>(burst.size()));
  }
  int inserts = 0;
  QObject::connect(form->Memo1->document(), &QTextDocument::contentsChange,
                   [&](int, int, int added) { inserts += added > 0; });
  bool timerRan = false;
  qsizetype linesWhenTimerRan = -1;
  QTimer::singleShot(0, [&] {
    timerRan = true;
    linesWhenTimerRan = MemoAppender::Lines(form->Memo1).size();
  });
  ASSERT_TRUE(apptest::WaitUntil([&] { return timerRan && inserts > 0; }));
  // Everything still arrives: flushing now gives one line per burst at least.
  form->FlushReceived();
  const qsizetype all = MemoAppender::Lines(form->Memo1).size();
  EXPECT_GE(all, bursts);
  EXPECT_LT(linesWhenTimerRan, all) << "the timer waited for the whole flood";
}

// Far more lines than the memo keeps: what it ends up showing is exactly the newest lines,
// though the queue dropped the older ones before laying them out.
TEST_F(WindowTest, AFloodOfLinesEndsWithExactlyTheNewestOnes) {
  const int total = 3 * 100000 + 7;
  std::string line;
  for (int i = 0; i < total; ++i) {
    line = std::to_string(i);
    if (i % 1000 == 999) line += "\r\nsplit";  // a burst of two lines now and then
    form->SerialLine1ReceiveData(line.data(), static_cast<std::uint16_t>(line.size()));
  }
  const QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 100000);
  EXPECT_EQ(lines.back(), QString::number(total - 1));
  // Counting back from the end, burst by burst.
  int expected = total - 1;
  for (qsizetype at = lines.size() - 1; at >= 0 && expected >= 0; --expected) {
    if (expected % 1000 == 999) {
      ASSERT_EQ(lines[at], "split") << at;
      if (--at < 0) break;
    }
    ASSERT_EQ(lines[at], QString::number(expected)) << at;
    --at;
  }
}

}  // namespace
