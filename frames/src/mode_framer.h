// One framing mode behind the Framer: what it holds, when that must come out, and how.
#pragma once

#include <frames/framer.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace frames::detail {

class ModeFramer {
 public:
  virtual ~ModeFramer() = default;
  // A delivery at `now`; the Framer has already let the silence before it end what was held.
  virtual void Feed(const std::uint8_t* bytes, std::size_t count, Time now, FrameList& out) = 0;
  // When what is held comes out, if anything is.
  virtual std::optional<Time> Deadline() const = 0;
  // Gives out everything held, with the verdict its silence gives it.
  virtual void EndHeld(FrameList& out) = 0;
};

std::unique_ptr<ModeFramer> MakeSilenceFramer();
std::unique_ptr<ModeFramer> MakeLineFramer(const Options& options);
std::unique_ptr<ModeFramer> MakeStxFramer(const Options& options);
std::unique_ptr<ModeFramer> MakeModbusFramer(const Options& options);

}  // namespace frames::detail
