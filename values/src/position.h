// Latitude and longitude as NMEA sentences carry them: ddmm.mmmm (dddmm.mmmm for longitude)
// and a field of their own for the hemisphere.
#pragma once

#include <optional>
#include <string_view>

#include "number.h"

namespace values::detail {

enum class Axis { kLatitude, kLongitude };

// Degrees, negative to the south and west. Both fields empty (no fix) is kEmptyField; minutes
// of 60 or more, more degrees than the axis has, or a hemisphere other than N/S (E/W) is
// kMalformed.
Number ReadPosition(std::string_view angle, std::string_view hemisphere, Axis axis);

// Whether field `field` (from 1) of sentences of `type` ("GGA") is a latitude or longitude.
std::optional<Axis> PositionField(std::string_view type, unsigned field);

}  // namespace values::detail
