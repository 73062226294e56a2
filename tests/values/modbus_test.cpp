// Modbus read replies: every register type and word order, the address from the poll or the
// first register chosen, and the replies counted instead: odd counts for 32-bit types,
// exceptions, other functions, replies that are not the poll's; in both locales.
#include <frames/checks.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "values_test_support.h"

namespace {

using namespace std::string_literals;
using frames::Mode;
using frames::Verdict;
using values::Unread;
using values_test::CountsOf;
using values_test::Event;
using values_test::Got;
using values_test::GotReadings;

// Appends the CRC that Modbus framing puts behind a message, two bytes long. The builders below go
// through it, so a table entry states just the message and breaks the CRC on purpose where a case
// needs that.
std::string WithCrc(const std::string& bytes) {
  return frames::WithCheck(frames::AppendedCheck::kModbus, bytes);
}

// A read request as sent: unit 1 unless told.
Event Poll(std::uint8_t function, std::uint16_t first, std::uint16_t count, std::uint8_t unit = 1) {
  // Address and count go high byte first: register 300 becomes 0x01 0x2C. The casts are required,
  // as a braced list of char does not accept these int values without them.
  const std::string request = {static_cast<char>(unit),       static_cast<char>(function),
                               static_cast<char>(first >> 8), static_cast<char>(first & 0xFF),
                               static_cast<char>(count >> 8), static_cast<char>(count & 0xFF)};
  // The closing true marks the block as sent by this side, which makes it a candidate for the poll
  // and not a reply.
  return {WithCrc(request), Verdict::kNone, true};
}

// A read reply of unit 1 carrying `data`, as Modbus framing gives it.
Event Reply(const std::string& data, std::uint8_t function = 3) {
  // The byte count comes from the data, so the reply is consistent: 4 bytes give 01 03 04 and then
  // the data. The s suffix makes the first + a string concatenation; on a plain literal, adding a
  // char would move the pointer.
  return {WithCrc("\x01"s + static_cast<char>(function) + static_cast<char>(data.size()) + data),
          Verdict::kGood};
}

// Takes the bytes as they are, with no CRC added, for replies that are wrong in themselves or that
// carry no verdict from the framer.
Event Received(const std::string& bytes, Verdict verdict = Verdict::kGood) {
  return {bytes, verdict};
}

// Integer and Real differ in the flag alone: true for the integer register types, false for the
// f32 ones.
Got Integer(const char* name, double number) {
  return {name, number, true};
}
Got Real(const char* name, double number) {
  return {name, number, false};
}

struct Case {
  const char* what;
  std::string choice;
  // Sent and received blocks in the order they happen; a reply is read against the poll sent
  // before it.
  std::vector<Event> events;
  GotReadings readings;
  values::Counts counts;
};

class ModbusReplies : public values_test::UnderLocale {};

TEST_P(ModbusReplies, GiveTheirRegisters) {
  // The s suffix keeps the zero bytes; as a plain C string this would end before its first byte.
  // The last four bytes, 41 A4 00 00, are 20.5 as a 32-bit float.
  const std::string words = "\x00\x01\xFF\xFE\x41\xA4\x00\x00"s;  // 1, 65534, 0x41A4, 0
  // Four bytes, two registers: it answers a poll for a count of 2 and no other.
  const std::string twoWords = words.substr(0, 4);
  // A 32-bit value takes the name of its first register, so a poll from 7 gives r7 and r9; the sw
  // types put the second word on top, making 0001 FFFE into 0xFFFE0001. Three registers hold one
  // pair and one left over. From 65535, the second register would be 65536 and is counted as out
  // of range. A sent write, a short block and a request with a damaged CRC leave the poll at 200.
  // A bad reply has a byte count that differs from its data, an odd one, or none.
  const std::vector<Case> cases = {
      {"u16 named from the poll",
       "modbus:u16",
       {Poll(3, 100, 2), Reply(twoWords)},
       {{Integer("r100", 1), Integer("r101", 65534)}},
       {}},
      {"i16",
       "modbus:i16",
       {Poll(3, 100, 2), Reply(twoWords)},
       {{Integer("r100", 1), Integer("r101", -2)}},
       {}},
      {"u32, high word first",
       "modbus:u32",
       {Poll(3, 7, 4), Reply(words)},
       {{Integer("r7", 0x0001FFFE), Integer("r9", 0x41A40000)}},
       {}},
      {"u32sw, low word first",
       "modbus:u32sw",
       {Poll(3, 7, 4), Reply(words)},
       {{Integer("r7", 0xFFFE0001), Integer("r9", 0x000041A4)}},
       {}},
      {"i32", "modbus:i32", {Poll(3, 0, 2), Reply("\xFF\xFF\xFF\xFE"s)}, {{Integer("r0", -2)}}, {}},
      {"i32sw",
       "modbus:i32sw",
       {Poll(3, 0, 2), Reply("\xFF\xFE\xFF\xFF"s)},
       {{Integer("r0", -2)}},
       {}},
      {"f32", "modbus:f32", {Poll(3, 0, 2), Reply(words.substr(4))}, {{Real("r0", 20.5)}}, {}},
      {"f32sw",
       "modbus:f32sw",
       {Poll(3, 0, 2), Reply("\x00\x00\x41\xA4"s)},
       {{Real("r0", 20.5)}},
       {}},
      {"f32 infinity and nan",
       "modbus:f32",
       {Poll(3, 0, 4), Reply("\x7F\x80\x00\x00\x7F\xC0\x00\x00"s)},
       {},
       CountsOf({{Unread::kNotFinite, 2}})},
      {"input registers, function 4",
       "modbus:u16",
       {Poll(4, 30, 1), Reply("\x00\x2A"s, 4)},
       {{Integer("r30", 42)}},
       {}},
      {"an odd count for a 32-bit type gives the whole pairs",
       "modbus:u32",
       {Poll(3, 10, 3), Reply(words.substr(0, 6))},
       {{Integer("r10", 0x0001FFFE)}},
       CountsOf({{Unread::kLeftoverRegister, 1}})},
      {"without a poll the first register chosen names them",
       "modbus:u16@40",
       {Reply(twoWords)},
       {{Integer("r40", 1), Integer("r41", 65534)}},
       {}},
      {"a poll wins over the first register chosen",
       "modbus:u16@40",
       {Poll(3, 100, 2), Reply(twoWords)},
       {{Integer("r100", 1), Integer("r101", 65534)}},
       {}},
      {"without either, replies are counted only",
       "modbus:u16",
       {Reply(twoWords), Reply(twoWords)},
       {},
       CountsOf({{Unread::kNoPoll, 2}})},
      {"the last read request is the poll; other blocks sent leave it",
       "modbus:u16",
       {Poll(3, 100, 2),
        Poll(3, 200, 2),
        Poll(6, 1, 3),
        {"\x01\x03\x00\x05"s, Verdict::kNone, true},
        {Poll(3, 300, 2).bytes.substr(0, 7) + "\x00"s, Verdict::kNone, true},
        Reply(twoWords)},
       {{Integer("r200", 1), Integer("r201", 65534)}},
       {}},
      {"registers past address 65535",
       "modbus:u16@65535",
       {Reply(twoWords)},
       {{Integer("r65535", 1)}},
       CountsOf({{Unread::kOutOfRange, 1}})},
      {"a reply that is not the poll's: count, unit, function",
       "modbus:u16",
       {Poll(3, 100, 3), Reply(twoWords), Poll(3, 100, 2, 9), Reply(twoWords), Poll(4, 100, 2),
        Reply(twoWords)},
       {},
       CountsOf({{Unread::kNotThePoll, 3}})},
      {"exceptions and other functions are counted",
       "modbus:u16@0",
       {Received(WithCrc("\x01\x83\x02"s)), Received(WithCrc("\x01\x06\x00\x01\x00\x03"s)),
        Received(WithCrc("\x01\x10\x00\x01\x00\x02"s))},
       {},
       CountsOf({{Unread::kException, 1}, {Unread::kOtherFunction, 2}})},
      {"a byte count that disagrees, too short a reply",
       "modbus:u16@0",
       {Received(WithCrc("\x01\x03\x04\x00\x01"s)), Received(WithCrc("\x01\x03\x03\x00\x01\x02"s)),
        Received(WithCrc("\x01\x03"s))},
       {},
       CountsOf({{Unread::kBadReply, 3}})},
      {"where the framer made no check, the reader checks the CRC",
       "modbus:u16@0",
       {Received("\x01\x03\x02\x00\x01\x00\x00"s, Verdict::kNone),
        Received(WithCrc("\x01\x03\x02\x00\x07"s), Verdict::kNone)},
       {{Integer("r0", 7)}},
       CountsOf({{Unread::kBadCheck, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A poll must not outlive its case: some cases without one follow others that sent one, and
    // expect the first register chosen, or no names.
    const auto result = values_test::Extract(c.choice, {Mode::kModbus}, c.events);
    EXPECT_EQ(result.readings, c.readings);
    EXPECT_EQ(result.counts, c.counts);
  }
}

// A TEST_P suite runs nothing until it is instantiated; this does it, once per locale.
VALUES_UNDER_EACH_LOCALE(ModbusReplies);

}  // namespace
