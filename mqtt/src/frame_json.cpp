/*
 * Builds a frame's JSON object by appending text, field by field. Numbers are written directly,
 * while the port, the text view and the verdict go through JsonString, which copies well-formed
 * UTF-8 and escapes whatever could break the string. IsoTimeUtc gives the arrival time.
 */
#include <mqtt/frame_json.h>

#include <cstdio>
#include <ctime>

namespace mqtt {

namespace {

// Length of the well-formed UTF-8 sequence at text[i], or 0.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  std::size_t length = 0;
  unsigned min = 0;
  unsigned code = 0;
  // C0 and C1 could only begin overlong forms, and F5 and up lie beyond U+10FFFF, so none of them
  // is a lead byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone does not rule out bad codes: E0 80 80 gives 0, under the 0x800 a
  // three-byte form needs; ED A0 80 gives the surrogate D800; F4 90 80 80 gives 0x110000.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Room for six characters and the ending zero, so `value` must stay within four hex digits; the
// callers pass single bytes.
void AppendEscaped(std::string& out, unsigned value) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "\\u%04X", value);
  out += hex;
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      if (const std::size_t n = Utf8Length(text, i); n > 0) {
        out.append(text.substr(i, n));
        i += n;
      } else {
        AppendEscaped(out, c);
        ++i;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F)
          AppendEscaped(out, c);
        else
          out.push_back(static_cast<char>(c));
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

std::string IsoTimeUtc(std::chrono::system_clock::time_point time) {
  // Whole milliseconds since the epoch, split below: 1500 gives second 1 and 500 ms.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  long millis = static_cast<long>(ms.count() % 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

// `frame.bytes` must hold `frame.size` bytes. A missing gap is written as null, but a missing
// verdict leaves its key out.
std::string FrameJson(const FrameFacts& frame) {
  std::string json = "{\"seq\":" + std::to_string(frame.seq);
  json += ",\"port\":" + JsonString(frame.port);
  json += ",\"time\":\"" + IsoTimeUtc(frame.arrival) + '"';
  json += ",\"gap_ms\":";
  if (frame.gap) {
    char gap[40];
    // Three decimals of a millisecond, so the gap is rounded to the microsecond.
    std::snprintf(gap, sizeof gap, "%.3f",
                  std::chrono::duration<double, std::milli>(*frame.gap).count());
    json += gap;
  } else {
    json += "null";
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex;
  // Two digits and a space for each byte; the first has no space before it, so this is one more
  // than needed.
  hex.reserve(frame.size * 3);
  for (std::size_t i = 0; i < frame.size; ++i) {
    if (i > 0) hex.push_back(' ');
    hex.push_back(kHex[frame.bytes[i] >> 4]);
    hex.push_back(kHex[frame.bytes[i] & 0xF]);
  }
  json += ",\"hex\":\"" + hex + '"';
  json += ",\"text\":" + JsonString(views::BurstText(frame.view, frame.bytes, frame.size));
  if (frame.verdict) json += ",\"verdict\":" + JsonString(frames::VerdictName(*frame.verdict));
  json += '}';
  return json;
}

}  // namespace mqtt
