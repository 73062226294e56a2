// What each convention does with what the extractor hands it: a text convention reads lines,
// Modbus reads whole frames and the polls sent.
#pragma once

#include <frames/framer.h>
#include <values/choice.h>
#include <values/readings.h>
#include <values/unread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace values::detail {

class Reader {
 public:
  virtual ~Reader() = default;
  virtual bool ReadsLines() const = 0;
  // A line without its line end, never empty.
  virtual void Line(std::string_view, frames::Time, Readings&, Counts&) {}
  // A frame whose verdict gives values.
  virtual void Frame(const std::uint8_t*, std::size_t, frames::Time, Readings&, Counts&) {}
  virtual void Sent(const std::uint8_t*, std::size_t) {}
};

// For a choice ParseChoice accepted; throws std::invalid_argument for a pattern that does not
// compile.
std::unique_ptr<Reader> MakePlotterReader();
std::unique_ptr<Reader> MakeNmeaReader(const Choice& choice);
std::unique_ptr<Reader> MakeModbusReader(const Choice& choice);
std::unique_ptr<Reader> MakePatternReader(const Choice& choice);

}  // namespace values::detail
