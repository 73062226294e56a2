// The checks instrument protocols carry, computed over bytes and appended to what is sent.
//
// Every function here is pure and thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace frames {

// CRC-16/MODBUS: polynomial 0x8005 reflected (0xA001), initial value 0xFFFF, no final XOR.
// On the line it goes low byte first.
std::uint16_t Crc16Modbus(const std::uint8_t* bytes, std::size_t count);

// True when the last two bytes are the CRC-16/MODBUS of the ones before them (at least one).
bool ModbusCrcMatches(const std::uint8_t* bytes, std::size_t count);

// The XOR of every byte: the block check character (BCC) of STX…ETX protocols.
std::uint8_t BlockCheck(const std::uint8_t* bytes, std::size_t count);

// NMEA 0183: the XOR of the characters between the leading '$' or '!' and the '*'.
std::uint8_t NmeaChecksum(std::string_view body);

// What a sentence's "*hh" says about it.
enum class NmeaCheck {
  kAbsent,  // no '*' in the sentence: the talker sent no checksum
  kGood,
  kBad,  // the checksum differs, or the '*' is not followed by exactly two hex digits
};
// `sentence` without its line end, from its '$' or '!' (anything else before it counts into
// the checksum, as a receiver that missed the start would see it).
NmeaCheck CheckNmeaSentence(std::string_view sentence);

enum class AppendedCheck { kModbus, kBcc, kNmea };

// Parses the names the front ends take: "modbus", "bcc", "nmea".
std::optional<AppendedCheck> AppendedCheckNamed(std::string_view name);

// `bytes` with its check added, ready to send:
//   kModbus: the CRC, low byte first;
//   kBcc: the XOR of the bytes after a leading STX (0x02) up to the end (ETX included), or
//         of every byte when there is no leading STX;
//   kNmea: "*hh" and CR LF after the sentence; a CR LF (or lone LF or CR) already ending
//          `bytes` is taken off first, and the checksum covers what follows a leading '$'
//          or '!' (every character when there is neither).
std::string WithCheck(AppendedCheck check, std::string_view bytes);

}  // namespace frames
