// Fuzzes the framer: whatever arrives, however it is split and timed, every byte comes out in
// exactly one frame, in order; no frame is empty or longer than its mode allows; frames' times
// run forward; a deadline is always ahead, and once it has passed nothing is held.
//
// Input: a mode byte, an options byte, then pieces, each a header byte (bit 7: let the
// deadline pass first; bits 0-6: the piece's length), a time step byte, a first-byte byte
// (signed: how long before the piece's time its first byte came; below 0, a first byte that
// claims to be later than its delivery), and the bytes.
#include <frames/framer.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  frames::Options options;
  options.mode = static_cast<frames::Mode>(data[0] % 5);
  options.lineEnd = static_cast<frames::LineEnd>(data[1] & 3);
  options.blockCheck = data[1] & 4;
  options.maxLength = (data[1] & 8) ? frames::kDefaultMaxLength : 2 + (data[1] >> 4);
  options.gap = frames::Time(1 + (data[1] >> 4) * 3);
  options.frameHold = frames::Time(1 + (data[1] & 0x30) * 2);
  options.characterTime = frames::Time((data[0] >> 3) & 3);
  options.readInterval = frames::Time((data[0] >> 5) & 3);
  const std::size_t bound =
      options.mode == frames::Mode::kModbus ? frames::kModbusMaxLength : options.maxLength;
  frames::Framer framer(options);

  std::vector<std::uint8_t> fed;
  frames::FrameList out;
  std::size_t checked = 0;  // frames already checked
  std::size_t matched = 0;  // bytes of `fed` the frames so far account for
  frames::Time now{0};
  frames::Time previousFirst{0};
  std::size_t largestPiece = 0;
  auto checkNewFrames = [&] {
    for (; checked < out.size(); ++checked) {
      const frames::Frame f = out[checked];
      Require(f.size > 0);
      Require(f.size <= (options.mode == frames::Mode::kSilence ? largestPiece : bound));
      Require(f.first <= f.last && f.last <= now && f.first >= previousFirst);
      previousFirst = f.first;
      Require(matched + f.size <= fed.size());
      Require(std::equal(f.bytes, f.bytes + f.size, fed.begin() + matched));
      matched += f.size;
    }
  };

  std::size_t at = 2;
  while (at + 3 <= size) {
    const bool expireFirst = data[at] & 0x80;
    const std::size_t length = std::min<std::size_t>(data[at] & 0x7F, size - at - 3);
    now += frames::Time(data[at + 1]);
    const frames::Time lead(static_cast<std::int8_t>(data[at + 2]));
    at += 3;
    if (expireFirst) {
      if (const auto deadline = framer.Deadline()) {
        now = std::max(now, *deadline);
        framer.Expire(now, out);
        Require(!framer.Deadline());
      }
    }
    fed.insert(fed.end(), data + at, data + at + length);
    largestPiece = std::max(largestPiece, length);
    framer.Feed(data + at, length, now - lead, now, out);
    at += length;
    if (const auto deadline = framer.Deadline()) Require(*deadline > now);
    checkNewFrames();
  }
  framer.Flush(out);
  Require(!framer.Deadline());
  checkNewFrames();
  Require(matched == fed.size());
  return 0;
}
