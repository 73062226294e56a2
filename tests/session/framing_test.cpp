// How the framing choice sets the burst gap and the framer's holds on the line in use.
#include <gtest/gtest.h>
#include <session/framing.h>
#include <session/line_settings.h>

namespace {

using namespace std::chrono_literals;

TEST(Framing, TheBurstGapIsTheOneAskedForOrEachModesDefault) {
  session::Framing framing;
  EXPECT_EQ(session::ReadIntervalFor(framing), 250u);
  framing.mode = frames::Mode::kModbus;
  EXPECT_EQ(session::ReadIntervalFor(framing), 1u);
  framing.readIntervalMs = 30;
  EXPECT_EQ(session::ReadIntervalFor(framing), 30u);
}

// Every hold starts with the read interval: a delivery comes that long after its last byte.
TEST(Framing, HoldsFollowTheReadIntervalAndTheLine) {
  TLineSettings line;
  line.Known = true;
  line.BaudRate = 9600;
  line.ByteSize = 8;
  line.Parity = pEven;
  line.StopBits = sb1_0;
  session::Framing framing;
  framing.mode = frames::Mode::kModbus;
  frames::Options framer = session::FramerOptionsFor(framing, line, 1);
  EXPECT_EQ(framer.gap, 1ms + 4011us);  // 3.5 characters of 11 bits at 9600 bit/s
  EXPECT_EQ(framer.characterTime, 1145us);

  framing.mode = frames::Mode::kStx;
  framing.blockCheck = true;
  framer = session::FramerOptionsFor(framing, line, 40);
  EXPECT_EQ(framer.gap, 80ms);
  EXPECT_EQ(framer.frameHold, 2040ms);
  EXPECT_TRUE(framer.blockCheck);
  EXPECT_EQ(framer.readInterval, 40ms);
  EXPECT_TRUE(frames::OptionsError(framer).empty());
}

// What the line runs at is what it read back; what was asked only where it could not be asked.
TEST(Framing, TheSettingsInUseAreThoseReadBack) {
  TLineSettings asked;
  asked.Known = true;
  asked.BaudRate = 0;
  TLineSettings actual;
  EXPECT_EQ(session::SettingsInUse(asked, actual).BaudRate, 0u) << "not read back";
  actual.Known = true;
  actual.BaudRate = 38400;
  EXPECT_EQ(session::SettingsInUse(asked, actual).BaudRate, 38400u);
}

// The fields the front ends name beside the line: those the device has not, once it was asked.
TEST(Framing, TheFieldsNotApplyingAreThoseTheDeviceHasNot) {
  TLineSettings actual;
  actual.Applies = lfBaudRate | lfStopBits;
  EXPECT_EQ(session::FieldsNotApplying(actual), 0) << "not read back: nothing is known";
  actual.Known = true;
  EXPECT_EQ(session::FieldsNotApplying(actual), lfByteSize | lfParity);
  actual.Applies = lfAllFields;
  EXPECT_EQ(session::FieldsNotApplying(actual), 0);
}

}  // namespace
