#include "received/frame_feed.h"

#include <algorithm>

namespace {

frames::Time SteadyNow() {
  return std::chrono::duration_cast<frames::Time>(
      std::chrono::steady_clock::now().time_since_epoch());
}

}  // namespace

FrameFeed::FrameFeed(Sink sink, QObject* parent)
    : QObject(parent),
      sink_(std::move(sink)),
      facts_([] { return frame_options::LineFacts{}; }),
      inProgress_([] { return 0u; }),
      clock_(SteadyNow) {
  timer_.setSingleShot(true);
  // Modbus frames are told apart by a few milliseconds.
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, &FrameFeed::OnDeadline);
}

void FrameFeed::SetChoice(frames::Mode mode, frames::LineEnd lineEnd) {
  if (mode == mode_ && lineEnd == lineEnd_) return;
  Reset();
  mode_ = mode;
  lineEnd_ = lineEnd;
}

void FrameFeed::Feed(const std::uint8_t* bytes, std::size_t count, frames::Time arrival) {
  if (!framer_) framer_.emplace(frame_options::For(mode_, lineEnd_, facts_()));
  framer_->Feed(bytes, count, arrival, frames_);
  Give();
  Arm();
}

void FrameFeed::Reset() {
  timer_.stop();
  if (!framer_) return;
  framer_->Flush(frames_);
  framer_.reset();
  Give();
}

void FrameFeed::Give() {
  // The list is emptied before the sink runs, so a sink that feeds again (a nested event
  // loop) never sees a frame twice.
  frames::FrameList given;
  std::swap(given, frames_);
  for (std::size_t i = 0; i < given.size(); ++i) sink_(given[i]);
  given.clear();
  if (frames_.empty()) std::swap(given, frames_);  // keep the storage
}

void FrameFeed::Arm() {
  const std::optional<frames::Time> deadline = framer_ ? framer_->Deadline() : std::nullopt;
  if (!deadline) {
    timer_.stop();
    return;
  }
  const auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(std::max(*deadline - clock_(), frames::Time(0)));
  timer_.start(static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), 1 << 30)));
}

void FrameFeed::OnDeadline() {
  if (!framer_) return;
  // Bytes in the component's read in progress are bytes the line did send: not a silence.
  if (inProgress_() > 0) {
    const auto gap = std::chrono::ceil<std::chrono::milliseconds>(framer_->options().gap);
    timer_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(gap.count(), 1)));
    return;
  }
  framer_->Expire(clock_(), frames_);
  Give();
  Arm();
}
