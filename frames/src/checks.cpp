/*
 * Computes and verifies the checks that close serial frames: the Modbus CRC-16, the XOR block
 * check and the NMEA checksum. The CRC tables are built at compile time, so no set-up call is
 * needed and nothing is kept between calls. WithCheck goes the sending way: it copies a message,
 * computes its sum with the same functions the receiving side uses, and appends it in wire form.
 */
#include <frames/checks.h>

#include <array>

namespace frames {

namespace {

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so eight bytes
// are folded in with eight independent look-ups instead of a chain of eight.
using CrcTables = std::array<std::array<std::uint16_t, 256>, 8>;

constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    tables[0][i] = crc;
  }
  for (std::size_t k = 1; k < 8; ++k) {
    for (unsigned i = 0; i < 256; ++i) {
      const std::uint16_t previous = tables[k - 1][i];
      // Runs one more zero byte through the CRC of table k - 1: the low byte picks an entry, the
      // high byte shifts down. With tables[0][1] = 0xC0C1, tables[1][1] is 0xC0 ^ tables[0][0xC1].
      tables[k][i] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr CrcTables kCrc = MakeCrcTables();

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string_view AfterStart(std::string_view sentence) {
  if (!sentence.empty() && (sentence.front() == '$' || sentence.front() == '!')) {
    sentence.remove_prefix(1);
  }
  return sentence;
}

}  // namespace

std::uint16_t Crc16Modbus(const std::uint8_t* bytes, std::size_t count) {
  std::uint16_t crc = 0xFFFF;
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const std::uint8_t* b = bytes + i;
    // The running CRC is two bytes wide, so it mixes only into b[0] and b[1]. Seven bytes follow
    // b[0], hence table 7; none follow b[7], hence table 0.
    crc = kCrc[7][(b[0] ^ crc) & 0xFF] ^ kCrc[6][(b[1] ^ (crc >> 8)) & 0xFF] ^ kCrc[5][b[2]] ^
          kCrc[4][b[3]] ^ kCrc[3][b[4]] ^ kCrc[2][b[5]] ^ kCrc[1][b[6]] ^ kCrc[0][b[7]];
  }
  for (; i < count; ++i) crc = (crc >> 8) ^ kCrc[0][(crc ^ bytes[i]) & 0xFF];
  return crc;
}

bool ModbusCrcMatches(const std::uint8_t* bytes, std::size_t count) {
  // At least one byte must precede the CRC; this also keeps count - 2 from wrapping.
  if (count < 3) return false;
  const std::uint16_t crc = Crc16Modbus(bytes, count - 2);
  // The low byte travels first: "123456789" has CRC 0x4B37, so 0x37 and then 0x4B must follow it.
  return bytes[count - 2] == (crc & 0xFF) && bytes[count - 1] == (crc >> 8);
}

std::uint8_t BlockCheck(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t check = 0;
  for (std::size_t i = 0; i < count; ++i) check ^= bytes[i];
  return check;
}

std::uint8_t NmeaChecksum(std::string_view body) {
  std::uint8_t check = 0;
  for (char c : AfterStart(body)) check ^= static_cast<std::uint8_t>(c);
  return check;
}

NmeaCheck CheckNmeaSentence(std::string_view sentence) {
  const std::size_t star = sentence.rfind('*');
  if (star == std::string_view::npos) return NmeaCheck::kAbsent;
  // The star and exactly two digits must end the sentence, so a line end still attached gives
  // kBad. "$A*41" has size 5 and its star at 2; "A" sums to 0x41, which equals 4 * 16 + 1.
  if (sentence.size() - star != 3) return NmeaCheck::kBad;
  const int high = HexValue(sentence[star + 1]);
  const int low = HexValue(sentence[star + 2]);
  if (high < 0 || low < 0) return NmeaCheck::kBad;
  return NmeaChecksum(sentence.substr(0, star)) == high * 16 + low ? NmeaCheck::kGood
                                                                   : NmeaCheck::kBad;
}

std::optional<AppendedCheck> AppendedCheckNamed(std::string_view name) {
  if (name == "modbus") return AppendedCheck::kModbus;
  if (name == "bcc") return AppendedCheck::kBcc;
  if (name == "nmea") return AppendedCheck::kNmea;
  return std::nullopt;
}

std::string WithCheck(AppendedCheck check, std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::string out(bytes);
  switch (check) {
    case AppendedCheck::kModbus: {
      const std::uint16_t crc = Crc16Modbus(data, bytes.size());
      out.push_back(static_cast<char>(crc & 0xFF));
      out.push_back(static_cast<char>(crc >> 8));
      break;
    }
    case AppendedCheck::kBcc: {
      // The STX is left out but an ETX counts, as in StxFramer: hex 02 41 03 gets 41 ^ 03 = 42.
      const std::size_t skip = !bytes.empty() && bytes.front() == '\x02' ? 1 : 0;
      out.push_back(static_cast<char>(BlockCheck(data + skip, bytes.size() - skip)));
      break;
    }
    case AppendedCheck::kNmea: {
      std::string_view sentence = bytes;
      if (!sentence.empty() && sentence.back() == '\n') sentence.remove_suffix(1);
      if (!sentence.empty() && sentence.back() == '\r') sentence.remove_suffix(1);
      static const char kHex[] = "0123456789ABCDEF";
      const std::uint8_t sum = NmeaChecksum(sentence);
      // Replaces the copy made above, so the old line end does not stay before the star.
      out.assign(sentence);
      out += '*';
      out += kHex[sum >> 4];
      out += kHex[sum & 0xF];
      out += "\r\n";
      break;
    }
  }
  return out;
}

}  // namespace frames
