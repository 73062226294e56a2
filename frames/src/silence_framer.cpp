// kSilence: the component already ended each burst at its silence; every delivery is a frame.
#include "mode_framer.h"

namespace frames::detail {

namespace {

class SilenceFramer final : public ModeFramer {
 public:
  void Feed(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) override {
    out.Add(bytes, count, nullptr, 0, now, now, Verdict::kNone);
  }
  std::optional<Time> Deadline() const override { return std::nullopt; }
  void EndHeld(FrameList&) override {}
};

}  // namespace

std::unique_ptr<ModeFramer> MakeSilenceFramer() {
  return std::make_unique<SilenceFramer>();
}

}  // namespace frames::detail
