// What every convention shares: the frames whose verdict gives no values are counted by it,
// the text of STX frames, frames straight from the framer with their times, and the readings'
// storage kept from one use to the next.
#include <frames/checks.h>
#include <frames/framer.h>
#include <gtest/gtest.h>
#include <values/extractor.h>

#include <string>
#include <vector>

#include "values_test_support.h"

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using frames::Mode;
using frames::Verdict;
using values::Unread;
using values_test::CountsOf;
using values_test::Event;
using values_test::Got;

// Feeds the same marked frames to one choice of each convention. The verdict has to decide before
// a convention looks at the bytes, so the counts are equal for the four of them, whatever the
// frame says.
TEST(Extractor, CountsMarkedFramesByVerdictInEveryConvention) {
  for (const char* choice : {"plotter", "nmea:GGA:9", "modbus:u16@0", "pattern:(\\d+)"}) {
    SCOPED_TRACE(choice);
    const std::string readable = "1\r\n";  // would give a value to the plotter and the pattern
    // Two frames in a row are marked kCut and both count: a marked frame is counted by its own
    // verdict even right after a broken one. The empty frame with no verdict adds neither a
    // reading nor a count, which leaves 1 + 2 + 1 + 1 = 5 faults.
    const auto result = values_test::Extract(choice, {Mode::kLine},
                                             {{readable, Verdict::kBadCheck},
                                              {readable, Verdict::kCut},
                                              {readable, Verdict::kCut},
                                              {readable, Verdict::kUnended},
                                              {readable, Verdict::kOutside},
                                              {"", Verdict::kNone}});
    EXPECT_TRUE(result.readings.empty());
    EXPECT_EQ(result.counts, CountsOf({{Unread::kBadCheck, 1},
                                       {Unread::kCut, 2},
                                       {Unread::kUnended, 1},
                                       {Unread::kOutside, 1}}));
    EXPECT_EQ(result.counts.Faults(), 5u);
  }
}

// The line framer's own frames: a line cut at the maximum length goes on in the next frame,
// and a line the silence ended may; that rest is no line of its own.
TEST(Extractor, TakesNoLineFromTheRestOfABrokenOne) {
  frames::Options framing;
  framing.mode = Mode::kLine;
  framing.lineEnd = frames::LineEnd::kCrLf;
  // Eight bytes cut "1,2,3,4,5" after "1,2,3,4,", so its "5" arrives as a frame of its own.
  framing.maxLength = 8;
  framing.gap = 10ms;
  frames::Framer framer(framing);
  frames::FrameList frameList;
  // The framer appends to the list, so the frames of the three feeds pile up in it in order of
  // arrival.
  auto feed = [&](const std::string& bytes, frames::Time at) {
    framer.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), at, frameList);
  };
  feed("1,2,3,4,5\r\n6,7\r\n", 1ms);
  feed("8,9", 2ms);
  feed(",10\r\n11\r\n", 50ms);  // after the silence that ended "8,9"
  // Expected frames: "1,2,3,4," cut, the rest "5", "6,7", "8,9" unended, the rest ",10", and "11".
  // These are assertions because the indexes below rely on them.
  ASSERT_EQ(frameList.size(), 6u);
  ASSERT_EQ(frameList[0].verdict, Verdict::kCut);
  ASSERT_EQ(frameList[3].verdict, Verdict::kUnended);

  values::Choice choice;
  std::string error;
  ASSERT_TRUE(values::ParseChoice("plotter", &choice, &error)) << error;
  values::Extractor extractor(choice, {Mode::kLine});
  values::Readings readings;
  // Whether a frame is a rest follows from the one before it, so they go through a single
  // extractor in order.
  for (std::size_t i = 0; i < frameList.size(); ++i) extractor.Feed(frameList[i], readings);
  // Just "6,7" and "11" are whole lines. Read as lines, the rests would have given a false 5 in
  // the first column and a false 10 in the second.
  ASSERT_EQ(readings.size(), 2u);
  EXPECT_EQ(readings[0].values.size(), 2u);
  EXPECT_EQ(readings[0].values[1].number, 7);
  EXPECT_EQ(readings[1].values.size(), 1u);
  EXPECT_EQ(readings[1].values[0].number, 11);
  // The rests are not counted either: a broken line shows up once, under the verdict of its first
  // part.
  EXPECT_EQ(extractor.counts(), CountsOf({{Unread::kCut, 1}, {Unread::kUnended, 1}}));
}

TEST(Extractor, ReadsTheTextBetweenStxAndEtx) {
  // The literal is in two parts because a hex escape takes as many hex digits as follow: "\x021"
  // would be the single character 0x21 instead of STX and a 1.
  const std::string frame =
      "\x02"
      "1.5,2\x03"s;
  // The block check starts one byte in, so it leaves out the STX and covers the text and the ETX.
  const std::string withBcc =
      frame + static_cast<char>(frames::BlockCheck(
                  reinterpret_cast<const std::uint8_t*>(frame.data()) + 1, frame.size() - 1));
  // The text has to end at the ETX with or without a check byte behind it. In the last frame
  // nothing stands between STX and ETX, which gives no reading and no count; its s suffix keeps
  // the closing zero byte in the string.
  const auto result = values_test::Extract(
      "plotter", {Mode::kStx},
      {{frame, Verdict::kNone}, {withBcc, Verdict::kGood}, {"\x02\x03\x00"s, Verdict::kGood}});
  EXPECT_EQ(result.readings,
            (values_test::GotReadings{{{"1", 1.5}, {"2", 2}}, {{"1", 1.5}, {"2", 2}}}));
  EXPECT_EQ(result.counts, values::Counts());
}

// The framer's own frames of an NMEA stream that arrives in odd pieces, one sentence broken.
TEST(Extractor, ReadsTheFramersFramesWithTheirTimes) {
  const std::string good = frames::WithCheck(frames::AppendedCheck::kNmea,
                                             "$GNGGA,1,4807.038,N,01131.000,E,1,08,0.9,545.4,M");
  std::string broken = good;
  // Index 10 is the 8 of 4807.038. The sentence stays well formed with 4907.038, so nothing but
  // the checksum, still that of the good one, gives it away.
  broken[10] = '9';
  const std::string stream = good + broken + good;
  frames::Options framing;
  framing.mode = Mode::kNmea;
  frames::Framer framer(framing);
  values::Choice choice;
  std::string error;
  ASSERT_TRUE(values::ParseChoice("nmea:GGA:9", &choice, &error)) << error;
  values::Extractor extractor(choice, {Mode::kNmea});
  frames::FrameList frameList;
  values::Readings readings;
  frames::Time now{0};
  // Seven bytes at a time do not line up with the sentences, so a piece can hold the end of one
  // and the start of the next. The clock moves 1 ms per piece, which gives the frames different
  // times to compare.
  for (std::size_t at = 0; at < stream.size(); at += 7) {
    now += 1ms;
    const std::string piece = stream.substr(at, 7);
    framer.Feed(reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size(), now, frameList);
  }
  for (std::size_t i = 0; i < frameList.size(); ++i) extractor.Feed(frameList[i], readings);
  ASSERT_EQ(frameList.size(), 3u);
  ASSERT_EQ(readings.size(), 2u);
  // A reading takes the time of its frame's last byte. The second reading belongs to frame 2, as
  // frame 1 is the broken sentence.
  EXPECT_EQ(readings[0].time, frameList[0].last);
  EXPECT_EQ(readings[1].time, frameList[2].last);
  EXPECT_EQ(readings[1].values[0].name, "GGA:9");
  EXPECT_EQ(readings[1].values[0].number, 545.4);
  EXPECT_EQ(extractor.counts(), CountsOf({{Unread::kBadCheck, 1}}));
}

TEST(Readings, KeepTheirStorageAndDropEmptyReadings) {
  values::Readings readings;
  // Forty characters do not fit the buffer that common standard libraries keep inside a
  // std::string, so data() points to allocated storage and can show whether that was kept.
  const std::string longName(40, 'n');
  readings.Add(longName, 1, false);
  readings.Add("b", 2, true);
  readings.Close(1ms);
  readings.Close(2ms);  // nothing added: no reading
  ASSERT_EQ(readings.size(), 1u);
  // Taken before clear(), for the comparison at the end. The second name is just as long, so it
  // fits the old storage without a new allocation.
  const char* storage = readings[0].values[0].name.data();
  readings.clear();
  EXPECT_TRUE(readings.empty());
  readings.Add(longName, 3, false);
  readings.Close(3ms);
  ASSERT_EQ(readings.size(), 1u);
  // Kept storage must not bring back old content: "b" was the second value before clear() and may
  // not show up again.
  EXPECT_EQ(readings[0].values.size(), 1u);
  EXPECT_EQ(readings[0].values[0].name, longName);
  EXPECT_EQ(readings[0].values[0].number, 3);
  EXPECT_EQ(readings[0].time, 3ms);
  EXPECT_EQ(readings[0].values[0].name.data(), storage) << "the name's storage was not kept";
}

TEST(Unread, EveryKindHasAName) {
  // Runs over the numeric values from 0 up to kUnreadKinds, so a kind counted there but left
  // without a name of its own fails here.
  for (std::size_t i = 0; i < values::kUnreadKinds; ++i) {
    EXPECT_NE(values::UnreadName(static_cast<Unread>(i)), "unknown") << i;
  }
  // Faults() leaves out the 4 sentences not chosen and gives the 1 line without a match.
  EXPECT_EQ(CountsOf({{Unread::kNotChosen, 4}, {Unread::kNoMatch, 1}}).Faults(), 1u)
      << "a sentence not chosen is no fault";
}

}  // namespace
