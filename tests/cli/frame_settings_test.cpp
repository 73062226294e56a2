// How the console program's options set the burst gap and the framer's holds.
#include "frame_settings.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(FrameSettings, TheBurstGapIsTheOptionsOrEachModesDefault) {
  cli::Options options;
  EXPECT_EQ(cli::ReadIntervalFor(options), 250u);
  options.frame = frames::Mode::kModbus;
  EXPECT_EQ(cli::ReadIntervalFor(options), 1u);
  options.gapMs = 30;
  EXPECT_EQ(cli::ReadIntervalFor(options), 30u);
}

// Every hold starts with the read interval: a delivery comes that long after its last byte.
TEST(FrameSettings, HoldsFollowTheReadIntervalAndTheLine) {
  TSerialLine line(nullptr);
  line.SetBaudRate(9600);
  line.SetByteSize(8);
  line.SetParity(pEven);
  line.SetStopBits(sb1_0);
  cli::Options options;
  options.frame = frames::Mode::kModbus;
  frames::Options framer = cli::FramerOptionsFor(options, line);
  EXPECT_EQ(framer.gap, 1ms + 4011us);  // 3.5 characters of 11 bits at 9600 bit/s
  EXPECT_EQ(framer.characterTime, 1145us);

  options.frame = frames::Mode::kStx;
  options.blockCheck = true;
  options.gapMs = 40;
  framer = cli::FramerOptionsFor(options, line);
  EXPECT_EQ(framer.gap, 80ms);
  EXPECT_EQ(framer.frameHold, 2040ms);
  EXPECT_TRUE(framer.blockCheck);
  EXPECT_TRUE(frames::OptionsError(framer).empty());
}

}  // namespace
