// Opening and closing again and again, with traffic both ways, holds nothing more at the end
// than after the first cycles: the same descriptors, threads, local blocks, handles and
// windows; resident memory is reported beside them. One component opened many times, and a
// new component for each opening (every third one destroyed with its port still open).
#include <comm/SerialLine.h>
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "proof_support.h"
#include "support/pty_pair.h"
#include "support/pump.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class Churn : public ::testing::Test {
 protected:
  // One opening: a block out and a full read in, each waited for; every fourth opening is
  // also closed with more still on its way in both directions.
  void Cycle(TSerialLine& line, int cycle, bool close = true) {
    ASSERT_TRUE(line.OpenPort()) << "cycle " << cycle;
    Bytes out(random.Between(1, 4096));
    stream.Fill(out.data(), out.size());
    ASSERT_TRUE(line.SendData(out.data(), static_cast<std::uint16_t>(out.size())));
    EXPECT_EQ(pty.Receive(out.size()).size(), out.size()) << "cycle " << cycle;

    // One whole read's worth arrives at once, without the interval's wait.
    Bytes in(2048);
    stream.Fill(in.data(), in.size());
    const std::uint64_t before = received;
    pty.Send(in);
    EXPECT_TRUE(test::PumpUntil([&] { return received >= before + in.size(); }))
        << "cycle " << cycle;

    if (cycle % 4 == 3) {
      Bytes more(65535);
      stream.Fill(more.data(), more.size());
      EXPECT_TRUE(line.SendData(more.data(), 65535));
      pty.Send(Bytes(more.begin(), more.begin() + 1000));
    }
    if (close) line.ClosePort();
  }

  void Settle() {
    proof::DrainMessages();
    proof::DrainMaster(pty.MasterFd());
  }

  void Watch(TSerialLine& line) {
    line.SetCommPort(pty.SlavePath());
    line.SetOnReceiveData([this](void*, std::uint16_t n) { received += n; });
    line.SetOnRequestHangup([this](TObject*) { ++hangups; });
  }

  void ExpectHoldingsAsAtFirst(const proof::Holdings& first, const proof::Holdings& last,
                               const std::string& what, int cycles) {
    EXPECT_EQ(last.descriptors, first.descriptors);
    EXPECT_EQ(last.threads, first.threads);
    EXPECT_EQ(last.localBlocks, first.localBlocks);
    EXPECT_EQ(last.handles, first.handles);
    EXPECT_EQ(last.windows, first.windows);
    EXPECT_EQ(TSerialLine::ThreadsLeftBehind(), 0u);
    std::ostringstream figures;
    figures << what << ": " << cycles << " cycles; after the first: " << first.Describe()
            << "; at the end: " << last.Describe() << "; resident growth "
            << last.residentKb - first.residentKb << " KB; " << hangups
            << " hang-up requests (a closing that meets the read thread between two reads)";
    proof::Report(figures.str());
  }

  // Threads of the process before any opening: what every closing must come back to.
  const int threadsBefore = proof::Holdings::Baseline().threads;
  test::PtyPair pty;
  proof::Random random{proof::Seed("churn")};
  proof::ByteStream stream{random.Next()};
  std::uint64_t received = 0;
  int hangups = 0;
};

TEST_F(Churn, OneComponentOpenedAndClosedManyTimesHoldsNoMore) {
  const int cycles = static_cast<int>(proof::Sized(40, 2000));
  const int firstCycles = 8;
  TSerialLine line(nullptr);
  Watch(line);
  proof::Holdings first;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    Cycle(line, cycle);
    Settle();
    if (cycle + 1 == firstCycles) first = proof::Holdings::NowWithThreadsAtMost(threadsBefore);
    if (HasFatalFailure()) return;
  }
  ExpectHoldingsAsAtFirst(first, proof::Holdings::NowWithThreadsAtMost(threadsBefore),
                          "churn, one component", cycles);
}

TEST_F(Churn, ANewComponentForEachOpeningHoldsNoMore) {
  const int cycles = static_cast<int>(proof::Sized(16, 200));
  const int firstCycles = 4;
  proof::Holdings first;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    {
      auto line = std::make_unique<TSerialLine>(nullptr);
      Watch(*line);
      // Every third component goes with its port open: its destructor closes it.
      Cycle(*line, cycle, cycle % 3 != 2);
    }
    Settle();
    if (cycle + 1 == firstCycles) first = proof::Holdings::NowWithThreadsAtMost(threadsBefore);
    if (HasFatalFailure()) return;
  }
  ExpectHoldingsAsAtFirst(first, proof::Holdings::NowWithThreadsAtMost(threadsBefore),
                          "churn, new components", cycles);
}

}  // namespace
