// kSilence: the component already ended each burst at its silence; every delivery is a frame.
#include "mode_framer.h"

namespace frames::detail {

namespace {

class SilenceFramer final : public ModeFramer {
 public:
  void Feed(const std::uint8_t* bytes, std::size_t count, Time now,
            std::vector<Frame>& out) override {
    out.push_back(Frame{std::vector<std::uint8_t>(bytes, bytes + count), now, now, Verdict::kNone});
  }
  std::optional<Time> Deadline() const override { return std::nullopt; }
  void EndHeld(std::vector<Frame>&) override {}
};

}  // namespace

std::unique_ptr<ModeFramer> MakeSilenceFramer() {
  return std::make_unique<SilenceFramer>();
}

}  // namespace frames::detail
