// Integer conversion as the class library does it: leading blanks, then an optional sign and
// decimal digits, or "$" and hex digits, and nothing after. A sign belongs to decimal digits
// alone ("-$10" is refused): hex digits give a 32-bit pattern ("$FFFFFFFF" is -1), so any
// 32-bit value can be written in hex without one.
#include <platform/vcl.h>

#include <cstdint>
#include <string>

namespace {

[[noreturn]] void Invalid(const std::string& text) {
  throw EConvertError("'" + text + "' is not a valid integer value");
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::int32_t StrToInt(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  const bool signed_ = i < text.size() && (text[i] == '+' || text[i] == '-');
  if (signed_) negative = text[i++] == '-';

  const bool hex = !signed_ && i < text.size() && text[i] == '$';
  if (hex) ++i;
  const std::uint64_t base = hex ? 16 : 10;
  // The largest magnitude the form allows: a whole 32-bit pattern in hex; in decimal the
  // range of a signed 32-bit value, one further on the negative side.
  const std::uint64_t limit = hex ? 0xFFFFFFFFull : negative ? 0x80000000ull : 0x7FFFFFFFull;

  if (i == text.size()) Invalid(text);  // nothing, a sign or "$" alone
  std::uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit =
        hex ? HexDigit(text[i]) : (text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1);
    if (digit < 0) Invalid(text);  // trailing blanks, junk, non-ASCII digits, NUL
    magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
    if (magnitude > limit) Invalid(text);
  }
  const auto pattern = static_cast<std::uint32_t>(magnitude);
  return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
}

std::string IntToStr(std::int64_t value) {
  return std::to_string(value);
}
