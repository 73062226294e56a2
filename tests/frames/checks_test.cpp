// The protocols' checks: CRC-16/MODBUS, the STX…ETX block check, the NMEA 0183 "*hh", and
// adding each to what is sent.
#include <frames/checks.h>
#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using frames::AppendedCheck;
using frames::NmeaCheck;

// Passes the string's size along, so zero bytes inside a request are counted like any other.
std::uint16_t Crc(const std::string& bytes) {
  return frames::Crc16Modbus(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(Crc16Modbus, KnownVectors) {
  EXPECT_EQ(Crc("123456789"), 0x4B37);  // the catalogue's check value
  // With no byte to work in, the CRC stays at its starting value.
  EXPECT_EQ(Crc(""), 0xFFFF);
  // Requests as Modbus documents print them, CRC low byte first: C5 CD and 76 87.
  EXPECT_EQ(Crc("\x01\x03\x00\x00\x00\x0A"s), 0xCDC5);
  // The s suffix matters: without it the literal would end at its first zero byte. On the wire
  // 0x8776 goes out as 76 87.
  EXPECT_EQ(Crc("\x11\x03\x00\x6B\x00\x03"s), 0x8776);
}

// The table-driven CRC against the bit-by-bit definition, at every length around its
// eight-byte steps.
TEST(Crc16Modbus, AgreesWithTheBitwiseDefinition) {
  std::string bytes;
  for (int length = 0; length <= 40; ++length) {
    std::uint16_t want = 0xFFFF;
    for (unsigned char c : bytes) {
      // The byte goes into the low half. 0xA001 is the polynomial 0x8005 with its bits reversed,
      // which suits shifting to the right.
      want ^= c;
      for (int bit = 0; bit < 8; ++bit) want = (want & 1) ? (want >> 1) ^ 0xA001 : want >> 1;
    }
    EXPECT_EQ(Crc(bytes), want) << "length " << length;
    // Appended after the check, so length 0 is tested too. The cast keeps the low eight bits: at
    // length 3, 3 * 37 + 0xA5 = 276 becomes 20, so the bytes vary instead of climbing evenly.
    bytes.push_back(static_cast<char>(length * 37 + 0xA5));
  }
}

TEST(Crc16Modbus, MatchesOnlyAFrameEndingInItsCrc) {
  const std::string good = "\x11\x03\x00\x6B\x00\x03\x76\x87"s;
  // Points into good's own buffer, so good must stay unchanged while bytes is in use.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(good.data());
  EXPECT_TRUE(frames::ModbusCrcMatches(bytes, good.size()));
  std::string swapped = good;
  // The same CRC with its high byte first must fail, which pins the byte order as well as the
  // value.
  std::swap(swapped[6], swapped[7]);
  EXPECT_FALSE(frames::ModbusCrcMatches(reinterpret_cast<const std::uint8_t*>(swapped.data()),
                                        swapped.size()));
  EXPECT_FALSE(frames::ModbusCrcMatches(bytes, 2));  // a CRC with nothing before it
  EXPECT_FALSE(frames::ModbusCrcMatches(bytes, 0));
}

TEST(NmeaCheck, Sentences) {
  // Sentences are given without their line end. A missing star means there is no check to judge,
  // while a star followed by anything but two hex digits is a bad check.
  const struct {
    std::string sentence;
    NmeaCheck want;
  } cases[] = {
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", NmeaCheck::kGood},
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*46", NmeaCheck::kBad},
      {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,", NmeaCheck::kAbsent},
      {"!AIVDM,1,1,,A,13aEOK?P00PD2wVMdLDRhgvL289?,0*26", NmeaCheck::kGood},
      {"$GPXTE,A,A,0.67,L,N*6f", NmeaCheck::kGood},  // lower-case digits are read
      {"$GPXTE,A,A,0.67,L,N*6", NmeaCheck::kBad},    // one digit
      {"$GPXTE,A,A,0.67,L,N*6F1", NmeaCheck::kBad},  // three
      {"$GPXTE,A,A,0.67,L,N*G0", NmeaCheck::kBad},   // not hex
      {"*00", NmeaCheck::kGood},                     // empty body XORs to 0
  };
  for (const auto& c : cases)
    EXPECT_EQ(frames::CheckNmeaSentence(c.sentence), c.want) << c.sentence;
}

TEST(WithCheck, AddsEachCheck) {
  // The NMEA cases show that a line end already there, CR LF or a lone LF, is taken off before the
  // check and a CR LF are added, and that the leading $ has no part in the sum: both GPXTE forms
  // give 6F. For the block check, '1' is 0x31, and 0x31 ^ 0x03 = 0x32. The literals are split
  // after \x02 because the A, B or 1 that follows would otherwise be read as part of the hex
  // escape.
  const struct {
    AppendedCheck check;
    std::string bytes;
    std::string want;
  } cases[] = {
      {AppendedCheck::kModbus, "\x01\x03\x00\x00\x00\x0A"s, "\x01\x03\x00\x00\x00\x0A\xC5\xCD"s},
      {AppendedCheck::kModbus, "", "\xFF\xFF"},
      // STX is left out of the block check, ETX counted: 'A'^'B'^ETX = 0x00.
      {AppendedCheck::kBcc,
       "\x02"
       "AB\x03",
       "\x02"
       "AB\x03\x00"s},
      {AppendedCheck::kBcc, "AB\x03", "AB\x03\x00"s},
      {AppendedCheck::kBcc,
       "\x02"
       "1\x03",
       "\x02"
       "1\x03\x32"},
      {AppendedCheck::kNmea, "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,",
       "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"},
      {AppendedCheck::kNmea, "$GPXTE,A,A,0.67,L,N\r\n", "$GPXTE,A,A,0.67,L,N*6F\r\n"},
      {AppendedCheck::kNmea, "GPXTE,A,A,0.67,L,N\n", "GPXTE,A,A,0.67,L,N*6F\r\n"},
      {AppendedCheck::kNmea, "", "*00\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(frames::WithCheck(c.check, c.bytes), c.want) << c.bytes;
}

TEST(WithCheck, WhatItAddsIsWhatTheReceiverChecks) {
  const std::string nmea = frames::WithCheck(AppendedCheck::kNmea, "$IIMWV,045,R,12.5,N,A");
  // Cuts off the CR LF that WithCheck adds, since the checker takes the sentence without it.
  EXPECT_EQ(frames::CheckNmeaSentence(std::string_view(nmea).substr(0, nmea.size() - 2)),
            NmeaCheck::kGood);
  const std::string modbus = frames::WithCheck(AppendedCheck::kModbus, "\x07\x06\x00\x01\x12\x34"s);
  EXPECT_TRUE(frames::ModbusCrcMatches(reinterpret_cast<const std::uint8_t*>(modbus.data()),
                                       modbus.size()));
}

// Names match exactly: upper case or an empty name gives no value rather than some default.
TEST(AppendedCheckNamed, TakesTheThreeNamesOnly) {
  EXPECT_EQ(frames::AppendedCheckNamed("modbus"), AppendedCheck::kModbus);
  EXPECT_EQ(frames::AppendedCheckNamed("bcc"), AppendedCheck::kBcc);
  EXPECT_EQ(frames::AppendedCheckNamed("nmea"), AppendedCheck::kNmea);
  EXPECT_EQ(frames::AppendedCheckNamed("MODBUS"), std::nullopt);
  EXPECT_EQ(frames::AppendedCheckNamed(""), std::nullopt);
}

}  // namespace
