// The console program's command line: parsing and validation, and the --help text.
#pragma once

#include <comm/SerialLine.h>
#include <frames/checks.h>
#include <frames/framer.h>
#include <mqtt/broker_url.h>
#include <views/byte_views.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace cli {

struct Options {
  std::string port;
  // Line settings given on the command line; those left out keep the component's defaults.
  std::optional<std::int32_t> speed;
  std::optional<std::uint8_t> dataBits;
  std::optional<TParity> parity;
  std::optional<TStopBits> stopBits;
  // Flow control, and DTR and RTS at opening; those left out keep the component's defaults.
  std::optional<TFlowControl> flow;
  std::optional<bool> dtr;
  std::optional<bool> rts;
  // A break of this many ms after every opening; the opening's sends follow its end.
  std::optional<std::uint32_t> breakMs;
  std::string logFile;
  // Sent after every opening, in command-line order (--send texts unescaped, --enq as 0x05).
  std::vector<std::string> openingSends;
  std::optional<std::chrono::nanoseconds> enqEvery;
  // Sent at every --send-every period: the --send texts, in order, with their check.
  std::vector<std::string> pollSends;
  std::optional<std::chrono::nanoseconds> sendEvery;
  std::optional<frames::AppendedCheck> appendCheck;
  // How what is received is cut into frames (--frame, --line-end, --frame stx-bcc).
  frames::Mode frame = frames::Mode::kSilence;
  frames::LineEnd lineEnd = frames::LineEnd::kCrLf;
  bool blockCheck = false;
  // The component's burst gap (read interval) in ms, when --gap gave it.
  std::optional<std::uint32_t> gapMs;
  bool timestamps = false;
  views::View view = views::View::kText;
  std::optional<std::uint64_t> count;
  std::optional<std::chrono::nanoseconds> timeout;
  bool reconnect = false;
  bool debug = false;  // show the platform's debugger output on standard error
  // --mqtt: every frame published to the broker, PREFIX/tx sent to the port.
  std::optional<mqtt::BrokerUrl> mqtt;
  std::string mqttCaFile;
  std::string mqttPasswordFile;
  bool stats = false;  // the broker's progress on standard error
};

struct ParseResult {
  enum class Action { kRun, kHelp, kVersion, kList, kUsageError };
  Action action = Action::kRun;
  Options options;
  std::string error;  // for kUsageError: one line naming the bad option, no program name
};

// Polls closer than this would only keep the loop busy: the line is full of ENQs long before.
inline constexpr std::chrono::milliseconds kShortestPoll{1};
// The longest --gap, in ms: a minute without a byte is more than any burst pauses.
inline constexpr std::uint32_t kLongestGapMs = 60000;
// The longest --break, in ms: far beyond what any device takes for one.
inline constexpr std::uint32_t kLongestBreakMs = 10000;

// Parses the command line over a table of its options (each with its long and short name,
// whether it takes a value, and what it does with it), then checks what they say together.
ParseResult ParseOptions(int argc, char** argv);

// The --help text; the manual page cli/comunicacao-cli.1 says the same at more length.
extern const char* const kHelpText;

}  // namespace cli
