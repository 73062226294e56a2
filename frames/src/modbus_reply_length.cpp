#include "modbus_reply_length.h"

#include <frames/framer.h>

namespace frames::detail {

namespace {

ReplyLength Known(std::size_t bytes) {
  if (bytes > kModbusMaxLength) return {ReplyLength::Kind::kUnknown, 0};
  return {ReplyLength::Kind::kKnown, bytes};
}

}  // namespace

ReplyLength ModbusReplyLength(const std::uint8_t* reply, std::size_t count) {
  if (count < 2) return {ReplyLength::Kind::kNeedMore, 2};
  const std::uint8_t function = reply[1];
  if (function & 0x80) return Known(5);  // address, code, exception code, CRC
  switch (function) {
    case 1:   // read coils
    case 2:   // read discrete inputs
    case 3:   // read holding registers
    case 4:   // read input registers
    case 12:  // get comm event log
    case 17:  // report server id
    case 20:  // read file record
    case 21:  // write file record
    case 23:  // read/write multiple registers
      if (count < 3) return {ReplyLength::Kind::kNeedMore, 3};
      return Known(3 + std::size_t{reply[2]} + 2);
    case 24:  // read FIFO queue: a two-byte count
      if (count < 4) return {ReplyLength::Kind::kNeedMore, 4};
      return Known(4 + (std::size_t{reply[2]} << 8 | reply[3]) + 2);
    case 5:   // write single coil
    case 6:   // write single register
    case 11:  // get comm event counter
    case 15:  // write multiple coils
    case 16:  // write multiple registers
      return Known(8);
    case 22:  // mask write register
      return Known(10);
    case 7:  // read exception status
      return Known(5);
    default:
      return {ReplyLength::Kind::kUnknown, 0};
  }
}

}  // namespace frames::detail
