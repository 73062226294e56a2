/*
 * Tells which sentence fields hold a latitude or longitude, and turns such a field with its
 * hemisphere into signed degrees.
 */
#include "position.h"

#include <algorithm>

namespace values::detail {

namespace {

// The sentences whose fields hold positions: the latitude's field, the longitude's two later.
struct PositionFields {
  std::string_view type;
  unsigned latitude;
};
constexpr PositionFields kPositionFields[] = {
    {"GGA", 2}, {"GLL", 1}, {"RMC", 3}, {"GNS", 2}, {"WPL", 1}, {"RMB", 6}, {"BWC", 2}, {"BWR", 2},
};

// True for an empty text, so an angle without a fraction passes.
bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<Axis> PositionField(std::string_view type, unsigned field) {
  for (const PositionFields& p : kPositionFields) {
    if (p.type != type) continue;
    if (field == p.latitude) return Axis::kLatitude;
    if (field == p.latitude + 2) return Axis::kLongitude;
  }
  return std::nullopt;
}

Number ReadPosition(std::string_view angle, std::string_view hemisphere, Axis axis) {
  if (angle.empty() && hemisphere.empty()) return {0, Unread::kEmptyField};
  const bool latitude = axis == Axis::kLatitude;
  const std::size_t point = std::min(angle.find('.'), angle.size());
  const std::string_view whole = angle.substr(0, point);
  const std::string_view fraction = angle.substr(std::min(point + 1, angle.size()));
  // Two digits of whole minutes always; the degrees' leading zeros may be left out.
  const std::size_t degreeDigits = latitude ? 2 : 3;
  // Digits only, since ReadNumber alone would let a sign or an exponent through. "807.5" is 8
  // degrees 7.5 minutes; "07.5" has no degrees and is refused.
  if (whole.size() < 3 || whole.size() > degreeDigits + 2 || !AllDigits(whole) ||
      !AllDigits(fraction)) {
    return {0, Unread::kMalformed};
  }
  const Number degrees = ReadNumber(whole.substr(0, whole.size() - 2));
  // The last two whole digits and the fraction: "4807.038" gives 48 degrees and 7.038 minutes, so
  // 48.1173.
  const Number minutes = ReadNumber(angle.substr(whole.size() - 2));
  const double most = latitude ? 90 : 180;
  // The pole and the 180th meridian are allowed exactly: "9000.0" passes, "9000.1" does not.
  if (degrees.unread || minutes.unread || minutes.value >= 60 || degrees.value > most ||
      (degrees.value == most && minutes.value > 0)) {
    return {0, Unread::kMalformed};
  }
  const double value = degrees.value + minutes.value / 60;
  // The letter must suit the axis, so "E" after a latitude falls through to kMalformed.
  if (hemisphere == (latitude ? "N" : "E")) return {value, std::nullopt};
  if (hemisphere == (latitude ? "S" : "W")) return {-value, std::nullopt};
  return {0, Unread::kMalformed};
}

}  // namespace values::detail
