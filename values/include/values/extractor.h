// Named numbers out of received frames: fed each frame (its bytes, its verdict, its time) and,
// for Modbus, each block of bytes sent, it gives readings (readings.h) and counts what it could
// not read (unread.h). It never guesses: a number that cannot be read exactly is counted, not
// given.
//
// Frames with verdict kNone or kGood give values; kBadCheck, kCut, kUnended and kOutside give
// none and are counted by their verdict. A line error is no frame and is never fed. Where the
// framing made no check, a reader makes the one its protocol carries: an NMEA sentence's "*hh"
// and a Modbus reply's CRC are checked whatever the verdict says, and a mismatch is counted as
// kBadCheck.
//
// The text conventions (plotter, nmea, pattern) read lines: a frame's text is split at CR, LF
// or CR LF, and empty lines are skipped. Under STX framing the text is what lies between STX
// and ETX. Under line and NMEA framing, the frame after a cut or unended one begins with the
// rest of that line (its columns would be misread): up to its first line end it belongs to the
// line already counted and gives nothing. Under silence framing a burst is not a line: the piece
// after a burst's last line end waits for the next burst, and a line longer than `maxLineLength`
// (its end left out) is counted as kLongLine and skipped to its end. Modbus reads each frame whole.
//
// Names: plotter values by their pair's name, their column's name from a first line of names
// only, or their column's number ("1", "2", ...); NMEA fields as chosen ("GGA:9"); Modbus
// registers by address ("r100"; a 32-bit value by its first register's); pattern values by
// their group's name or number.
//
// The decimal point is '.' whatever the process's locale. An Extractor is fed on one thread.
#pragma once

#include <frames/framer.h>
#include <values/choice.h>
#include <values/readings.h>
#include <values/unread.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace values {

inline constexpr std::size_t kMaxSeries = 32;  // plotter: distinct names in one stream

struct Options {
  frames::Mode framing = frames::Mode::kLine;             // how the frames fed were cut
  std::size_t maxLineLength = frames::kDefaultMaxLength;  // kSilence: the longest line held
};

namespace detail {
class Reader;
class LineSplitter;
}  // namespace detail

class Extractor {
 public:
  // Throws std::invalid_argument with ParseChoice's reason for a choice it cannot use, or for
  // a `maxLineLength` of 0.
  Extractor(const Choice& choice, const Options& options);
  ~Extractor();
  Extractor(Extractor&&) noexcept;
  Extractor& operator=(Extractor&&) noexcept;

  // One frame; its readings are appended to `out`, stamped `time`.
  void Feed(const std::uint8_t* bytes, std::size_t size, frames::Verdict verdict, frames::Time time,
            Readings& out);
  // The same for a framer's frame, stamped with its last byte's arrival.
  void Feed(const frames::Frame& frame, Readings& out) {
    Feed(frame.bytes, frame.size, frame.verdict, frame.last, out);
  }

  // A block of bytes sent. Modbus: a read request (function 3 or 4, 8 bytes with a matching
  // CRC) becomes the poll that names the registers of the replies after it; other blocks
  // leave the poll as it was. The other conventions ignore it.
  void Sent(const std::uint8_t* bytes, std::size_t size);

  // The session ends: a line piece held under silence framing is counted as kUnended.
  void Flush();

  const Counts& counts() const { return counts_; }

 private:
  void ReadText(const std::uint8_t* bytes, std::size_t size, frames::Time time, Readings& out);

  Options options_;
  Counts counts_;
  std::unique_ptr<detail::Reader> reader_;
  std::unique_ptr<detail::LineSplitter> splitter_;  // text conventions only
  bool inBrokenLine_ = false;  // the next frame begins with the rest of a cut or unended line
};

}  // namespace values
