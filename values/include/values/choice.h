// Which numbers to read out of the frames, as the console option spells it:
//
//   plotter           text lines of numbers, or of name:value / name=value pairs
//   nmea:FIELDS       chosen fields of chosen sentences: "nmea:GGA:9,RMC:7"
//   modbus:TYPE       the registers of read replies (functions 3 and 4) as TYPE
//   modbus:TYPE@FIRST ... where FIRST (decimal, 0-65535) is the first register's address
//                     when no poll was sent
//   pattern:REGEX     the capture groups of a regular expression (RE2 syntax), matched
//                     anywhere in a line; a named group, (?<name>…) or (?P<name>…), gives
//                     its name, any other its number in the pattern ("1", "2", ...)
//
// NMEA fields: SENTENCE:N, N counted from 1 after the address field. A three-letter SENTENCE
// ("GGA") matches any talker (GP, GN, GL, ...); a five-letter one ("GNGGA") only that talker.
//
// Modbus types: u16 i16 (one register), u32 i32 f32 (two registers, the one at the lower
// address holding the high word: Modbus's own order) and u32sw i32sw f32sw (the same with the
// words swapped: the lower address holds the low word).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace values {

enum class Convention { kPlotter, kNmea, kModbus, kPattern };

struct NmeaField {
  std::string sentence;  // upper case: "GGA", or with its talker "GPGGA"
  unsigned field = 0;    // from 1
  bool operator==(const NmeaField&) const = default;
};

enum class RegisterType { kU16, kI16, kU32, kI32, kF32, kU32Swapped, kI32Swapped, kF32Swapped };

// "u16", "i32sw", ...: the names the choice takes.
std::string_view RegisterTypeName(RegisterType type);

struct Choice {
  Convention convention = Convention::kPlotter;
  std::vector<NmeaField> nmeaFields;               // kNmea: at least one
  RegisterType registerType = RegisterType::kU16;  // kModbus
  std::optional<std::uint16_t> firstRegister;      // kModbus: "@FIRST"
  std::string pattern;                             // kPattern: compiles, has a capture group
};

// Why `choice` cannot be used, or "" when it can: what ParseChoice checks, for a Choice made
// by hand (no NMEA field, a sentence of other than 3 or 5 letters and digits, a field number
// outside 1-99 or chosen twice, a pattern that does not compile or captures nothing).
std::string ChoiceError(const Choice& choice);

// Parses `text` into *choice. On an unknown convention, a malformed field list, an unknown
// type, a bad first register, or a pattern that does not compile (RE2's reason) or captures
// nothing, returns false and puts a short English reason into *error; *choice is then
// unspecified.
bool ParseChoice(std::string_view text, Choice* choice, std::string* error);

}  // namespace values
