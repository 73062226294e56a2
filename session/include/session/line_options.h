// A line setting's value as a command line spells it (the console program's and the window's):
// the speed, the data bits, the parity, the stop bits and the flow control. Each reader takes
// the whole text or nothing; what it expects is worded once here so both programs say it alike
// ("--parity: 'x' is not none, odd, even, mark or space").
//
// Thread rules: pure; any thread.
#pragma once

#include <comm/SerialLine.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace session {

// Any whole number of bits per second above 0 that fits the component's speed.
std::optional<std::int32_t> SpeedFrom(std::string_view text);
// 5, 6, 7 or 8.
std::optional<std::uint8_t> DataBitsFrom(std::string_view text);
// none, odd, even, mark or space, or their first letters; any case.
std::optional<TParity> ParityFrom(std::string_view text);
// 1, 1.5 or 2.
std::optional<TStopBits> StopBitsFrom(std::string_view text);
// none, rtscts or xonxoff; any case.
std::optional<TFlowControl> FlowControlFrom(std::string_view text);

// What each reader takes, to follow "is not " in an error.
inline constexpr const char* kSpeedExpected = "a speed (a whole number of bits per second above 0)";
inline constexpr const char* kDataBitsExpected = "5, 6, 7 or 8";
inline constexpr const char* kParityExpected = "none, odd, even, mark or space";
inline constexpr const char* kStopBitsExpected = "1, 1.5 or 2";
inline constexpr const char* kFlowControlExpected = "none, rtscts or xonxoff";

}  // namespace session
