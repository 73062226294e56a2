// What could not be read, by kind, and the counts of it. Nothing unread is guessed at or
// dropped without a trace: each frame, line, field or register that gives no value adds one to
// the count of its reason.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace values {

enum class Unread : std::uint8_t {
  // Frames whose verdict gives no values (the whole frame, once).
  kBadCheck,  // its checksum or CRC did not match (also one a reader checked itself)
  kCut,       // the framer cut it at its maximum length
  kUnended,   // silence or the end of the session ended it before its end came
  kOutside,   // bytes outside any STX…ETX frame
  // Fields and lines.
  kMalformed,      // text where a number should be that is no number of its kind
  kNotFinite,      // inf or nan, as text or as a float32 register
  kOutOfRange,     // beyond double's range, or a register past address 65535
  kEmptyField,     // a field or capture group with nothing in it
  kMissingField,   // nmea: a sentence without the chosen field
  kTooManySeries,  // plotter: a value that would start a series past the 32nd
  kLongLine,       // silence framing: a line longer than the limit the caller gave
  kNoMatch,        // pattern: a line the expression did not match
  kNotSentence,    // nmea: a line that is no "$…" or "!…" sentence
  kNotChosen,      // nmea: a sentence of a kind not chosen (not a fault: shows what came)
  // Modbus replies.
  kNoPoll,            // a reply with no poll sent before it and no first register chosen
  kNotThePoll,        // its unit, function or register count differs from the last poll's
  kOtherFunction,     // a reply to a function other than 3 or 4
  kException,         // an exception reply (function code with bit 7 set)
  kBadReply,          // too short, or its byte count disagrees with its length
  kLeftoverRegister,  // the last register of an odd count, which a 32-bit type cannot pair
};

inline constexpr std::size_t kUnreadKinds = static_cast<std::size_t>(Unread::kLeftoverRegister) + 1;

// Short English names for diagnostics: "bad check", "malformed number", "not finite", ...
std::string_view UnreadName(Unread kind);

class Counts {
 public:
  std::uint64_t operator[](Unread kind) const { return counts_[static_cast<std::size_t>(kind)]; }
  // Every kind but kNotChosen, which is no fault.
  std::uint64_t Faults() const;
  void Add(Unread kind, std::uint64_t n = 1) { counts_[static_cast<std::size_t>(kind)] += n; }
  bool operator==(const Counts&) const = default;

 private:
  std::array<std::uint64_t, kUnreadKinds> counts_{};
};

}  // namespace values
