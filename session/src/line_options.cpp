/*
 * Reads line settings from option text, giving nullopt for text that does not match in full, so
 * that the caller decides what a refusal means. Numbers share one strict parser with a range;
 * parity and flow control words are compared in lower case.
 */
#include <session/line_options.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string>

namespace session {

namespace {

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Digits only, all of the text, within [min, max]: "+5", " 5" and "5x" are refused.
template <class T>
std::optional<T> WholeNumber(std::string_view text, T min, T max) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars takes a minus sign, so "-5" parses and only the minimum refuses it; "3000000000"
  // overflows an int32 and is refused through ec.
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::int32_t> SpeedFrom(std::string_view text) {
  return WholeNumber<std::int32_t>(text, 1, std::numeric_limits<std::int32_t>::max());
}

std::optional<std::uint8_t> DataBitsFrom(std::string_view text) {
  const auto bits = WholeNumber<int>(text, 5, 8);
  if (!bits) return std::nullopt;
  return static_cast<std::uint8_t>(*bits);
}

std::optional<TParity> ParityFrom(std::string_view text) {
  const std::string t = Lower(text);
  if (t == "none" || t == "n") return pNone;
  if (t == "odd" || t == "o") return pOdd;
  if (t == "even" || t == "e") return pEven;
  if (t == "mark" || t == "m") return pMark;
  if (t == "space" || t == "s") return pSpace;
  return std::nullopt;
}

// Compared as text, not as a number: "1.0" and "2.0" are refused.
std::optional<TStopBits> StopBitsFrom(std::string_view text) {
  if (text == "1") return sb1_0;
  if (text == "1.5") return sb1_5;
  if (text == "2") return sb2_0;
  return std::nullopt;
}

// No one-letter forms here: "n" is a parity but not a flow control.
std::optional<TFlowControl> FlowControlFrom(std::string_view text) {
  const std::string t = Lower(text);
  if (t == "none") return fcNone;
  if (t == "rtscts") return fcRtsCts;
  if (t == "xonxoff") return fcXonXoff;
  return std::nullopt;
}

}  // namespace session
