// Decimal numbers as text, read the same under every locale.
#pragma once

#include <values/unread.h>

#include <optional>
#include <string_view>

namespace values::detail {

struct Number {
  double value = 0;
  std::optional<Unread> unread;  // why there is no value: kMalformed, kNotFinite, kOutOfRange
};

// The whole of `text` as a number: an optional sign, digits with an optional '.', an optional
// exponent. No spaces, no hex, no thousands separators; inf and nan are kNotFinite, a value
// that overflows or underflows double is kOutOfRange, an empty text kEmptyField.
Number ReadNumber(std::string_view text);

// `text` without the spaces and tabs around it.
std::string_view Trimmed(std::string_view text);

}  // namespace values::detail
