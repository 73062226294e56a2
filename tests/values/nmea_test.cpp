// NMEA sentences: chosen fields of any talker, positions in degrees, fields that are empty or
// missing, sentences that fail their checksum or were not chosen; in both locales.
#include <frames/checks.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "values_test_support.h"

namespace {

using frames::Mode;
using frames::Verdict;
using values::Unread;
using values_test::CountsOf;
using values_test::Event;
using values_test::GotReadings;

// The sentence with its checksum and line end.
std::string Sentence(const std::string& body) {
  // The body is passed with its leading $, and WithCheck puts the rest behind it.
  return frames::WithCheck(frames::AppendedCheck::kNmea, body);
}

// NMEA writes degrees and minutes run together: 4807.038 is 48 degrees and 7.038 minutes, 48 +
// 0.1173 = 48.1173 degrees.
constexpr double kLatitude = 48 + 7.038 / 60;
// 01131.000 has three digits of degrees: 11 degrees, 31 minutes. The 31.0 matters, as 31 / 60 in
// integers would be 0.
constexpr double kLongitude = 11 + 31.0 / 60;

struct Case {
  const char* what;
  std::string choice;
  // Frames with a verdict of kGood were checked by the framer; those given as bare text leave the
  // checksum to the reader.
  std::vector<Event> frames;
  GotReadings readings;
  values::Counts counts;
};

class NmeaSentences : public values_test::UnderLocale {};

TEST_P(NmeaSentences, GiveTheirChosenFields) {
  // Starts without $ and talker, so that a case can put $GP or $GN before it. Fields count from
  // the sentence name as 0: 2 is the latitude, 3 its hemisphere, 4 the longitude and 9 the 545.4.
  const std::string gga = "GGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,";
  // One field further on than in GGA: the latitude is 3, the longitude 5, and 7 is the 022.4. S
  // and W turn the signs.
  const std::string rmc = "RMC,123519,A,4807.038,S,01131.000,W,022.4,084.4,230394,003.1,W";
  const std::string position = "nmea:GGA:2,GGA:4,GGA:9";
  // An empty position with an empty hemisphere is an empty field, but one with a W behind it is
  // malformed. The four bad sentences fail in both fields, hence 8: 60 minutes, hemisphere X, too
  // few digits, 181 degrees, an exponent, missing hemispheres, a latitude marked E. Without a
  // framer's check, a sentence with no checksum is read, while a wrong one or one of a single
  // digit is refused. "$GPGGA*00" is a bad check, as its form is that of a sentence.
  const std::vector<Case> cases = {
      {"any talker",
       "nmea:GGA:9,RMC:7",
       {{Sentence("$GP" + gga), Verdict::kGood},
        {Sentence("$GN" + gga), Verdict::kGood},
        {Sentence("$GL" + rmc), Verdict::kGood}},
       {{{"GGA:9", 545.4}}, {{"GGA:9", 545.4}}, {{"RMC:7", 22.4}}},
       {}},
      {"a talker of its own",
       "nmea:gngga:9",
       {{Sentence("$GP" + gga), Verdict::kGood}, {Sentence("$GN" + gga), Verdict::kGood}},
       {{{"GNGGA:9", 545.4}}},
       CountsOf({{Unread::kNotChosen, 1}})},
      {"positions in degrees",
       position,
       {{Sentence("$GP" + gga), Verdict::kGood}},
       {{{"GGA:2", kLatitude}, {"GGA:4", kLongitude}, {"GGA:9", 545.4}}},
       {}},
      {"south and west are negative",
       "nmea:RMC:3,RMC:5",
       {{Sentence("$GP" + rmc), Verdict::kGood}},
       {{{"RMC:3", -kLatitude}, {"RMC:5", -kLongitude}}},
       {}},
      {"longitude without its leading zero",
       "nmea:GLL:3",
       {{Sentence("$GPGLL,4807.038,N,1131.000,E,123519,A"), Verdict::kGood}},
       {{{"GLL:3", kLongitude}}},
       {}},
      {"no fix: empty fields",
       position,
       {{Sentence("$GPGGA,123519,,,,,0,00,,,M,,M,,"), Verdict::kGood}},
       {},
       CountsOf({{Unread::kEmptyField, 3}})},
      {"a sentence too short for a field",
       position,
       {{Sentence("$GPGGA,123519,4807.038,N"), Verdict::kGood}},
       {{{"GGA:2", kLatitude}}},
       CountsOf({{Unread::kMissingField, 2}})},
      {"positions that are no positions",
       "nmea:GGA:2,GGA:4",
       {{Sentence("$GPGGA,1,4860.000,N,01131.000,X"), Verdict::kGood},
        {Sentence("$GPGGA,1,48.07,N,18100.000,E"), Verdict::kGood},
        {Sentence("$GPGGA,1,4807.0e1,,01131.000,"), Verdict::kGood},
        {Sentence("$GPGGA,1,4807.038,E,,W"), Verdict::kGood}},
       {},
       CountsOf({{Unread::kMalformed, 8}})},
      {"numbers that are none",
       "nmea:GGA:9",
       {{Sentence("$GPGGA,1,,,,,1,08,0.9,54x,M"), Verdict::kGood},
        {Sentence("$GPGGA,1,,,,,1,08,0.9,inf,M"), Verdict::kGood}},
       {},
       CountsOf({{Unread::kMalformed, 1}, {Unread::kNotFinite, 1}})},
      {"where the framer made no check, the reader checks the checksum",
       "nmea:GGA:9",
       {{"$GP" + gga + "*00\r\n"}, {"$GP" + gga + "\r\n"}, {"$GP" + gga + "*4\r\n"}},
       {{{"GGA:9", 545.4}}},
       CountsOf({{Unread::kBadCheck, 2}})},
      {"other sentences and other text",
       "nmea:GGA:9",
       {{Sentence("$GPGSV,3,1,11,03,03,111,00"), Verdict::kGood},
        {"hello\r\n"},
        {"$GPGGA*00\r\n"},
        {"$,1,2\r\n"}},
       {},
       CountsOf({{Unread::kNotChosen, 1}, {Unread::kNotSentence, 2}, {Unread::kBadCheck, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto result = values_test::Extract(c.choice, {Mode::kNmea}, c.frames);
    // Readings and counts are both compared whole, so a value lost without being counted fails,
    // and so does a count too many.
    EXPECT_EQ(result.readings, c.readings);
    EXPECT_EQ(result.counts, c.counts);
  }
}

// Runs the table once per locale, since the numbers have to read the same in each.
VALUES_UNDER_EACH_LOCALE(NmeaSentences);

}  // namespace
