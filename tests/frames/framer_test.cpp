// The framer in every mode: where frames end, their verdicts and times, what silence does to
// a frame that is held, the maximum lengths, and that the way bytes are split into deliveries
// changes nothing but silence mode's frames.
#include <frames/checks.h>
#include <frames/framer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace std::chrono_literals;
using frames::Framer;
using frames::LineEnd;
using frames::Mode;
using frames::Options;
using frames::Time;
using frames::Verdict;

// A delivery handled at `at`. Its first byte arrived at `first` (unset: at `at`), the rest
// by its read's end, a read interval before `at`.
struct Delivery {
  std::string bytes;
  Time at;
  std::optional<Time> first = std::nullopt;
};

Time FirstOf(const Delivery& d) {
  return d.first.value_or(d.at);
}

// A frame as the tests compare it, with its own copy of the bytes. Equality covers the times as
// well as the bytes and the verdict, so a test that compares whole lists also checks when each
// frame began and ended.
struct Shown {
  std::string bytes;
  Verdict verdict;
  Time first{};
  Time last{};
  bool operator==(const Shown&) const = default;
  friend void PrintTo(const Shown& s, std::ostream* os) {
    *os << ::testing::PrintToString(s.bytes) << " " << static_cast<int>(s.verdict) << " ["
        << s.first.count() << ".." << s.last.count() << "]";
  }
};

// Copies the bytes out of the frame, because the results are still used after the FrameList they
// came from is gone.
Shown ShownOf(const frames::Frame& frame) {
  return {std::string(frame.bytes, frame.bytes + frame.size), frame.verdict, frame.first,
          frame.last};
}

// Feeds the deliveries, then lets every deadline pass as a caller's timer would.
std::vector<Shown> FrameAll(const Options& options, const std::vector<Delivery>& deliveries) {
  // No Expire is called between deliveries, so Feed itself has to end whatever a silence before
  // the new delivery has ended. LineSilenceInTheMiddle depends on this: "par" is given as a frame
  // when the next bytes are fed.
  Framer framer(options);
  frames::FrameList out;
  for (const Delivery& d : deliveries) {
    framer.Feed(reinterpret_cast<const std::uint8_t*>(d.bytes.data()), d.bytes.size(), FirstOf(d),
                d.at, out);
    if (auto deadline = framer.Deadline()) {
      // What is still held after a Feed must have its deadline in the future, or a caller's timer
      // would be armed for a moment already past.
      EXPECT_GT(*deadline, d.at);
    }
  }
  // One Expire at the last deadline has to clear everything, since the caller has only this one
  // deadline to arm a timer with.
  if (auto deadline = framer.Deadline()) {
    framer.Expire(*deadline, out);
    EXPECT_EQ(framer.Deadline(), std::nullopt) << "something still held after its deadline";
  }
  std::vector<Shown> shown;
  for (std::size_t i = 0; i < out.size(); ++i) shown.push_back(ShownOf(out[i]));
  return shown;
}

// Adds the two CRC bytes of a Modbus RTU frame, so the seven bytes given for kReply make a frame
// of nine.
std::string Modbus(const std::string& bytes) {
  return frames::WithCheck(frames::AppendedCheck::kModbus, bytes);
}

// A line not ended within the 250 ms gap is given as it stands, and a silence of exactly the gap
// is enough: "par" at 0 ms is not joined by bytes at 250 ms. A cut at maxLength never parts a \r
// from its \n. With kCrLf and a maximum of 4, "abc\r\n" gives "abc" as a cut frame and then
// "\r\n", because a cut after the fourth byte would fall between the two.
Options Line(LineEnd end, std::size_t maxLength = frames::kDefaultMaxLength) {
  Options o;
  o.mode = Mode::kLine;
  o.lineEnd = end;
  o.maxLength = maxLength;
  o.gap = 250ms;
  return o;
}
// With blockCheck one more byte follows the \x03: the XOR of everything after the \x02, the \x03
// included. For "AB" that is 0x41 ^ 0x42 ^ 0x03 = 0x00. The byte counts towards maxLength, so a
// maximum of 4 has no room for it behind "\x02AB\x03". The gap ends only bytes outside a frame; a
// frame that has begun waits for the longer frameHold, and pauses of 900 ms do not end it.
Options Stx(bool blockCheck, std::size_t maxLength = frames::kDefaultMaxLength) {
  Options o;
  o.mode = Mode::kStx;
  o.blockCheck = blockCheck;
  o.maxLength = maxLength;
  o.gap = 250ms;
  return o;
}
Options OfMode(Mode mode) {
  Options o;
  o.mode = mode;
  // In Modbus mode silence is part of the protocol, so the gap is a few milliseconds: 4 ms is
  // close to 3.5 characters of 11 bits at 9600 baud.
  o.gap = mode == Mode::kModbus ? 4ms : 250ms;
  return o;
}

// Timed as a line session times them: the holds start with the read interval.
Options WithReadInterval(Options o, Time readInterval) {
  o.readInterval = readInterval;
  // For an interval of 250 ms this makes a gap of 500 ms and a frame hold of 2.25 s.
  o.gap = 2 * readInterval;
  o.frameHold = readInterval + 2s;
  return o;
}

// Leaves out the times: the cases state bytes and verdicts, and the times are compared by the
// split test and the tests of their own further down.
struct Expected {
  std::string bytes;
  Verdict verdict;
};

struct Case {
  const char* name;
  Options options;
  std::vector<Delivery> deliveries;
  std::vector<Expected> frames;
  friend void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
};

// The third byte counts the data bytes, so the whole length is known early: 3 + 4 + 2 for the
// check = 9. The reply can then end at its last byte without waiting for silence.
const std::string kReply = Modbus("\x01\x03\x04\x00\x2A\x01\x00"s);  // 4 register bytes
const std::string kOtherReply = Modbus("\x02\x03\x02\xFF\xFF"s);
// The top bit of the function code, 0x83 for 0x03, marks an exception, which is always five bytes
// long with its check.
const std::string kException = Modbus("\x01\x83\x02"s);
const std::string kWriteEcho = Modbus("\x01\x06\x00\x01\x00\x03"s);
// The framer works out no length for this function code, so even a whole frame with a good check
// is held until silence ends it.
const std::string kUnknownCode = Modbus("\x01\x2B\x0E\x01\x01"s);  // device identification
// As long as its byte count says, 3 + 2 + 2, but with zeros where the check belongs. Length alone
// must not end it: it is held until silence, together with any bytes that follow at once.
const std::string kBadReply = "\x01\x03\x02\x00\x2A\x00\x00"s;
// Comes back with its check and line end added, "*6F\r\n", so it is a complete sentence.
const std::string kXte = frames::WithCheck(frames::AppendedCheck::kNmea, "$GPXTE,A,A,0.67,L,N");
const std::string kGga = "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n";

// A delivery is its bytes, the time it was handled and, where given, the time its first byte came.
// In LinePauseInsideALongRead the first read ends at 250 - 250 = 0 ms, so its bytes are held until
// 500 ms; the next byte came at 400 ms and joins them, though it was handled at 850 ms. At 600 ms
// it would be too late. The longest Modbus reply has a count of 0xFB: 3 + 251 + 2 = 256 bytes. A
// count of 0xFC would make 257, so it is not taken as a length and silence ends that frame.
const Case kCases[] = {
    {"SilenceOneFramePerDelivery",
     OfMode(Mode::kSilence),
     {{"ab", 0ms}, {"c\r\nd", 1ms}},
     {{"ab", Verdict::kNone}, {"c\r\nd", Verdict::kNone}}},

    {"LineLf",
     Line(LineEnd::kLf),
     {{"one\ntwo\r\n", 0ms}},
     {{"one\n", Verdict::kNone}, {"two\r\n", Verdict::kNone}}},
    {"LineHeldAcrossDeliveries",
     Line(LineEnd::kLf),
     {{"on", 0ms}, {"e\ntw", 100ms}, {"o\n", 200ms}},
     {{"one\n", Verdict::kNone}, {"two\n", Verdict::kNone}}},
    {"LineSilenceInTheMiddle",
     Line(LineEnd::kLf),
     {{"par", 0ms}, {"tial\n", 250ms}},
     {{"par", Verdict::kUnended}, {"tial\n", Verdict::kNone}}},
    {"LineTailEndedBySilence",
     Line(LineEnd::kLf),
     {{"a\nrest", 0ms}},
     {{"a\n", Verdict::kNone}, {"rest", Verdict::kUnended}}},
    {"LineCr",
     Line(LineEnd::kCr),
     {{"a\rb\r\n", 0ms}},
     {{"a\r", Verdict::kNone}, {"b\r", Verdict::kNone}, {"\n", Verdict::kUnended}}},
    {"LineCrLfNeedsBoth",
     Line(LineEnd::kCrLf),
     {{"a\nb\rc\r\r\n", 0ms}},
     {{"a\nb\rc\r\r\n", Verdict::kNone}}},
    {"LineCrLfAcrossDeliveries",
     Line(LineEnd::kCrLf),
     {{"a\r", 0ms}, {"\nb\r\n", 10ms}},
     {{"a\r\n", Verdict::kNone}, {"b\r\n", Verdict::kNone}}},
    {"LineCutAtMaximum",
     Line(LineEnd::kLf, 4),
     {{"abcdefg\nabc\nabcd\n", 0ms}},
     {{"abcd", Verdict::kCut},
      {"efg\n", Verdict::kNone},
      {"abc\n", Verdict::kNone},
      {"abcd", Verdict::kCut},
      {"\n", Verdict::kNone}}},
    {"LineCutNeverSplitsCrLf",
     Line(LineEnd::kCrLf, 4),
     {{"abc\r\nxy\r\n", 0ms}},
     {{"abc", Verdict::kCut}, {"\r\n", Verdict::kNone}, {"xy\r\n", Verdict::kNone}}},
    {"LineCutLongRun",
     Line(LineEnd::kCrLf, 2),
     {{"\r\r\r\n", 0ms}},
     {{"\r", Verdict::kCut}, {"\r", Verdict::kCut}, {"\r\n", Verdict::kNone}}},
    {"LineAnyEndsAtCrLfOrCrLf",
     Line(LineEnd::kAny),
     {{"a\rb\nc\r\n\n\r\rd\r", 0ms}},
     {{"a\r", Verdict::kNone},
      {"b\n", Verdict::kNone},
      {"c\r\n", Verdict::kNone},
      {"\n", Verdict::kNone},
      {"\r", Verdict::kNone},
      {"\r", Verdict::kNone},
      {"d\r", Verdict::kNone}}},
    {"LineAnyCrWaitsForItsLfAcrossDeliveries",
     Line(LineEnd::kAny),
     {{"a\r", 0ms}, {"\nb\r", 100ms}, {"c\r", 200ms}, {"\n", 450ms}, {"d", 460ms}},
     {{"a\r\n", Verdict::kNone},
      {"b\r", Verdict::kNone},
      {"c\r", Verdict::kNone},
      {"\n", Verdict::kNone},
      {"d", Verdict::kUnended}}},
    {"LineAnyCutNeverSplitsCrLf",
     Line(LineEnd::kAny, 4),
     {{"abc\r\nxy\rabc\rz", 0ms}},
     {{"abc", Verdict::kCut},
      {"\r\n", Verdict::kNone},
      {"xy\r", Verdict::kNone},
      {"abc", Verdict::kCut},
      {"\r", Verdict::kNone},
      {"z", Verdict::kUnended}}},
    // A pause inside a line, then more in the same read: the pause is what counts, not the
    // read's end (hold: twice the read interval from the last byte).
    {"LinePauseInsideALongRead",
     WithReadInterval(Line(LineEnd::kCrLf), 250ms),
     {{"+4.5678", 250ms, 0ms}, {"9012E-03\r\n+1.0E+00\r\n", 850ms, 400ms}},
     {{"+4.56789012E-03\r\n", Verdict::kNone}, {"+1.0E+00\r\n", Verdict::kNone}}},
    {"LinePauseLongerThanItsHold",
     WithReadInterval(Line(LineEnd::kCrLf), 250ms),
     {{"+4.5678", 250ms, 0ms}, {"9012E-03\r\n+1.0E+00\r\n", 1050ms, 600ms}},
     {{"+4.5678", Verdict::kUnended},
      {"9012E-03\r\n", Verdict::kNone},
      {"+1.0E+00\r\n", Verdict::kNone}}},

    {"NmeaChecks",
     OfMode(Mode::kNmea),
     {{kGga + "$GPXTE,A,A,0.67,L,N*00\r\n$GPXTE,A,A,0.67,L,N\r\n$GPXTE*6", 0ms}},
     {{kGga, Verdict::kGood},
      {"$GPXTE,A,A,0.67,L,N*00\r\n", Verdict::kBadCheck},
      {"$GPXTE,A,A,0.67,L,N\r\n", Verdict::kNone},
      {"$GPXTE*6", Verdict::kUnended}}},
    {"NmeaOnlyAtCrLf",
     OfMode(Mode::kNmea),
     {{"$GPXTE,A,A,0.67,L,N*6F\n$GPXTE,A,A,0.67,L,N*6F\r\n", 0ms}},
     {{"$GPXTE,A,A,0.67,L,N*6F\n", Verdict::kUnended},
      {"$GPXTE,A,A,0.67,L,N*6F\r\n", Verdict::kGood}}},
    {"NmeaDollarStartsASentence",
     OfMode(Mode::kNmea),
     {{"$GPXTE,A,A,0.6" + kXte + "no sentence$GPXTE\r" + kXte + "$GP", 0ms},
      {"XTE*", 10ms},
      {kXte.substr(0, 6) + kXte, 20ms}},
     {{"$GPXTE,A,A,0.6", Verdict::kUnended},
      {kXte, Verdict::kGood},
      {"no sentence", Verdict::kUnended},
      {"$GPXTE\r", Verdict::kUnended},
      {kXte, Verdict::kGood},
      {"$GPXTE*", Verdict::kUnended},
      {kXte.substr(0, 6), Verdict::kUnended},
      {kXte, Verdict::kGood}}},

    {"StxPlain",
     Stx(false),
     {{"xy\x02"
       "AB\x03z",
       0ms}},
     {{"xy", Verdict::kOutside},
      {"\x02"
       "AB\x03",
       Verdict::kNone},
      {"z", Verdict::kOutside}}},
    {"StxBlockCheck",
     Stx(true),
     {{"\x02"
       "AB\x03\x00\x02"
       "AB\x03\x01"s,
       0ms}},
     {{"\x02"
       "AB\x03\x00"s,
       Verdict::kGood},
      {"\x02"
       "AB\x03\x01",
       Verdict::kBadCheck}}},
    {"StxBlockCheckThatIsStx",
     Stx(true),
     {{"\x02\x01\x03\x02", 0ms}},
     {{"\x02\x01\x03\x02", Verdict::kGood}}},
    {"StxPauseInsideFrame",
     Stx(true),
     {{"\x02"
       "A",
       0ms},
      {"B", 900ms},
      {"\x03\x00"s, 1800ms}},
     {{"\x02"
       "AB\x03\x00"s,
       Verdict::kGood}}},
    {"StxFrameHoldPasses",
     Stx(true),
     {{"\x02"
       "A",
       0ms},
      {"B\x03\x00"s, 2000ms}},
     {{"\x02"
       "A",
       Verdict::kUnended},
      {"B\x03\x00"s, Verdict::kOutside}}},
    // 2 s into its 2.25 s hold, and the read that continues it runs on past its deadline.
    {"StxPauseInsideALongRead",
     WithReadInterval(Stx(true), 250ms),
     {{"\x02"
       "AB",
       250ms, 0ms},
      {"CD\x03\x07\x02"
       "EF\x03\x01"s,
       2600ms, 2000ms}},
     {{"\x02"
       "ABCD\x03\x07"s,
       Verdict::kGood},
      {"\x02"
       "EF\x03\x01"s,
       Verdict::kBadCheck}}},
    {"StxPauseLongerThanItsHold",
     WithReadInterval(Stx(true), 250ms),
     {{"\x02"
       "AB",
       250ms, 0ms},
      {"CD\x03\x07"s, 2550ms, 2300ms}},
     {{"\x02"
       "AB",
       Verdict::kUnended},
      {"CD\x03\x07"s, Verdict::kOutside}}},
    {"StxCheckNeverCame",
     Stx(true),
     {{"\x02"
       "A\x03",
       0ms}},
     {{"\x02"
       "A\x03",
       Verdict::kUnended}}},
    {"StxRestartsAtStx",
     Stx(false),
     {{"\x02"
       "AB\x02"
       "CD\x03",
       0ms}},
     {{"\x02"
       "AB",
       Verdict::kUnended},
      {"\x02"
       "CD\x03",
       Verdict::kNone}}},
    {"StxOutsideEndedBySilence",
     Stx(false),
     {{"noise", 0ms},
      {"more", 250ms},
      {"\x02"
       "A\x03",
       260ms}},
     {{"noise", Verdict::kOutside},
      {"more", Verdict::kOutside},
      {"\x02"
       "A\x03",
       Verdict::kNone}}},
    {"StxCutAtMaximum",
     Stx(false, 4),
     {{"\x02"
       "ABCD\x03"
       "abcde",
       0ms}},
     {{"\x02"
       "ABC",
       Verdict::kCut},
      {"D\x03"
       "ab",
       Verdict::kOutside},
      {"cde", Verdict::kOutside}}},
    {"StxNoRoomForCheck",
     Stx(true, 4),
     {{"\x02"
       "AB\x03\x00"s,
       0ms}},
     {{"\x02"
       "AB\x03",
       Verdict::kCut},
      {"\x00"s, Verdict::kOutside}}},

    {"ModbusBackToBack",
     OfMode(Mode::kModbus),
     {{kReply + kOtherReply + kException + kWriteEcho, 0ms}},
     {{kReply, Verdict::kGood},
      {kOtherReply, Verdict::kGood},
      {kException, Verdict::kGood},
      {kWriteEcho, Verdict::kGood}}},
    {"ModbusReplyAcrossDeliveries",
     OfMode(Mode::kModbus),
     {{kReply.substr(0, 3), 0ms},
      {kReply.substr(3) + kOtherReply.substr(0, 1), 2ms},
      {kOtherReply.substr(1), 5ms}},
     {{kReply, Verdict::kGood}, {kOtherReply, Verdict::kGood}}},
    {"ModbusSilenceInsideReply",
     OfMode(Mode::kModbus),
     {{kReply.substr(0, 5), 0ms}, {kReply.substr(5), 4ms}},
     {{kReply.substr(0, 5), Verdict::kBadCheck}, {kReply.substr(5), Verdict::kBadCheck}}},
    {"ModbusUnknownCodeEndsAtSilence",
     OfMode(Mode::kModbus),
     {{kUnknownCode, 0ms}, {kReply, 10ms}},
     {{kUnknownCode, Verdict::kGood}, {kReply, Verdict::kGood}}},
    {"ModbusBadCrc",
     OfMode(Mode::kModbus),
     {{kBadReply, 0ms}, {kReply, 10ms}},
     {{kBadReply, Verdict::kBadCheck}, {kReply, Verdict::kGood}}},
    {"ModbusBadCrcHeldWithWhatFollows",
     OfMode(Mode::kModbus),
     {{kBadReply + kReply, 0ms}},
     {{kBadReply + kReply, Verdict::kBadCheck}}},
    {"ModbusShortGarbage",
     OfMode(Mode::kModbus),
     {{"\x01", 0ms}, {"\x01\x03", 10ms}},
     {{"\x01", Verdict::kBadCheck}, {"\x01\x03", Verdict::kBadCheck}}},
    {"ModbusCutAt256",
     OfMode(Mode::kModbus),
     {{"\x01\x2B" + std::string(298, 'x'), 0ms}},
     {{"\x01\x2B" + std::string(254, 'x'), Verdict::kCut},
      {std::string(44, 'x'), Verdict::kBadCheck}}},
    {"ModbusLongestReply",
     OfMode(Mode::kModbus),
     {{Modbus("\x01\x03\xFB" + std::string(251, '\x07')) + kReply, 0ms}},
     {{Modbus("\x01\x03\xFB" + std::string(251, '\x07')), Verdict::kGood},
      {kReply, Verdict::kGood}}},
    {"ModbusCountBeyondLongest",
     OfMode(Mode::kModbus),
     {{Modbus("\x01\x03\xFC" + std::string(4, '\x07')), 0ms}},
     {{Modbus("\x01\x03\xFC" + std::string(4, '\x07')), Verdict::kGood}}},
};

// Runs each entry of kCases through two tests: once as written, and once with its deliveries split
// in every place.
class FramerCase : public ::testing::TestWithParam<Case> {};

TEST_P(FramerCase, GivesItsFrames) {
  const Case& c = GetParam();
  std::vector<Expected> got;
  for (const Shown& s : FrameAll(c.options, c.deliveries)) got.push_back({s.bytes, s.verdict});
  // Stops the test when the counts differ, since the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(got.size(), c.frames.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].bytes, c.frames[i].bytes) << "frame " << i;
    EXPECT_EQ(got[i].verdict, c.frames[i].verdict) << "frame " << i;
  }
}

// When the bytes after a delivery's first one arrived: by its read's end.
Time RestOf(const Delivery& d, const Options& options) {
  // With a read interval of 250 ms, a delivery handled at 850 ms whose first byte came at 400 ms
  // had the rest by 600 ms. The max keeps the rest from being earlier than the first byte, and
  // without a read interval the rest simply came at the handling time.
  return std::max(FirstOf(d), d.at - options.readInterval);
}

// Bytes that arrive together may come in any number of deliveries, handled at the delivery's
// time, each piece's first byte at the time it really came: the frames, their verdicts and
// times stay the same (except in silence mode, where a delivery is the frame).
TEST_P(FramerCase, SplitAtEveryBoundaryChangesNothing) {
  const Case& c = GetParam();
  if (c.options.mode == Mode::kSilence) GTEST_SKIP() << "a delivery is its frame";
  const std::vector<Shown> whole = FrameAll(c.options, c.deliveries);
  // Splits one delivery at a time into two and leaves the others as they are. A delivery of one
  // byte has no inner boundary and is passed over.
  for (std::size_t d = 0; d < c.deliveries.size(); ++d) {
    const Delivery& split = c.deliveries[d];
    for (std::size_t at = 1; at < split.bytes.size(); ++at) {
      std::vector<Delivery> pieces(c.deliveries.begin(), c.deliveries.begin() + d);
      pieces.push_back({split.bytes.substr(0, at), split.at, FirstOf(split)});
      // This piece begins with a byte from inside the delivery, so it gets the time of the rest.
      // Giving it the first byte's time would tell the framer of an arrival that did not happen.
      pieces.push_back({split.bytes.substr(at), split.at, RestOf(split, c.options)});
      pieces.insert(pieces.end(), c.deliveries.begin() + d + 1, c.deliveries.end());
      ASSERT_EQ(FrameAll(c.options, pieces), whole) << "delivery " << d << " split at " << at;
    }
  }
  // The extreme case: each byte is a delivery of its own, so no frame end, check or line end is
  // ever seen whole in one Feed.
  std::vector<Delivery> bytewise;
  for (const Delivery& d : c.deliveries) {
    for (std::size_t b = 0; b < d.bytes.size(); ++b) {
      bytewise.push_back({d.bytes.substr(b, 1), d.at, b == 0 ? FirstOf(d) : RestOf(d, c.options)});
    }
  }
  EXPECT_EQ(FrameAll(c.options, bytewise), whole) << "one byte a delivery";
}

// The case names become parts of the test names, so each must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Modes, FramerCase, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Framer, FramesCarryTheTimesOfTheirFirstAndLastBytes) {
  // The delivery at 20 ms both ends one line and begins the next, so 20 ms is the last time of the
  // first frame and the first time of the second.
  const std::vector<Shown> shown =
      FrameAll(Line(LineEnd::kLf), {{"a", 0ms}, {"b", 10ms}, {"c\nd", 20ms}, {"e\n", 30ms}});
  const std::vector<Shown> want = {{"abc\n", Verdict::kNone, 0ms, 20ms},
                                   {"de\n", Verdict::kNone, 20ms, 30ms}};
  EXPECT_EQ(shown, want);
}

TEST(Framer, HeldBytesWaitForTheirDeadlineExactly) {
  Options options = Line(LineEnd::kLf);
  options.gap = 100ms;
  Framer framer(options);
  frames::FrameList out;
  EXPECT_EQ(framer.Deadline(), std::nullopt);  // nothing held: no timer to arm
  // Time counts microseconds: "ab" comes at 1 s, "c" 50 ms later, and with a gap of 100 ms the
  // deadline is 1,050,000 + 100,000.
  framer.Feed(reinterpret_cast<const std::uint8_t*>("ab"), 2, Time(1'000'000), out);
  framer.Feed(reinterpret_cast<const std::uint8_t*>("c"), 1, Time(1'050'000), out);
  ASSERT_EQ(framer.Deadline(), Time(1'150'000));  // from the last byte, not the first
  // One microsecond early gives nothing; at the deadline itself the bytes are given. A timer set
  // to Deadline() therefore does not have to fire a second time.
  framer.Expire(Time(1'149'999), out);
  EXPECT_TRUE(out.empty());
  framer.Expire(Time(1'150'000), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ShownOf(out[0]), (Shown{"abc", Verdict::kUnended, 1'000'000us, 1'050'000us}));
  EXPECT_EQ(framer.Deadline(), std::nullopt);
}

TEST(Framer, ModbusDeadlineIsTheSilenceAfterTheLastByte) {
  Options options = OfMode(Mode::kModbus);
  // One start bit, 8 data bits, parity and one stop bit make 11 bits, and 3.5 * 11 / 9600 s is
  // 4010.4 microseconds, rounded up to 4011.
  options.gap = frames::ModbusSilence(9600, 8, true, 2);
  Framer framer(options);
  frames::FrameList out;
  framer.Feed(reinterpret_cast<const std::uint8_t*>(kReply.data()), 4, Time(0), out);
  EXPECT_EQ(framer.Deadline(), Time(4011));
  // The other five bytes come at 3000 microseconds, before the deadline at 4011, and complete the
  // nine that the byte count foretold.
  framer.Feed(reinterpret_cast<const std::uint8_t*>(kReply.data()) + 4, kReply.size() - 4,
              Time(3000), out);
  ASSERT_EQ(out.size(), 1u);  // ended by its length: nothing waits for the silence
  EXPECT_EQ(out[0].verdict, Verdict::kGood);
  EXPECT_EQ(framer.Deadline(), std::nullopt);
}

// A delivery stamped late (a reader that handles it late, a device server's burst) began to
// arrive its length in character times before its stamp: no gap inside a frame from that.
TEST(Framer, SilenceIsMeasuredToADeliverysFirstCharacter) {
  Options options = OfMode(Mode::kModbus);
  options.characterTime = 1ms;
  const std::string rest = kReply.substr(3);  // 6 bytes: 6 ms on this line
  // Six characters of 1 ms put the start of this delivery at 9 - 6 = 3 ms, inside the 4 ms gap, so
  // the reply stays whole. A stamp of 10 ms puts it at 4 ms, which is the full gap, and the reply
  // falls in two. The estimate only decides about the silence: the frames still carry the stamps,
  // 9 ms and not 3.
  EXPECT_EQ(FrameAll(options, {{kReply.substr(0, 3), 0ms}, {rest, 9ms}}),
            (std::vector<Shown>{{kReply, Verdict::kGood, 0ms, 9ms}}));
  EXPECT_EQ(FrameAll(options, {{kReply.substr(0, 3), 0ms}, {rest, 10ms}}),
            (std::vector<Shown>{{kReply.substr(0, 3), Verdict::kBadCheck, 0ms, 0ms},
                                {rest, Verdict::kBadCheck, 10ms, 10ms}}));
  options.characterTime = 0ms;  // without it, the stamp is all there is
  EXPECT_EQ(FrameAll(options, {{kReply.substr(0, 3), 0ms}, {rest, 9ms}}).size(), 2u);
}

TEST(Framer, FlushGivesWhatIsHeldWithItsSilenceVerdict) {
  // Every case is something that Feed alone must not give yet. The \r under kAny already ends its
  // line and is held only in case a \n follows, so flushing it is no fault of the line; under
  // kCrLf the same \r is half an ending. The unknown Modbus code has its check worked out at the
  // flush and passes.
  const struct {
    Options options;
    std::string bytes;
    Verdict verdict;
  } cases[] = {
      {Line(LineEnd::kCrLf), "partial\r", Verdict::kUnended},
      {Line(LineEnd::kAny), "ended\r", Verdict::kNone},  // its LF never came
      {OfMode(Mode::kNmea), "$GP", Verdict::kUnended},
      {Stx(false),
       "\x02"
       "AB",
       Verdict::kUnended},
      {Stx(false), "noise", Verdict::kOutside},
      {OfMode(Mode::kModbus), kUnknownCode, Verdict::kGood},
      {OfMode(Mode::kModbus), kReply.substr(0, 5), Verdict::kBadCheck},
  };
  for (const auto& c : cases) {
    Framer framer(c.options);
    frames::FrameList out;
    framer.Feed(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size(), 0ms, out);
    EXPECT_TRUE(out.empty()) << c.bytes;
    // Gives the held bytes at once, with no time passed in, and leaves no deadline behind.
    framer.Flush(out);
    ASSERT_EQ(out.size(), 1u) << c.bytes;
    EXPECT_EQ(ShownOf(out[0]), (Shown{c.bytes, c.verdict, 0ms, 0ms}));
    EXPECT_EQ(framer.Deadline(), std::nullopt);
  }
}

TEST(Framer, TimeThatGoesBackIsTakenAsTheLatest) {
  Framer framer(Line(LineEnd::kLf));
  frames::FrameList out;
  framer.Feed(reinterpret_cast<const std::uint8_t*>("a"), 1, 1s, out);
  // Stamped before the byte already held, so it counts as 1 s, the latest time seen. A frame can
  // therefore not end before it began.
  framer.Feed(reinterpret_cast<const std::uint8_t*>("b\n"), 2, 0s, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(ShownOf(out[0]), (Shown{"ab\n", Verdict::kNone, 1s, 1s}));
  // A first byte later than its delivery is taken as the delivery's time: the held line
  // (deadline 1.25 s) ends before a delivery at 2 s however late its first byte claims to be.
  framer.Feed(reinterpret_cast<const std::uint8_t*>("c"), 1, 1s, out);
  framer.Feed(reinterpret_cast<const std::uint8_t*>("d\n"), 2, 5s, 2s, out);
  // The line "ab\n" from before, then "c" ended by silence, then "d\n".
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(ShownOf(out[1]), (Shown{"c", Verdict::kUnended, 1s, 1s}));
}

TEST(Framer, RefusesOptionsItCannotUse) {
  Options noGap = Line(LineEnd::kLf);
  noGap.gap = 0us;
  Options noHold = Stx(true);
  noHold.frameHold = -1us;
  Options negativeCharacter = OfMode(Mode::kModbus);
  negativeCharacter.characterTime = -1us;
  Options negativeInterval = OfMode(Mode::kLine);
  negativeInterval.readInterval = -1us;
  // The last two are lengths that cannot work: a maximum of 1 has no room for the two bytes of a
  // \r\n, and 0 has room for nothing. OptionsError names the trouble without throwing, and the
  // constructor refuses the same options with an exception.
  for (const Options& bad : {noGap, noHold, negativeCharacter, negativeInterval,
                             Line(LineEnd::kCrLf, 1), Stx(false, 0)}) {
    EXPECT_FALSE(frames::OptionsError(bad).empty());
    EXPECT_THROW(Framer{bad}, std::invalid_argument);
  }
  // Two is the smallest maximum that kCrLf accepts, since it just holds the line end.
  EXPECT_TRUE(frames::OptionsError(Line(LineEnd::kCrLf, 2)).empty());
}

TEST(ModbusSilence, FromTheLinesCharacters) {
  // Stop bits are counted in halves so that 1.5 can be given as 3. A character is one start bit,
  // the data bits, a parity bit if there is one, and the stop bits: 1200 baud with 7 data bits,
  // parity and two stop bits has 11, and 3.5 * 11 / 1200 s is 32083.3 microseconds. Results are
  // rounded up, here to 32084, so the silence is never shorter than 3.5 characters. Above 19200
  // baud it is a fixed 1750.
  const struct {
    unsigned speed, dataBits;
    bool parity;
    unsigned stopTimesTwo;
    long micros;
  } cases[] = {
      {9600, 8, false, 2, 3646},  // 10 bits a character: 3.5 * 10 / 9600 s
      {9600, 8, true, 2, 4011},   // 11 bits, the Modbus character
      {9600, 8, false, 4, 4011},  // 8N2 is 11 bits too
      {9600, 8, false, 3, 3829},  // 1.5 stop bits
      {1200, 7, true, 4, 32084},
      {19200, 8, true, 2, 2006},  // the fastest speed that still counts characters
      {19201, 8, true, 2, 1750},
      {115200, 8, false, 2, 1750},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frames::ModbusSilence(c.speed, c.dataBits, c.parity, c.stopTimesTwo).count(),
              c.micros)
        << c.speed << " " << c.dataBits << (c.parity ? "p " : " ") << c.stopTimesTwo;
  }
}

TEST(CharacterTime, FromTheLinesCharacters) {
  // Rounded down, unlike the silence: 10 bits at 9600 baud take 1041.7 microseconds and count as
  // 1041.
  EXPECT_EQ(frames::CharacterTime(9600, 8, false, 2).count(), 1041);  // 10 bits
  EXPECT_EQ(frames::CharacterTime(9600, 8, true, 2).count(), 1145);   // 11 bits
  EXPECT_EQ(frames::CharacterTime(115200, 7, false, 3).count(), 82);  // 9.5 bits
  // A speed of 0 gives 0 and not a division by zero, and a character time of 0 leaves a delivery's
  // stamp as it is.
  EXPECT_EQ(frames::CharacterTime(0, 8, false, 2).count(), 0);
}

TEST(VerdictName, MarksEveryVerdictButTheGoodOnes) {
  // Each marked verdict needs a name that is not empty, so that it can be shown.
  for (Verdict v : {Verdict::kBadCheck, Verdict::kCut, Verdict::kUnended, Verdict::kOutside}) {
    EXPECT_TRUE(frames::IsMarked(v));
    EXPECT_FALSE(frames::VerdictName(v).empty());
  }
  // kNone counts as good here: it stands for a frame that ended properly but had no check to
  // compare.
  EXPECT_FALSE(frames::IsMarked(Verdict::kNone));
  EXPECT_FALSE(frames::IsMarked(Verdict::kGood));
}

}  // namespace
