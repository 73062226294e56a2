// How the console program's options set the burst gap and the framing (the framer's holds are
// the line session's: tests/session/framing_test.cpp).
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
  options.frame = frames::Mode::kStx;
  options.blockCheck = true;
  const session::Framing framing = cli::FramingFor(options);
  EXPECT_EQ(framing.mode, frames::Mode::kStx);
  EXPECT_TRUE(framing.blockCheck);
  EXPECT_EQ(framing.readIntervalMs, 30u);
}

}  // namespace
