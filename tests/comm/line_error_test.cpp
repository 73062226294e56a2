// A line error is told apart by the component itself: with OnLineError set it arrives there, its
// error word and its text, in its place among the bursts, and never as data; without it, it
// arrives through OnReceiveData as its text, as before.
#include <comm/CommEventText.h>
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>

#include <string>
#include <vector>

#include "support/pump.h"

namespace {

using platform::sim::SimDevice;

TEST(LineError, ComesToItsOwnHandlerInOrderOrAsTextWithoutOne) {
  for (const bool ownHandler : {true, false}) {
    SCOPED_TRACE(ownHandler ? "OnLineError set" : "OnReceiveData only");
    auto device = SimDevice::Register("sim:noisy");
    const std::int64_t blocks = platform::testing::LiveLocalBlocks();
    TSerialLine line(nullptr);
    line.SetCommPort("sim:noisy");
    std::vector<std::string> events;
    line.SetOnReceiveData([&](void* b, std::uint16_t n) {
      events.push_back("data:" + std::string(static_cast<char*>(b), n));
    });
    if (ownHandler)
      line.SetOnLineError([&](DWORD errors, const std::string& text) {
        events.push_back("error:" + std::to_string(errors) + ":" + text);
      });
    ASSERT_TRUE(line.OpenPort());
    device->Feed("one");
    ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 1; }));
    device->RaiseLineError(CE_FRAME | CE_RXPARITY);
    ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 2; }));
    device->Feed("two");
    ASSERT_TRUE(test::PumpUntil([&] { return events.size() >= 3; }));
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);

    const std::string text = CommEventText(CE_FRAME | CE_RXPARITY);
    const std::string error = ownHandler ? "error:12:" + text : "data:" + text;
    EXPECT_EQ(events, (std::vector<std::string>{"data:one", error, "data:two"}));
    EXPECT_EQ(platform::testing::LiveLocalBlocks(), blocks) << "the text block was freed";
  }
}

}  // namespace
