// Modbus RTU read replies (functions 3 and 4): their registers, named by address, as the
// chosen type. The address comes from the poll: the last read request sent.
#include <frames/checks.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "reader.h"

namespace values::detail {

namespace {

constexpr std::size_t kRequestSize = 8;  // unit, function, first (2), count (2), CRC (2)
// Unit, function, one more byte and CRC (2): the size of an exception reply.
constexpr std::size_t kMinReplySize = 5;
constexpr std::uint8_t kExceptionBit = 0x80;
constexpr unsigned kLastAddress = 65535;

bool IsRead(std::uint8_t function) {
  return function == 3 || function == 4;
}

// High byte first: 0x01 0x2C gives 300.
std::uint16_t Word(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

struct Poll {
  std::uint8_t unit;
  std::uint8_t function;
  std::uint16_t first;
  std::uint16_t count;
};

// Sent keeps the last valid read request and Frame matches each reply against it, since a reply
// carries no register address. The poll stays after a reply, so further replies of the same shape
// are read with it until another read request replaces it.
class ModbusReader final : public Reader {
 public:
  explicit ModbusReader(const Choice& choice)
      : type_(choice.registerType), first_(choice.firstRegister) {}

  bool ReadsLines() const override { return false; }

  void Sent(const std::uint8_t* bytes, std::size_t size) override {
    // The size is tested first, as bytes[1] must exist. Anything but a valid read request leaves
    // the earlier poll in place.
    if (size != kRequestSize || !IsRead(bytes[1]) || !frames::ModbusCrcMatches(bytes, size)) {
      return;
    }
    poll_ = Poll{bytes[0], bytes[1], Word(bytes + 2), Word(bytes + 4)};
  }

  void Frame(const std::uint8_t* bytes, std::size_t size, frames::Time time, Readings& out,
             Counts& counts) override {
    // Modbus framing has checked the CRC already; silence framing has not.
    if (size < kMinReplySize || !frames::ModbusCrcMatches(bytes, size)) {
      counts.Add(size < kMinReplySize ? Unread::kBadReply : Unread::kBadCheck);
      return;
    }
    const std::uint8_t function = bytes[1];
    // Tested before IsRead, as 0x83, a refused function 3, would otherwise be counted as
    // kOtherFunction.
    if (function & kExceptionBit) {
      counts.Add(Unread::kException);
      return;
    }
    if (!IsRead(function)) {
      counts.Add(Unread::kOtherFunction);
      return;
    }
    const std::size_t byteCount = bytes[2];
    // Three bytes of header, the data and the CRC: two registers make byteCount 4 and size 9. This
    // check keeps ReadRegisters inside the frame.
    if (size != 3 + byteCount + 2 || byteCount % 2 != 0) {
      counts.Add(Unread::kBadReply);
      return;
    }
    const std::size_t registers = byteCount / 2;
    const std::optional<unsigned> first = FirstAddress(bytes[0], function, registers, counts);
    if (!first) return;
    ReadRegisters(bytes + 3, registers, *first, out, counts);
    out.Close(time);
  }

 private:
  // Once a poll is known it alone decides: a reply that differs from it is refused, even when
  // first_ is set. first_ serves only until the first valid read request is sent.
  std::optional<unsigned> FirstAddress(std::uint8_t unit, std::uint8_t function,
                                       std::size_t registers, Counts& counts) const {
    if (poll_) {
      if (poll_->unit != unit || poll_->function != function || poll_->count != registers) {
        counts.Add(Unread::kNotThePoll);
        return std::nullopt;
      }
      return poll_->first;
    }
    if (first_) return *first_;
    counts.Add(Unread::kNoPoll);
    return std::nullopt;
  }

  void ReadRegisters(const std::uint8_t* data, std::size_t registers, unsigned first, Readings& out,
                     Counts& counts) {
    const bool wide = type_ != RegisterType::kU16 && type_ != RegisterType::kI16;
    const std::size_t step = wide ? 2 : 1;
    std::size_t i = 0;
    for (; i + step <= registers; i += step) {
      const unsigned address = first + static_cast<unsigned>(i);
      // Checked on the last register of the value: a pair at 65534 ends at 65535 and fits, a pair
      // at 65535 does not. The return skips the leftover count below, so no register is counted
      // twice.
      if (address + step - 1 > kLastAddress) {
        counts.Add(Unread::kOutOfRange, registers - i);
        return;
      }
      const std::uint16_t a = Word(data + 2 * i);
      const std::uint16_t b = wide ? Word(data + 2 * i + 2) : 0;
      double value = 0;
      switch (type_) {
        case RegisterType::kU16:
          value = a;
          break;
        case RegisterType::kI16:
          value = static_cast<std::int16_t>(a);
          break;
        case RegisterType::kU32:
          // The plain wide types take the high word from the first register, the swapped ones from
          // the second: registers 1 and 2 give 65538 here and 131073 swapped.
          value = Join(a, b);
          break;
        case RegisterType::kU32Swapped:
          value = Join(b, a);
          break;
        case RegisterType::kI32:
          value = static_cast<std::int32_t>(Join(a, b));
          break;
        case RegisterType::kI32Swapped:
          value = static_cast<std::int32_t>(Join(b, a));
          break;
        case RegisterType::kF32:
          value = std::bit_cast<float>(Join(a, b));
          break;
        case RegisterType::kF32Swapped:
          value = std::bit_cast<float>(Join(b, a));
          break;
      }
      if (!std::isfinite(value)) {
        counts.Add(Unread::kNotFinite);
        continue;
      }
      const bool integer = type_ != RegisterType::kF32 && type_ != RegisterType::kF32Swapped;
      out.Add(Name(address), value, integer);
    }
    // Only a wide type with an odd count gets here with a remainder: five registers give two
    // values and one leftover.
    if (i < registers) counts.Add(Unread::kLeftoverRegister, registers - i);
  }

  static std::uint32_t Join(std::uint16_t high, std::uint16_t low) {
    return static_cast<std::uint32_t>(high) << 16 | low;
  }

  // The view points into name_, so the next call overwrites it.
  std::string_view Name(unsigned address) {
    name_[0] = 'r';
    const auto end = std::to_chars(name_ + 1, name_ + sizeof name_, address).ptr;
    return std::string_view(name_, end - name_);
  }

  RegisterType type_;
  std::optional<std::uint16_t> first_;
  std::optional<Poll> poll_;
  // Room for 'r' and up to five digits, with no terminator.
  char name_[8];
};

}  // namespace

std::unique_ptr<Reader> MakeModbusReader(const Choice& choice) {
  return std::make_unique<ModbusReader>(choice);
}

}  // namespace values::detail
