// A window that does not keep up holds a bounded number of data blocks: the read thread stops
// reading at the bound and the bytes wait in the device; once the window catches up, every
// byte arrives, in order.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>

#include "proof_support.h"
#include "support/pump.h"

namespace {

TEST(ReadBound, AWindowThatFallsBehindHoldsABoundedQueueAndLosesNothing) {
  constexpr std::int64_t kBound = TSerialLine::kMaxBlocksInFlight;
  const std::uint64_t seed = proof::Seed("read bound");
  auto device = platform::sim::SimDevice::Register("sim:bound");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:bound");
  proof::StreamChecker arrived(seed);
  line.SetOnReceiveData(
      [&](void* b, std::uint16_t n) { arrived.Take(static_cast<const std::uint8_t*>(b), n); });
  ASSERT_TRUE(line.OpenPort());
  const std::int64_t blocksBefore = platform::testing::LiveLocalBlocks();

  // Far more whole reads than the bound, all at once, while this thread handles no message.
  const std::size_t total = static_cast<std::size_t>(kBound + 500) * 2048;
  std::vector<std::uint8_t> bytes(total);
  proof::ByteStream(seed).Fill(bytes.data(), bytes.size());
  device->Feed(bytes);
  ASSERT_TRUE(device->WaitForCalls("ReadFile", static_cast<std::size_t>(kBound), 60000));
  // The thread stops at the bound: no further read while the window is behind.
  EXPECT_FALSE(device->WaitForCalls("ReadFile", static_cast<std::size_t>(kBound) + 2, 500));
  EXPECT_LE(platform::testing::LiveLocalBlocks() - blocksBefore, kBound);

  ASSERT_TRUE(test::PumpUntil([&] { return arrived.Count() >= total; }, 60000));
  EXPECT_EQ(arrived.Count(), total);
  EXPECT_TRUE(arrived.Intact()) << "first wrong byte at " << arrived.FirstMismatch();
  line.ClosePort();
}

TEST(ReadBound, ClosingWakesAReadThreadHeldAtTheBound) {
  auto device = platform::sim::SimDevice::Register("sim:bound");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:bound");
  ASSERT_TRUE(line.OpenPort());
  device->Feed(std::vector<std::uint8_t>(
      static_cast<std::size_t>(TSerialLine::kMaxBlocksInFlight + 8) * 2048, 1));
  ASSERT_TRUE(device->WaitForCalls(
      "ReadFile", static_cast<std::size_t>(TSerialLine::kMaxBlocksInFlight), 60000));
  line.ClosePort();  // returns at once, without the window having handled a block
  EXPECT_EQ(TSerialLine::ThreadsLeftBehind(), 0u);
  proof::DrainMessages();
}

}  // namespace
