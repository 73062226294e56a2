// One received frame as the JSON object published to PREFIX/rx.
//
// {"seq":1,"port":"/dev/ttyUSB0","time":"2026-12-21T06:13:18.123Z","gap_ms":250.004,
//  "hex":"41 42 0D 0A","text":"AB\r\n","verdict":"good"}
// seq counts the frames from 1 (a subscriber sees a gap or a repeat at once); gap_ms is null
// for the first frame; verdict is there only where the framing makes a check (good, bad check,
// cut, unended, outside frame).
#pragma once

#include <frames/framer.h>
#include <views/byte_views.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mqtt {

struct FrameFacts {
  std::uint64_t seq = 0;
  std::string_view port;
  std::chrono::system_clock::time_point arrival;
  std::optional<std::chrono::nanoseconds> gap;  // since the previous frame
  const std::uint8_t* bytes = nullptr;
  std::size_t size = 0;
  views::View view = views::View::kText;
  std::optional<frames::Verdict> verdict;  // where a check applies
};

std::string FrameJson(const FrameFacts& frame);

// `text` as a JSON string, quotes included: quotes, backslash and control characters escaped;
// a byte that is not part of well-formed UTF-8 becomes \u00XX (its Latin-1 reading), so the
// result is always valid JSON.
std::string JsonString(std::string_view text);

// "2026-12-21T06:13:18.123Z".
std::string IsoTimeUtc(std::chrono::system_clock::time_point time);

}  // namespace mqtt
