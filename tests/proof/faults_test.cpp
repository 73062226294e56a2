// The far end hangs up at a random moment: while bytes come in, while a write goes out, while
// OpenPort waits for its threads, while ClosePort runs. Whatever the moment, ClosePort returns,
// the component can be destroyed, and the process holds what it held before the run. The far
// end (a thread of its own that owns the pseudo-terminal's master) picks its moment from a
// seeded generator; the seed is printed.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <thread>

#include "proof_support.h"
#include "support/pty_pair.h"
#include "support/pump.h"

namespace {

enum class Moment { Reading, Writing, StartupWait, Closing };

const char* Name(Moment m) {
  switch (m) {
    case Moment::Reading:
      return "reading";
    case Moment::Writing:
      return "writing";
    case Moment::StartupWait:
      return "start-up wait";
    case Moment::Closing:
      return "closing";
  }
  return "?";
}

// A random moment within the next `maxMicros`: the far end's own pacing, not a wait for
// anything (the outcome is checked whatever the moment turns out to be).
void PauseAtRandom(proof::Random& random, std::uint64_t maxMicros) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::microseconds(random.Between(0, maxMicros));
  while (std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// What an opening that meets a hang-up may report.
bool KnownOpeningFailure(const std::string& text) {
  return text == "Erro ao abril a porta" ||
         text == "Unable to start the Comm threads: the line hung up during the opening" ||
         text == "File handle is not a comm handle. ";
}

struct Outcome {
  bool opened = false;
  int hangups = 0;
  double closeMs = 0;
};

class Faults : public ::testing::Test {
 protected:
  // One run: a new line and component, the far end hanging up at its moment.
  Outcome Run(Moment moment, proof::Random& random) {
    Outcome outcome;
    auto pty = std::make_unique<test::PtyPair>();
    auto line = std::make_unique<TSerialLine>(nullptr);
    line->SetCommPort(pty->SlavePath());
    line->SetOnReceiveData([](void*, std::uint16_t) {});
    line->SetOnRequestHangup([&](TObject*) { ++outcome.hangups; });

    const DWORD ui = GetCurrentThreadId();
    const std::uint64_t farSeed = random.Next();
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> hungUp{false};
    std::thread farEnd([&] {
      proof::Random far(farSeed);
      while (!go.load() && !stop.load()) std::this_thread::yield();
      const int fd = pty->MasterFd();
      std::vector<std::uint8_t> buffer(65536);
      if (moment == Moment::Reading) {
        // Somewhere within the first 64 KB the line goes dead, mid-stream.
        std::uint64_t left = far.Between(0, 65536);
        while (left > 0 && !stop.load()) {
          const std::size_t n = std::min<std::uint64_t>(far.Between(1, 4096), left);
          if (!proof::WriteAll(fd, buffer.data(), n, stop)) break;
          left -= n;
        }
      } else if (moment == Moment::Writing) {
        // Somewhere within the first 256 KB of what the component writes.
        std::uint64_t left = far.Between(0, 262144);
        while (left > 0) {
          const std::size_t n = proof::ReadSome(fd, buffer.data(),
                                                std::min<std::uint64_t>(buffer.size(), left), stop);
          if (n == 0) break;
          left -= n;
        }
      } else {
        PauseAtRandom(far, moment == Moment::StartupWait ? 600 : 1000);
      }
      pty->CloseMaster();
      hungUp = true;
      proof::Wake(ui);
    });

    if (moment == Moment::StartupWait) go = true;
    try {
      outcome.opened = line->OpenPort();
    } catch (const ECommsError& e) {
      EXPECT_TRUE(KnownOpeningFailure(e.Message)) << e.Message;
    }
    if (moment != Moment::StartupWait && !outcome.opened) ADD_FAILURE() << "did not open";
    if (moment == Moment::Writing && outcome.opened) {
      std::vector<std::uint8_t> block(65535, 0x55);
      for (int i = 0; i < 8; ++i) line->SendData(block.data(), 65535);
    }
    if (moment != Moment::Closing) {
      go = true;
      // Both threads see the dead line; at least one of them asks for the hang-up.
      const bool asked = test::PumpUntil([&] { return outcome.hangups > 0; }, 20000);
      if (outcome.opened) {
        EXPECT_TRUE(asked) << "no hang-up request after the far end closed";
      }
      EXPECT_TRUE(test::PumpUntil([&] { return hungUp.load(); }, 20000));
    } else {
      go = true;
    }

    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(line->ClosePort());
    outcome.closeMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_FALSE(line->IsOpen());
    stop = true;
    farEnd.join();
    line.reset();
    proof::DrainMessages();
    pty.reset();
    return outcome;
  }
};

TEST_F(Faults, AHangUpAtAnyMomentLeavesNothingBehind) {
  const int runs = static_cast<int>(proof::Sized(40, 500));
  proof::Random random(proof::Seed("faults"));
  const proof::Holdings before = proof::Holdings::Baseline();

  int opened = 0;
  int hangups = 0;
  double longestCloseMs = 0;
  for (int run = 0; run < runs; ++run) {
    const auto moment = static_cast<Moment>(run % 4);
    SCOPED_TRACE(::testing::Message() << "run " << run << ", hang-up while " << Name(moment));
    const Outcome outcome = Run(moment, random);
    opened += outcome.opened;
    hangups += outcome.hangups;
    longestCloseMs = std::max(longestCloseMs, outcome.closeMs);

    const proof::Holdings now = proof::Holdings::NowWithThreadsAtMost(before.threads);
    EXPECT_EQ(now.descriptors, before.descriptors);
    EXPECT_EQ(now.threads, before.threads);
    EXPECT_EQ(now.localBlocks, before.localBlocks);
    EXPECT_EQ(now.handles, before.handles);
    EXPECT_EQ(now.windows, before.windows);
    EXPECT_EQ(TSerialLine::ThreadsLeftBehind(), 0u);
    if (HasFailure()) return;  // one run's faults are enough to read
  }
  std::ostringstream figures;
  figures << "faults: " << runs << " hang-ups (a quarter each while reading, writing, in the "
          << "start-up wait, closing); " << opened << " openings succeeded, " << hangups
          << " hang-up requests, longest ClosePort " << longestCloseMs << " ms; at the end "
          << proof::Holdings::Now().Describe();
  proof::Report(figures.str());
}

}  // namespace
