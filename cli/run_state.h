// Where one run of the console program is: running; finishing (a timed end, --timeout or a
// signal, lets the burst in progress in for at most its limit); ended (the loop stops). With it
// the run's cause and its exit status.
//
// The status: the first end (or decision) settles it; a later failure still turns a clean end
// into one. The phase moves only forward (running, finishing, ended, or running to ended), and
// only where the cause allows it: finishing is for a timed end. Both are checked.
//
// Thread rules: its run's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace cli {

// Exit statuses (signals end with 128 + the signal's number).
inline constexpr int kExitClean = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimedOut = 3;

class RunState {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Phase : std::uint8_t { kRunning, kFinishing, kEnded };
  // What ends the run (kNone while running and nothing has decided).
  enum class Cause : std::uint8_t {
    kNone,
    kTimeout,  // --timeout: finishes first
    kSignal,   // a signal: finishes first
    kCount,    // --count bursts came
    kOutput,   // standard output closed or failed
    kHangUp,   // the line hung up (without --reconnect)
    kFailure,  // an error: the port, the log file, the broker, ...
  };

  Phase Now() const { return phase_; }
  bool Running() const { return phase_ == Phase::kRunning; }
  bool Finishing() const { return phase_ == Phase::kFinishing; }
  bool Ended() const { return phase_ == Phase::kEnded; }
  Cause WhatEnds() const { return cause_; }
  // A timed end (--timeout or a signal) began: its output is owed only until its limit.
  bool Timed() const { return cause_ == Cause::kTimeout || cause_ == Cause::kSignal; }
  int Status() const { return status_.value_or(kExitClean); }

  // Settles the status (see above) without ending; the first cause given is kept.
  void Decide(int status, Cause cause);
  // Running to finishing, for a timed end that began at `when`.
  void Finish(Cause cause, Clock::time_point when);
  // Ends the run (from running or finishing; ended already: only the status may change).
  void End(int status, Cause cause);

  // When the timed end began; none for any other end.
  std::optional<Clock::time_point> FinishStarted() const { return finishStarted_; }
  // A second signal: the limit is over now.
  void LimitOverNow(Clock::time_point now, Clock::duration limit) { finishStarted_ = now - limit; }
  // The limit passed with a burst still coming.
  void CutAtLimit() { cutAtLimit_ = true; }
  bool WasCutAtLimit() const { return cutAtLimit_; }

 private:
  void Move(Phase to);

  Phase phase_ = Phase::kRunning;
  Cause cause_ = Cause::kNone;
  std::optional<int> status_;
  std::optional<Clock::time_point> finishStarted_;
  bool cutAtLimit_ = false;
};

}  // namespace cli
