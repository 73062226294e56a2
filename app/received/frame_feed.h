// The window's framer: the component's deliveries in, with their arrival, the device's frames
// out (to a callback), each with its verdict.
//
// The framer for a choice is made at the first delivery after Reset, from the line's facts
// then (the line's real speed once open), so a change of line or choice applies to what
// arrives next. While the framer holds part of a frame one single-shot timer waits for its
// deadline; nothing wakes while nothing is held. At the deadline a read still in progress
// (bytes the line did send, not yet delivered) puts the expiry off by the framer's gap.
//
// Thread rules: user-interface thread only.
#pragma once

#include <frames/framer.h>

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "received/frame_options.h"

class FrameFeed : public QObject {
  Q_OBJECT
 public:
  using Sink = std::function<void(const frames::Frame& frame)>;
  using Facts = std::function<frame_options::LineFacts()>;
  using InProgress = std::function<std::uint32_t()>;
  // The framer's clock: steady time in microseconds.
  using Clock = std::function<frames::Time()>;

  explicit FrameFeed(Sink sink, QObject* parent = nullptr);

  void SetFacts(Facts facts) { facts_ = std::move(facts); }
  void SetInProgress(InProgress inProgress) { inProgress_ = std::move(inProgress); }
  void SetClock(Clock clock) { clock_ = std::move(clock); }

  // What is held comes out first; the next delivery is framed in the new way.
  void SetChoice(frames::Mode mode, frames::LineEnd lineEnd);
  frames::Mode Mode() const { return mode_; }
  frames::LineEnd LineEnd() const { return lineEnd_; }

  void Feed(const std::uint8_t* bytes, std::size_t count, frames::Time arrival);
  // Gives out what is held (the port closed) and makes the next delivery start a new framer.
  void Reset();

  bool Holding() const { return timer_.isActive(); }

 private:
  void Give();
  void Arm();
  void OnDeadline();

  Sink sink_;
  Facts facts_;
  InProgress inProgress_;
  Clock clock_;
  frames::Mode mode_ = frames::Mode::kSilence;
  frames::LineEnd lineEnd_ = frames::LineEnd::kCrLf;
  std::optional<frames::Framer> framer_;
  frames::FrameList frames_;
  QTimer timer_;
};
