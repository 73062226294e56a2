// What the send line's text stands for: the bytes to send, or why there are none.
//
// "Texto": the text in the window's encoding, with the C escapes the console program takes
// (\r, \n, \t, \e, \\, \xHH, octal \NNN ...: escapes/escapes.h); escapes give bytes as they are,
// whatever the encoding. "Hex": bytes as hexadecimal digits, "05 1A ff" or "051AFF" or
// "0x05 0x1a": tokens separated by blanks, each one digit (a byte below 0x10) or digit pairs,
// an optional 0x before each. The line end is added after the bytes in either mode, and a
// message's check after the line end (see frames/checks.h for what each check adds).
//
// A failure gives a short Portuguese reason for the user and no bytes.
#pragma once

#include <views/byte_views.h>

#include <QByteArray>
#include <QString>

namespace send_line {

// In the order the send line's boxes list them.
enum class Mode { kText, kHex };
enum class LineEnd { kNone, kCr, kLf, kCrLf };
enum class Check { kNone, kModbus, kBcc, kNmea };

// What one send is made of, as the send line and a quick-send button hold it.
struct Message {
  Mode mode = Mode::kText;
  QString text;
  LineEnd end = LineEnd::kNone;
  Check check = Check::kNone;
  friend bool operator==(const Message&, const Message&) = default;
};

// The most one send can carry: the component takes a 16-bit count.
inline constexpr qsizetype kMaxBytes = 65535;

struct Parsed {
  QByteArray bytes;
  QString error;  // empty when the bytes are good
  bool ok() const { return error.isEmpty(); }
};

Parsed Parse(const QString& input, Mode mode, LineEnd end, views::Encoding encoding);
// The message's bytes with its check added.
Parsed Compose(const Message& message, views::Encoding encoding);

}  // namespace send_line
