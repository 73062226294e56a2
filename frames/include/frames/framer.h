// Framing: the component's deliveries (bytes as one read gave them, with their arrival time)
// in, the device's own frames out, each with a verdict.
//
// A Framer is fed on one thread and keeps no clock of its own: every call takes the time as a
// value (microseconds on any monotonic clock, e.g. steady_clock's time_since_epoch), so the
// caller decides what "now" is. A delivery has two times: when it came (its read ended) and
// when its first byte arrived. Its bytes all count as arriving when it came, but the silence
// before it ends at its first byte: a read that runs on for more bytes after a pause does not
// make that pause longer. Times that go backwards are taken as the latest time seen; a first
// byte later than its delivery, as the delivery's time. A framer that holds part of a
// frame names the moment it must be asked again (Deadline) if nothing more arrives, so its
// caller arms one timer and waits on events, never polls.
//
// Nothing is dropped: every byte fed comes out in exactly one frame, in order, once the frame
// ends, its silence passes (Expire) or the caller asks for what is held (Flush). A frame that
// fails its check comes out marked, like any other.
//
// What each mode does at its edges:
//   kSilence  one frame per delivery (the component's own rule: a burst ends after its read
//             interval of silence or 2048 bytes), verdict kNone; nothing is held.
//   kLine     a frame ends with the chosen line end, which stays in it (kNone). kAny ends a
//             line at CR, LF or CR LF, the pair counting as one line end: a CR last in a
//             delivery waits for an LF until the line's `gap` passes, and then ends its line
//             alone (kNone). A partial line is held across deliveries; once `gap` passes after
//             its last byte it comes out as kUnended. At `maxLength` bytes a line is cut (kCut)
//             and the rest starts the next frame; with CR LF and kAny, a CR that would be the
//             cut frame's last byte goes to the next frame instead, so a line end is never
//             split.
//   kStx      a frame runs from STX (0x02) to ETX (0x03), both kept, then with `blockCheck`
//             one block check byte: the XOR of the bytes after STX up to and including ETX
//             (kGood or kBadCheck; kNone without). A frame is held across pauses until
//             `frameHold` passes after its last byte (kUnended). An STX inside a frame ends
//             the frame before it (kUnended) and starts a new one. Bytes outside frames come
//             out as their own frames (kOutside), ended by an STX, by `gap` of silence or by
//             `maxLength`. A frame cut at `maxLength` (kCut) leaves the rest, up to the next
//             STX, outside.
//   kModbus   RTU replies (we are the master). A frame ends after `gap` of silence: set it to
//             ModbusSilence() of the line. Before that, a reply whose function code gives its
//             length (1-4, 12, 17, 20, 21, 23: byte count at [2]; 24: two-byte count at [2];
//             5, 6, 11, 15, 16: 8 bytes; 22: 10 bytes; 7: 5 bytes; an exception, code|0x80:
//             5 bytes) ends at that length when the CRC there matches, so replies that follow
//             with no silence between them (a device server, a pty) split. When the CRC at
//             that length does not match, the bytes are held until the silence as one frame.
//             Every frame's last two bytes are checked as CRC-16/MODBUS (kGood, kBadCheck; a
//             frame of under 3 bytes is kBadCheck). A frame is cut at 256 bytes, the longest
//             RTU frame (kCut).
//   kNmea     kLine at CR LF; a sentence that ends with its line end is kGood or kBadCheck by
//             its "*hh" checksum, kNone when it carries none (no '*'). A '$' always starts a
//             new sentence: what was held before it (a sentence cut off, or bytes that were no
//             sentence) comes out as kUnended, and the sentence it starts is checked alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace frames {

using Time = std::chrono::microseconds;

enum class Mode { kSilence, kLine, kStx, kModbus, kNmea };
enum class LineEnd { kLf, kCr, kCrLf, kAny };

enum class Verdict : std::uint8_t {
  kNone,      // ended where its mode ends frames; there is no check to make
  kGood,      // its check matched
  kBadCheck,  // its check did not match
  kCut,       // reached the maximum length before its end; what follows is the next frame
  kUnended,   // silence (or Flush) ended it before its end came
  kOutside,   // STX mode: bytes outside any STX…ETX frame
};

// Short English names for marks on the display: "good", "bad check", "cut", "unended",
// "outside frame"; "" for kNone.
std::string_view VerdictName(Verdict verdict);

// True for the frames a display marks as bad: all but kNone and kGood.
inline bool IsMarked(Verdict verdict) {
  return verdict != Verdict::kNone && verdict != Verdict::kGood;
}

inline constexpr std::size_t kDefaultMaxLength = 4096;
inline constexpr std::size_t kModbusMaxLength = 256;

struct Options {
  Mode mode = Mode::kSilence;
  LineEnd lineEnd = LineEnd::kCrLf;  // kLine only; kNmea always uses CR LF
  bool blockCheck = false;           // kStx: a BCC byte follows ETX
  // The silence that ends what is held: a partial line, bytes outside STX frames, a Modbus
  // frame (3.5 character times, see ModbusSilence). Make it longer than the component's read
  // interval by that interval: bytes that follow a delivery reach the framer only when the
  // component's next read ends, a read interval after the last of them.
  Time gap = std::chrono::milliseconds(500);
  // One character's time on the line (CharacterTime), or 0. A delivery of n bytes stamped t
  // began to arrive about n character times before t, and the silence before it is measured
  // to then: a reader that handles deliveries late, or a device server that sends in bursts,
  // does not open gaps inside frames that the line never had.
  Time characterTime{0};
  // The component's read interval, or 0. A delivery comes that long after its last byte, so
  // its first byte is taken as arriving that much later than it did, as if it had come in a
  // delivery of its own: the silence before a delivery is then measured as between two
  // deliveries' times, the holds above keep their meaning, and a pause that a long read
  // spans counts no longer than one that ends a read.
  Time readInterval{0};
  // kStx: how long a started frame waits for its ETX (or its block check) across pauses.
  Time frameHold = std::chrono::seconds(2);
  // kLine, kNmea and kStx: the longest frame, line end included; at least 2. kModbus always
  // uses kModbusMaxLength.
  std::size_t maxLength = kDefaultMaxLength;
};

// Why Options were refused, or "" when they can be used: a gap or frame hold under 1 us, a
// negative character time or read interval, a maximum length under 2.
std::string_view OptionsError(const Options& options);

// One character's time on a line of `bitsPerSecond` whose characters have 1 start bit,
// `dataBits`, a parity bit when `parity`, and `stopBitsTimesTwo` / 2 stop bits (2, 3 or 4);
// rounded down to the microsecond (0 for a speed of 0).
Time CharacterTime(unsigned bitsPerSecond, unsigned dataBits, bool parity,
                   unsigned stopBitsTimesTwo);

// 3.5 character times on such a line; a fixed 1750 us above 19200 bit/s, the silence Modbus
// RTU devices use at those speeds. Rounded up to the microsecond; at least 1 us.
Time ModbusSilence(unsigned bitsPerSecond, unsigned dataBits, bool parity,
                   unsigned stopBitsTimesTwo);

// One frame given out. Its bytes belong to the FrameList that holds it and stay valid until
// that list is cleared or given more frames.
struct Frame {
  const std::uint8_t* bytes = nullptr;  // never empty
  std::size_t size = 0;
  Time first{};  // arrival of the delivery that held its first byte
  Time last{};   // ... its last byte
  Verdict verdict = Verdict::kNone;
};

// The frames the framer gives out, in order. The caller clears it once it has shown them; the
// list keeps its storage, so framing a steady stream allocates nothing.
class FrameList {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  Frame operator[](std::size_t i) const {
    const Record& r = records_[i];
    return {bytes_.data() + r.offset, r.size, r.first, r.last, r.verdict};
  }
  void clear() {
    bytes_.clear();
    records_.clear();
  }

  // For the framers: a frame made of `head` then `tail` (either may be empty, not both).
  void Add(const std::uint8_t* head, std::size_t headSize, const std::uint8_t* tail,
           std::size_t tailSize, Time first, Time last, Verdict verdict) {
    records_.push_back({bytes_.size(), headSize + tailSize, first, last, verdict});
    bytes_.insert(bytes_.end(), head, head + headSize);
    bytes_.insert(bytes_.end(), tail, tail + tailSize);
  }
  void SetLastVerdict(Verdict verdict) { records_.back().verdict = verdict; }

 private:
  struct Record {
    std::size_t offset;
    std::size_t size;
    Time first;
    Time last;
    Verdict verdict;
  };
  std::vector<std::uint8_t> bytes_;
  std::vector<Record> records_;
};

namespace detail {
class ModeFramer;
}

class Framer {
 public:
  // Throws std::invalid_argument with OptionsError's text for options it cannot use.
  explicit Framer(const Options& options);
  ~Framer();
  Framer(Framer&&) noexcept;
  Framer& operator=(Framer&&) noexcept;

  const Options& options() const { return options_; }

  // One delivery that came at `now`, its first byte having arrived at `first`. Whatever was
  // held and the silence before this delivery's first byte has ended comes out first; then
  // the frames this delivery ends. Frames are appended to `out`.
  void Feed(const std::uint8_t* bytes, std::size_t count, Time first, Time now, FrameList& out);
  // A delivery whose first byte's time is not known: taken as `now`.
  void Feed(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) {
    Feed(bytes, count, now, now, out);
  }

  // When the held bytes come out if nothing more arrives; none when nothing is held. Always
  // later than the time of the last delivery.
  std::optional<Time> Deadline() const;

  // Gives out what the silence up to `now` has ended; after Expire(*Deadline()) nothing is
  // held.
  void Expire(Time now, FrameList& out);

  // Gives out whatever is held (the port closes, the program ends), with the verdict silence
  // would have given it.
  void Flush(FrameList& out);

 private:
  Options options_;
  Time latest_{};
  std::unique_ptr<detail::ModeFramer> mode_;
};

}  // namespace frames
