// No byte lost, doubled or reordered, in either direction, over a kernel pseudo-terminal.
//
// Receive: a peer thread writes a seeded random stream into the master in bursts of varying
// size, with gaps now and then, some just under and some just over the 250 ms interval that
// ends a read; every OnReceiveData block, taken in order, must be that stream. Send: blocks of
// random sizes up to 65535 go through SendData while a peer thread reads the master; what it
// reads must be the blocks, in order. Short by default, 1 GB each way with
// COMUNICACAO_PROOF_SCALE=long.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>

#include "proof_support.h"
#include "support/pty_pair.h"
#include "support/pump.h"

namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A generous bound for moving `bytes`: far slower than any build, sanitizers included.
DWORD BoundFor(std::uint64_t bytes) {
  return static_cast<DWORD>(std::min<std::uint64_t>(60000 + bytes / 1000, 3600000));
}

// Burst sizes of three kinds: a few bytes, up to one read, many reads.
std::size_t BurstSize(proof::Random& random) {
  switch (random.Next() % 3) {
    case 0:
      return random.Between(1, 16);
    case 1:
      return random.Between(17, 2048);
    default:
      return random.Between(2049, 65536);
  }
}

TEST(NoLoss, EveryByteThePeerSendsReachesOnReceiveDataOnceAndInOrder) {
  const std::uint64_t total = proof::Sized(4 * kMiB, 1024 * kMiB);
  // Gaps around the 250 ms interval: half just under it, half just over.
  const int intervalGaps = static_cast<int>(proof::Sized(4, 40));
  const std::uint64_t seed = proof::Seed("receive");

  test::PtyPair pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.SlavePath());
  proof::StreamChecker delivered(seed);
  std::uint64_t deliveries = 0;
  std::size_t largest = 0;
  line.SetOnReceiveData([&](void* buffer, std::uint16_t length) {
    delivered.Take(static_cast<const std::uint8_t*>(buffer), length);
    ++deliveries;
    largest = std::max<std::size_t>(largest, length);
  });
  int hangups = 0;
  line.SetOnRequestHangup([&](TObject*) { ++hangups; });
  ASSERT_TRUE(line.OpenPort());

  const DWORD ui = GetCurrentThreadId();
  std::atomic<bool> stop{false};
  std::atomic<bool> peerFailed{false};
  proof::Hash sentHash;
  const auto start = std::chrono::steady_clock::now();
  std::thread peer([&] {
    proof::ByteStream stream(seed);
    proof::Random pacing(seed ^ 0x5eed);
    std::vector<std::uint8_t> burst;
    std::uint64_t sent = 0;
    int gapsDone = 0;
    while (sent < total) {
      burst.resize(std::min<std::uint64_t>(BurstSize(pacing), total - sent));
      stream.Fill(burst.data(), burst.size());
      sentHash.Feed(burst.data(), burst.size());
      if (!proof::WriteAll(pty.MasterFd(), burst.data(), burst.size(), stop)) {
        peerFailed = true;
        break;
      }
      sent += burst.size();
      // The peer's own pacing, not a wait for anything: the line goes quiet for a while.
      if (gapsDone < intervalGaps && sent >= total / (intervalGaps + 1) * (gapsDone + 1)) {
        const int ms = gapsDone % 2 == 0 ? 245 : 255;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ++gapsDone;
      } else if (pacing.Next() % 8 == 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(pacing.Between(0, 3000)));
      }
    }
    proof::Wake(ui);
  });
  const bool all =
      test::PumpUntil([&] { return delivered.Count() >= total || peerFailed; }, BoundFor(total));
  const double seconds = SecondsSince(start);
  stop = true;
  peer.join();
  // A closing that catches the read thread between two reads makes it ask for a hang-up, as
  // it should; only requests made while the line was open count as faults.
  proof::DrainMessages();
  const int hangupsWhileOpen = hangups;
  line.ClosePort();
  proof::DrainMessages();

  ASSERT_TRUE(all) << delivered.Count() << " of " << total << " bytes delivered";
  EXPECT_FALSE(peerFailed);
  EXPECT_EQ(delivered.Count(), total);
  EXPECT_TRUE(delivered.Intact()) << "first wrong byte at offset " << delivered.FirstMismatch();
  EXPECT_EQ(delivered.Hash(), sentHash.Value());
  EXPECT_LE(largest, TSerialLine::kMaxReceivedBlock);
  EXPECT_EQ(hangupsWhileOpen, 0);
  std::ostringstream figures;
  figures << "receive " << total << " bytes in " << deliveries << " deliveries, " << intervalGaps
          << " gaps at 245/255 ms, " << seconds << " s, hash " << std::hex << delivered.Hash();
  proof::Report(figures.str());
}

// Block sizes up to the largest SendData takes, its edges often.
std::uint16_t BlockSize(proof::Random& random) {
  switch (random.Next() % 10) {
    case 0:
      return 65535;
    case 1:
      return static_cast<std::uint16_t>(random.Between(0, 16));
    default:
      return static_cast<std::uint16_t>(random.Between(1, 65535));
  }
}

TEST(NoLoss, EveryBlockGivenToSendDataReachesThePeerWholeAndInOrder) {
  const std::uint64_t total = proof::Sized(4 * kMiB, 1024 * kMiB);
  // SendData copies each block; the sender keeps at most this much on its way at once, so a
  // long run measures the line, not the heap.
  const std::uint64_t inFlight = 2 * kMiB;
  const std::uint64_t seed = proof::Seed("send");

  test::PtyPair pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.SlavePath());
  int hangups = 0;
  line.SetOnRequestHangup([&](TObject*) { ++hangups; });
  ASSERT_TRUE(line.OpenPort());

  std::mutex mutex;
  std::condition_variable progress;
  std::uint64_t received = 0;  // guarded by mutex
  bool peerEnded = false;      // guarded by mutex
  std::atomic<bool> stop{false};
  proof::StreamChecker arrived(seed);  // the peer thread's until it is joined
  std::thread peer([&] {
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      std::size_t n = proof::ReadSome(pty.MasterFd(), buffer.data(), buffer.size(), stop);
      if (n == 0) break;
      arrived.Take(buffer.data(), n);
      std::lock_guard<std::mutex> lock(mutex);
      received += n;
      progress.notify_all();
    }
    std::lock_guard<std::mutex> lock(mutex);
    peerEnded = true;
    progress.notify_all();
  });

  proof::ByteStream stream(seed);
  proof::Random sizes(seed ^ 0xb10c);
  proof::Hash sentHash;
  std::vector<std::uint8_t> block(65535);
  std::uint64_t sent = 0;
  std::uint64_t blocks = 0;
  bool kept = true;
  const auto start = std::chrono::steady_clock::now();
  while (sent < total && kept) {
    const auto count =
        static_cast<std::uint16_t>(std::min<std::uint64_t>(BlockSize(sizes), total - sent));
    stream.Fill(block.data(), count);
    sentHash.Feed(block.data(), count);
    ASSERT_TRUE(line.SendData(block.data(), count)) << "block " << blocks;
    sent += count;
    ++blocks;
    std::unique_lock<std::mutex> lock(mutex);
    kept = progress.wait_for(lock, std::chrono::seconds(60), [&] {
      return peerEnded || sent - received <= inFlight;
    }) && !peerEnded;
  }
  bool all = false;
  {
    std::unique_lock<std::mutex> lock(mutex);
    all = progress.wait_for(lock, std::chrono::milliseconds(BoundFor(total)),
                            [&] { return peerEnded || received >= total; });
  }
  const double seconds = SecondsSince(start);
  stop = true;
  peer.join();
  // A closing that catches the read thread between two reads makes it ask for a hang-up, as
  // it should; only requests made while the line was open count as faults.
  proof::DrainMessages();
  const int hangupsWhileOpen = hangups;
  line.ClosePort();
  proof::DrainMessages();

  EXPECT_TRUE(kept && all) << received << " of " << total << " bytes arrived";
  EXPECT_EQ(arrived.Count(), total);
  EXPECT_TRUE(arrived.Intact()) << "first wrong byte at offset " << arrived.FirstMismatch();
  EXPECT_EQ(arrived.Hash(), sentHash.Value());
  EXPECT_EQ(hangupsWhileOpen, 0);
  std::ostringstream figures;
  figures << "send " << total << " bytes in " << blocks << " SendData blocks, " << seconds
          << " s, hash " << std::hex << arrived.Hash();
  proof::Report(figures.str());
}

}  // namespace
