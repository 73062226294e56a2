// The burst gap as a published property: stored at once, used at the next opening.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/vcl.h>

#include <chrono>
#include <string>

#include "support/pty_pair.h"
#include "support/pump.h"

namespace {

TEST(ReadInterval, DefaultsTo250AndKeepsAtLeastOne) {
  TSerialLine line(nullptr);
  EXPECT_EQ(line.ReadInterval(), 250u);
  line.SetReadInterval(0);
  EXPECT_EQ(line.ReadInterval(), 1u);
  line.SetReadInterval(40);
  EXPECT_EQ(line.ReadInterval(), 40u);
}

// A burst is delivered only once the line has been silent for the interval: the time from
// the far end's write to the delivery is at least the interval the opening used.
TEST(ReadInterval, EndsBurstsAfterTheIntervalOfTheOpening) {
  test::PtyPair pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.SlavePath());
  std::string got;
  line.SetOnReceiveData([&](void* b, std::uint16_t n) { got.append(static_cast<char*>(b), n); });
  line.SetReadInterval(700);
  for (int opening = 0; opening < 2; ++opening) {
    ASSERT_TRUE(line.OpenPort());
    got.clear();
    const auto sent = std::chrono::steady_clock::now();
    pty.Send("0042.17 kg\r\n");
    ASSERT_TRUE(test::PumpUntil([&] { return got.size() >= 12; }, 10000));
    EXPECT_EQ(got, "0042.17 kg\r\n") << "opening " << opening;
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(700))
        << "opening " << opening;
    line.SetReadInterval(700);  // stored while open: the same at the next opening
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }
}

}  // namespace
