// Fuzzes the integer conversion the speed box goes through: any text either converts to the
// value an independent reading gives (leading blanks, then an optional sign and decimal digits
// or "$" and hex digits with no sign, nothing after; decimal within 32 bits signed, hex any
// 32-bit pattern) or
// raises EConvertError with exactly "'<text>' is not a valid integer value". An accepted
// decimal number reads back the same after IntToStr.
#include <platform/vcl.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

std::optional<std::int32_t> Reference(const std::string& text) {
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string::npos) return std::nullopt;
  bool negative = false;
  const bool sign = text[i] == '+' || text[i] == '-';
  if (sign) negative = text[i++] == '-';
  const bool hex = i < text.size() && text[i] == '$';
  if (hex && sign) return std::nullopt;
  if (hex) ++i;
  if (i == text.size()) return std::nullopt;
  const char* first = text.data() + i;
  const char* last = text.data() + text.size();
  // from_chars would take a sign or (for base 16) letters in either case; the form allows no
  // sign here and any case, so only digit runs are given to it.
  for (const char* p = first; p < last; ++p) {
    const char c = *p;
    const bool digit =
        (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!digit) return std::nullopt;
  }
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(first, last, magnitude, hex ? 16 : 10);
  if (error != std::errc() || end != last) return std::nullopt;
  if (hex) {
    if (magnitude > 0xFFFFFFFFull) return std::nullopt;
    const auto pattern = static_cast<std::uint32_t>(magnitude);
    return static_cast<std::int32_t>(negative ? 0u - pattern : pattern);
  }
  const std::int64_t value =
      negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
  if (magnitude > 0x80000000ull || value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> expected = Reference(text);
  try {
    const std::int32_t value = StrToInt(text);
    if (!expected || *expected != value) std::abort();
    if (text.find('$') == std::string::npos && StrToInt(IntToStr(value)) != value) std::abort();
  } catch (const EConvertError& e) {
    if (expected) std::abort();
    if (e.Message != "'" + text + "' is not a valid integer value") std::abort();
  }
  return 0;
}
