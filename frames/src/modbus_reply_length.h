// How long a Modbus RTU reply is, as far as its first bytes tell.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frames::detail {

struct ReplyLength {
  enum class Kind {
    kKnown,     // `bytes` is the whole reply's length, CRC included
    kNeedMore,  // the first `bytes` bytes tell the length
    kUnknown,   // the function code does not give it: only silence ends the reply
  };
  Kind kind;
  std::size_t bytes;
};

// From the reply's first `count` bytes (address, function code, ...).
ReplyLength ModbusReplyLength(const std::uint8_t* reply, std::size_t count);

}  // namespace frames::detail
