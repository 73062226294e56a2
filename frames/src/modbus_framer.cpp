// kModbus: RTU replies, ended by 3.5 character times of silence or by their own length.
#include <frames/checks.h>

#include <algorithm>
#include <limits>

#include "held_frame.h"
#include "modbus_reply_length.h"
#include "mode_framer.h"

namespace frames::detail {

namespace {

constexpr std::size_t kAll = std::numeric_limits<std::size_t>::max();

class ModbusFramer final : public ModeFramer {
 public:
  explicit ModbusFramer(const Options& options) : gap_(options.gap) {}

  void Feed(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) override {
    std::size_t i = 0;
    while (i < count) {
      if (held_.empty()) {
        i += WholeReplies(bytes + i, count - i, now, out);
        if (i == count) break;
      }
      // Only as much as the next decision needs, so a reply that ends inside this delivery
      // ends at its own last byte.
      const std::size_t take = std::min({Wanted(), count - i, kModbusMaxLength - held_.size()});
      held_.Append(bytes + i, take, now);
      i += take;
      Decide(out);
    }
  }

  std::optional<Time> Deadline() const override {
    if (held_.empty()) return std::nullopt;
    return held_.last() + gap_;
  }

  void EndHeld(FrameList& out) override {
    if (held_.empty()) return;
    held_.Give(ModbusCrcMatches(held_.data(), held_.size()) ? Verdict::kGood : Verdict::kBadCheck,
               out);
    lengthFailed_ = false;
  }

 private:
  // Gives out the replies that lie whole at the start of `bytes`, ended by their length with
  // their CRC right, straight from the delivery; returns how many bytes they took. The same
  // frames as taking the bytes one decision at a time, without holding them.
  static std::size_t WholeReplies(const std::uint8_t* bytes, std::size_t count, Time now,
                                  FrameList& out) {
    std::size_t done = 0;
    for (;;) {
      const ReplyLength length = ModbusReplyLength(bytes + done, count - done);
      if (length.kind != ReplyLength::Kind::kKnown || count - done < length.bytes ||
          !ModbusCrcMatches(bytes + done, length.bytes)) {
        return done;
      }
      out.Add(bytes + done, length.bytes, nullptr, 0, now, now, Verdict::kGood);
      done += length.bytes;
    }
  }

  // How many more bytes before the held ones can end a reply by its length.
  std::size_t Wanted() const {
    if (lengthFailed_) return kAll;
    const ReplyLength length = ModbusReplyLength(held_.data(), held_.size());
    if (length.kind == ReplyLength::Kind::kUnknown) return kAll;
    return length.bytes - held_.size();
  }

  void Decide(FrameList& out) {
    if (!lengthFailed_) {
      const ReplyLength length = ModbusReplyLength(held_.data(), held_.size());
      if (length.kind == ReplyLength::Kind::kKnown && held_.size() == length.bytes) {
        if (ModbusCrcMatches(held_.data(), held_.size())) {
          held_.Give(Verdict::kGood, out);
          return;
        }
        // Not a reply of that length after all (damaged, or out of step): only the silence
        // can tell where it ends.
        lengthFailed_ = true;
      }
    }
    if (held_.size() == kModbusMaxLength) {
      held_.Give(Verdict::kCut, out);
      lengthFailed_ = false;
    }
  }

  const Time gap_;
  HeldFrame held_;
  bool lengthFailed_ = false;
};

}  // namespace

std::unique_ptr<ModeFramer> MakeModbusFramer(const Options& options) {
  return std::make_unique<ModbusFramer>(options);
}

}  // namespace frames::detail
