// Fuzzes the values library: whatever the frames, verdicts, blocks sent and framing, it gives
// only finite numbers with names, never a reading without values, integer registers as whole
// numbers, each reading stamped with its frame's time, at most 32 plotter series; its counts
// only grow; and a choice text it accepts can be used.
//
// Input: a choice byte (bit 7: a choice text follows, its length in the next byte), a framing
// byte, then events, each a header byte (bits 0-2: the verdict, 7 for a block sent; bits 3-7
// with the next byte: the length) and the bytes.
#include <values/extractor.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* kChoices[] = {
    "plotter",
    "nmea:GGA:2,GGA:4,GGA:9,RMC:7,GLL:1,GNGSV:3",
    "modbus:u16",
    "modbus:i16@65530",
    "modbus:u32@100",
    "modbus:i32sw",
    "modbus:f32@0",
    "modbus:f32sw@9",
    "pattern:(?<a>[-+\\d.eE]+)\\s*(\\S*)(x)?",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t at = 0;
  std::string text = kChoices[(data[at] & 0x7F) % std::size(kChoices)];
  if (data[at++] & 0x80) {
    const std::size_t length = std::min<std::size_t>(data[at], size - at - 1);
    ++at;
    text.assign(reinterpret_cast<const char*>(data + at), length);
    at += length;
  }
  values::Choice choice;
  std::string error;
  if (!values::ParseChoice(text, &choice, &error)) {
    Require(!error.empty());
    return 0;
  }
  if (at >= size) return 0;
  values::Options options;
  options.framing = static_cast<frames::Mode>(data[at] % 5);
  options.maxLineLength = 1 + (data[at++] >> 3) * 4;
  values::Extractor extractor(choice, options);  // a choice accepted never throws

  values::Readings out;
  values::Counts before;
  std::set<std::string> series;
  frames::Time now{0};
  while (at + 2 <= size) {
    const unsigned kind = data[at] & 7;
    const std::size_t length =
        std::min<std::size_t>((data[at] >> 3) << 8 | data[at + 1], size - at - 2);
    at += 2;
    now += frames::Time(1);
    if (kind == 7) {
      extractor.Sent(data + at, length);
    } else {
      out.clear();
      extractor.Feed(data + at, length, static_cast<frames::Verdict>(kind % 6), now, out);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const values::Reading reading = out[i];
        Require(!reading.values.empty() && reading.time == now);
        for (const values::Value& v : reading.values) {
          Require(!v.name.empty() && std::isfinite(v.number));
          Require(!v.integer || v.number == std::trunc(v.number));
          if (choice.convention == values::Convention::kPlotter) series.insert(v.name);
        }
      }
      Require(series.size() <= values::kMaxSeries);
    }
    at += length;
    const values::Counts& counts = extractor.counts();
    for (std::size_t k = 0; k < values::kUnreadKinds; ++k) {
      const auto unread = static_cast<values::Unread>(k);
      Require(counts[unread] >= before[unread]);
    }
    before = counts;
  }
  extractor.Flush();
  return 0;
}
