// Which line settings are in use: those read back from the line where it could be asked,
// else those asked for. Both front ends show, publish and frame by them.
//
// Thread rules: pure; any thread.
#pragma once

#include <comm/SerialLine.h>

namespace session {

// What the component's properties ask of the next opening, as settings (Known: true).
TLineSettings AskedSettings(const TSerialLine& line);

// `actual` when it is known (read back), else `asked`.
TLineSettings SettingsInUse(const TLineSettings& asked, const TLineSettings& actual);

// The fields (TLineField flags) the device behind `actual` does not have: none when it could
// not be asked. Both front ends say them beside the settings.
std::uint8_t FieldsNotApplying(const TLineSettings& actual);

// The control lines asked on at the opening that the line does not have on (a device server
// that left the request unanswered): kDtrLeftOff and kRtsLeftOff flags, none when it could not
// be asked. A line asked off and not lowered comes as a refusal record of its own.
inline constexpr std::uint8_t kDtrLeftOff = 0x01;
inline constexpr std::uint8_t kRtsLeftOff = 0x02;
std::uint8_t ControlLinesLeftOff(const TLineSettings& asked, const TLineSettings& actual);

// Half stop bits of `stopBits`: 2, 3 or 4.
unsigned StopBitsTimesTwo(TStopBits stopBits);

}  // namespace session
