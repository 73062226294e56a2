// When a delivery's first byte reached the port, as OnReceiveData's handler reads it beside
// the bytes: the time the far end's first byte came, not the time its read ended.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>

#include <chrono>
#include <string>

#include "support/pump.h"

namespace {

using Clock = std::chrono::steady_clock;

TEST(ReceivedFirstByteAt, IsWhenTheDeliverysFirstByteCameNotWhenItsReadEnded) {
  auto device = platform::sim::SimDevice::Register("sim:first-byte");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:first-byte");
  line.SetReadInterval(50);
  struct Delivery {
    std::string bytes;
    Clock::time_point first;
    Clock::time_point handled;
  };
  std::vector<Delivery> got;
  line.SetOnReceiveData([&](void* b, std::uint16_t n) {
    got.push_back(
        {std::string(static_cast<char*>(b), n), line.ReceivedFirstByteAt(), Clock::now()});
  });
  ASSERT_TRUE(line.OpenPort());
  const Clock::time_point before = Clock::now();
  device->Feed("+4.5");  // in the port when Feed returns
  const Clock::time_point after = Clock::now();
  device->Feed("678");
  ASSERT_TRUE(test::PumpUntil([&] {
    std::size_t n = 0;
    for (const Delivery& d : got) n += d.bytes.size();
    return n >= 7;
  }));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0].bytes.substr(0, 4), "+4.5");
  EXPECT_GE(got[0].first, before);
  EXPECT_LE(got[0].first, after);
  // The read ended an interval after its last byte, and was handled after that.
  EXPECT_GE(got[0].handled - got[0].first, std::chrono::milliseconds(50));
  line.ClosePort();
}

}  // namespace
