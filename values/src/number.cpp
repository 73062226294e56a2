/*
 * Reads numbers for the text conventions, giving either a value or the reason there is none, and
 * trims blanks.
 */
#include "number.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace values::detail {

Number ReadNumber(std::string_view text) {
  if (text.empty()) return {0, Unread::kEmptyField};
  // std::from_chars takes a minus but no plus; a plus before another sign is malformed.
  if (text.front() == '+' && text.size() > 1 && text[1] != '-' && text[1] != '+') {
    text.remove_prefix(1);
  }
  double value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  // Tested before the range, so "1e999" is kOutOfRange while "1e999x" is kMalformed.
  if (stop != end) return {0, Unread::kMalformed};
  if (error == std::errc::result_out_of_range) return {0, Unread::kOutOfRange};
  if (error != std::errc()) return {0, Unread::kMalformed};
  if (!std::isfinite(value)) return {0, Unread::kNotFinite};
  return {value, std::nullopt};
}

// Gives an empty view for blanks only, which ReadNumber then reports as kEmptyField.
std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

}  // namespace values::detail
