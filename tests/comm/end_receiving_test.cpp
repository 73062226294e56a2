// EndReceiving over a kernel pseudo-terminal: the step before a closing that delivers what the
// pending read holds, so the closing's purge drops only what the line had not delivered.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/vcl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ReadThread.h"
#include "ReceivedBlock.h"
#include "support/pty_pair.h"
#include "support/pump.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// No pause the test makes ends a read by itself: only a full read or EndReceiving does.
constexpr DWORD kLongInterval = 60000;

class EndReceivingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line.SetCommPort(pty.SlavePath());
    line.SetReadInterval(kLongInterval);
    line.SetOnReceiveData([this](void* b, std::uint16_t n) {
      auto* p = static_cast<std::uint8_t*>(b);
      bursts.emplace_back(p, p + n);
      blockSizes.push_back(LocalSize(b));
      // Every block has zeros after its bytes, up to its first byte's time.
      for (SIZE_T i = n; i < LocalSize(b) - received_block::kStampSize; ++i)
        ASSERT_EQ(p[i], 0) << "at " << i << " of " << n;
    });
    line.SetOnRequestHangup([this](TObject*) { ++hangups; });
    blocksAtStart = platform::testing::LiveLocalBlocks();
  }
  void TearDown() override {
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
    EXPECT_EQ(platform::testing::LiveLocalBlocks(), blocksAtStart);
  }
  // Bytes reach the port without a message to wake the pump: asked again every few ms.
  static bool Poll(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      test::PumpUntil([] { return false; }, 2);
    }
    return true;
  }
  bool WaitForInProgress(DWORD count) {
    return Poll([&] { return line.BytesInProgress() == count; });
  }

  test::PtyPair pty{test::PtyPair::Start::kRaw};
  TSerialLine line{nullptr};
  std::vector<Bytes> bursts;
  std::vector<SIZE_T> blockSizes;
  int hangups = 0;
  std::int64_t blocksAtStart = 0;
};

TEST_F(EndReceivingTest, WithNothingPendingItDeliversNothingAndTheClosingDropsNothing) {
  EXPECT_EQ(line.EndReceiving(), 0u) << "closed";
  ASSERT_TRUE(line.OpenPort());
  EXPECT_EQ(line.EndReceiving(), 0u);
  EXPECT_TRUE(bursts.empty());
  EXPECT_TRUE(line.ThreadOfThisOpeningEnded(0)) << "the read thread's receiving is over";
  line.ClosePort();
  test::PumpUntil([] { return false; }, 0);
  EXPECT_EQ(line.BytesDiscardedAtClose(), 0u);
  EXPECT_EQ(hangups, 0);
}

// A burst in progress of each size around the block rule: delivered exactly, once, before
// EndReceiving returns, in a block of its own size or a whole read's block; bytes that
// come after it are what the closing discards, never delivered. (The simulated device hands
// fed bytes to the pending read at once; a kernel's may still hold them a moment, and then
// they are the device's, not the read's.)
TEST_F(EndReceivingTest, TheReadInProgressIsDeliveredWholeAndOnlyLaterBytesAreDiscarded) {
  auto device = platform::sim::SimDevice::Register("sim:end-receiving");
  line.SetCommPort("sim:end-receiving");
  const DWORD whole = TReadThread::kWholeBlockMinimum;
  for (DWORD size : {DWORD{1}, whole - 1, whole, TSerialLine::kMaxReceivedBlock - 1}) {
    SCOPED_TRACE(size);
    bursts.clear();
    blockSizes.clear();
    ASSERT_TRUE(line.OpenPort());
    Bytes sent(size);
    for (DWORD i = 0; i < size; ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + 1);
    device->Feed(sent);
    ASSERT_TRUE(WaitForInProgress(size));
    EXPECT_TRUE(bursts.empty()) << "the read is still in progress";

    EXPECT_EQ(line.EndReceiving(), size);
    ASSERT_EQ(bursts, std::vector<Bytes>{sent}) << "delivered within the call";
    EXPECT_EQ(blockSizes, std::vector<SIZE_T>{size < whole ? received_block::SizeFor(size)
                                                           : TReadThread::kDataBlockSize});
    EXPECT_EQ(line.EndReceiving(), 0u) << "ended already";

    device->Feed("later");
    ASSERT_TRUE(WaitForInProgress(5));
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
    EXPECT_EQ(bursts.size(), 1u);
    EXPECT_EQ(line.BytesDiscardedAtClose(), 5u);
    EXPECT_EQ(hangups, 0) << "an end asked for is no hang-up";
  }
}

// The far end hung up before: the thread delivered its bursts and asked for the hang-up as its
// last act. EndReceiving delivers what is still queued, the request included, and cuts nothing.
TEST_F(EndReceivingTest, AfterAHangUpItDeliversWhatTheThreadPostedAndCutsNothing) {
  line.SetReadInterval(20);
  ASSERT_TRUE(line.OpenPort());
  ASSERT_TRUE(pty.Send("last words"));
  ASSERT_TRUE(test::PumpUntil([&] { return bursts.size() == 1; }));
  pty.CloseMaster();
  ASSERT_TRUE(line.ThreadOfThisOpeningEnded(10000));
  EXPECT_EQ(hangups, 0) << "still queued";
  EXPECT_EQ(line.EndReceiving(), 0u);
  EXPECT_EQ(hangups, 1);
  const std::string said = "last words";
  EXPECT_EQ(bursts, std::vector<Bytes>{Bytes(said.begin(), said.end())});
  line.ClosePort();
  EXPECT_EQ(line.BytesDiscardedAtClose(), 0u);
}

// A far end that writes without a pause, through EndReceiving and the closing: every byte the
// line took is either delivered or counted as discarded, the delivered ones in order.
TEST_F(EndReceivingTest, AStreamThatNeverPausesIsSplitBetweenDeliveredAndDiscarded) {
  ASSERT_TRUE(line.OpenPort());
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> written{0};
  std::thread writer([&] {
    for (std::uint8_t next = 0; !stop;) {
      const std::uint8_t byte = next;
      if (write(pty.MasterFd(), &byte, 1) == 1) {
        ++next;
        ++written;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // the device's own pace
    }
  });
  ASSERT_TRUE(Poll([&] { return written > 3000; }));
  const DWORD cut = line.EndReceiving();
  line.ClosePort();
  stop = true;
  writer.join();
  test::PumpUntil([] { return false; }, 0);
  std::size_t delivered = 0;
  for (const Bytes& b : bursts) {
    for (std::uint8_t byte : b) ASSERT_EQ(byte, static_cast<std::uint8_t>(delivered++));
  }
  // The cut may land just after a full read, with nothing taken yet.
  ASSERT_FALSE(bursts.empty());
  if (cut > 0) {
    EXPECT_EQ(bursts.back().size(), cut);
  }
  EXPECT_LE(delivered + line.BytesDiscardedAtClose(), written.load());
  EXPECT_EQ(hangups, 0);
}

// A flood the window has not taken holds the read thread at its delivery bound, no read
// pending: EndReceiving wakes it, it ends without a hang-up request, and every block it posted
// is delivered, in order, within the call; the rest of the flood is the closing's to discard.
TEST_F(EndReceivingTest, AtTheDeliveryBoundEveryPostedBlockIsDeliveredAndNoHangUpAsked) {
  line.SetReadInterval(250);
  ASSERT_TRUE(line.OpenPort());
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> written{0};
  std::thread flood([&] {
    std::vector<std::uint8_t> chunk(4096);
    while (!stop) {
      for (std::size_t i = 0; i < chunk.size(); ++i)
        chunk[i] = static_cast<std::uint8_t>((written + i) % 251);
      pollfd p{pty.MasterFd(), POLLOUT, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = write(pty.MasterFd(), chunk.data(), chunk.size());
      if (n > 0) written += static_cast<std::uint64_t>(n);
    }
  });
  const std::int64_t atBound = blocksAtStart + TSerialLine::kMaxBlocksInFlight + 1;
  // Posts pile up unpumped; no message wakes this wait, so it looks every millisecond.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (platform::testing::LiveLocalBlocks() < atBound &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GE(platform::testing::LiveLocalBlocks(), atBound);
  const DWORD cut = line.EndReceiving();
  EXPECT_GE(bursts.size(), static_cast<std::size_t>(TSerialLine::kMaxBlocksInFlight));
  stop = true;
  flood.join();
  line.ClosePort();
  test::PumpUntil([] { return false; }, 0);
  std::uint64_t delivered = 0;
  for (const Bytes& b : bursts) {
    for (std::uint8_t byte : b) ASSERT_EQ(byte, static_cast<std::uint8_t>(delivered++ % 251));
  }
  if (cut > 0) {
    EXPECT_EQ(bursts.back().size(), cut);
  }
  EXPECT_EQ(hangups, 0);
  EXPECT_GT(line.BytesDiscardedAtClose(), 0u) << "the flood went on in the device";
  EXPECT_LE(delivered + line.BytesDiscardedAtClose(), written.load());
}

}  // namespace
