// The capture format's records (docs/capture-format.md): what a capture writer writes and a
// capture reader gives back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

constexpr int kCaptureVersion = 1;

// The line settings as read back from the port; `applies` names those the port has (a
// network port may have none): "speed", "data_bits", "parity", "stop_bits".
struct LineSettings {
  std::uint32_t speed = 0;
  int dataBits = 8;
  std::string parity = "none";  // none, odd, even, mark, space
  std::string stopBits = "1";   // 1, 1.5, 2
  std::vector<std::string> applies;
  bool operator==(const LineSettings&) const = default;
};

struct CaptureHeader {
  int version = kCaptureVersion;
  std::string start;  // wall clock, ISO 8601 UTC: 2027-01-03T21:52:21.123456Z
  std::string port;
  LineSettings line;
  bool operator==(const CaptureHeader&) const = default;
};

enum class EventKind {
  kOpened,
  kRefused,
  kHangUp,
  kReconnecting,
  kReconnected,
  kClosed,
  kLineError,
  kModemLines,
};

// An event's facts; each kind uses its own (the document lists them) and leaves the rest.
struct EventFacts {
  std::int64_t code = 0;  // refused: the error's code; line_error: the error word
  std::string text;       // refused, line_error: the words; closed: why ("user", "hang_up", ...)
  int attempt = 0;        // reconnecting, reconnected
  bool cts = false, dsr = false, ring = false, rlsd = false;  // modem_lines
  bool operator==(const EventFacts&) const = default;
};

struct CaptureRecord {
  enum class Dir { kRx, kTx, kEvent };
  std::int64_t tUs = 0;  // microseconds since the capture's start (monotonic)
  Dir dir = Dir::kRx;
  std::int64_t firstUs = 0;  // rx: when its first byte came
  std::string bytes;         // rx, tx
  EventKind kind = EventKind::kOpened;
  EventFacts facts;
  bool operator==(const CaptureRecord&) const = default;
};

// The names the format gives the kinds; null for an unknown name.
const char* EventKindName(EventKind kind);
bool EventKindFromName(const std::string& name, EventKind* kind);

}  // namespace recording
