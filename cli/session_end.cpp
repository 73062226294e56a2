// The console program's run, its end: --timeout and the signals, the finishing that lets the
// burst in progress in, the closing, and writing out what the output still holds.
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "session.h"
#include "shown_text.h"

namespace cli {

namespace {

using Cause = RunState::Cause;

std::string SignalName(int signal) {
  if (const char* abbreviation = sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

}  // namespace

void Session::OnTimeout() {
  if (timeoutTimer_.Take() == 0) return;
  Finish(Cause::kTimeout);
}

void Session::EndByTimeout() {
  if (options_.count && bursts_ < *options_.count) {
    End(kExitTimedOut, Cause::kTimeout,
        "timed out after " + std::to_string(bursts_) + " of " + std::to_string(*options_.count) +
            " bursts");
  } else {
    End(kExitClean, Cause::kTimeout);
  }
}

void Session::OnSignal() {
  const int signal = signals_.Take();
  if (signal == 0) return;
  if (signal == SIGTSTP || signal == SIGCONT) {
    OnJobControl(signal);
    return;
  }
  if (run_.Finishing()) {  // a second Ctrl-C: no more waiting, for the line nor for the output
    run_.LimitOverNow(RunState::Clock::now(), kFinishLimit);
    End(128 + signal, Cause::kSignal, "ended by " + SignalName(signal) + " again, at once");
    return;
  }
  Decide(128 + signal, Cause::kSignal, "ended by " + SignalName(signal));
  Finish(Cause::kSignal);
}

void Session::OnJobControl(int signal) {
  if (signal == SIGTSTP) {
    // Stopped with the terminal in single keys, the user's shell would be unusable.
    keyboard_.Suspend();
    WatchKeyboard();
    StopSignals::StopAsAsked();
  }
  // Continued (after this stop or any other): in the foreground single keys come back before
  // the keyboard is watched again; in the background it is not watched at all.
  keyboard_.Resume();
  WatchKeyboard();
}

void Session::Finish(Cause cause) {
  if (!run_.Running()) return;
  run_.Finish(cause, RunState::Clock::now());
  enqTimer_.Disarm();
  sendTimer_.Disarm();
  WatchKeyboard();
  // Nothing reopens now: a hang-up meanwhile ends the finishing.
  if (session_) session_->SetReconnect(false);
  if (!LineOpen() || !printing_) {
    EndFinish();
    return;
  }
  finishTimer_.Arm(kFinishLimit);
  FinishIfLineQuiet();
}

bool Session::PastFinishLimit() const {
  const auto started = run_.FinishStarted();
  return started && RunState::Clock::now() >= *started + kFinishLimit;
}

void Session::FinishIfLineQuiet() {
  if (run_.Finishing() && session_->BytesInProgress() == 0) EndFinish();
}

void Session::OnFinishTimer() {
  if (finishTimer_.Take() == 0 || run_.Ended()) return;
  run_.CutAtLimit();
  EndFinish();
}

void Session::EndFinish() {
  if (run_.WhatEnds() == Cause::kTimeout)
    EndByTimeout();
  else
    End(run_.Status(), Cause::kSignal);  // the signal decided it
}

void Session::CloseAndDrain() {
  enqTimer_.Disarm();
  sendTimer_.Disarm();
  if (!session_) return;
  const bool wasOpen = line_->IsOpen();
  // What the line delivered is printed first, the burst its read held last too (cut): the
  // close discards only what the line had not delivered.
  session_->EndReceivingAndClose();
  // Bursts the threads posted before they ended are still in the queue: print them, and then
  // what the framer holds: nothing more comes to end it.
  loop_.DispatchMessages();
  session_->FlushFrames();
  if (!run_.Timed() || !wasOpen) return;
  const std::uint64_t unshown = line_->BytesDiscardedAtClose();
  if (unshown == 0) return;
  std::string said = std::to_string(unshown) + " bytes received at the end were not shown";
  if (run_.WasCutAtLimit())
    said += " (the line had not paused within " + SecondsText(kFinishLimit) + ")";
  Say(said);
}

void Session::WriteOut() {
  using Clock = std::chrono::steady_clock;
  loop_.UnwatchAll();
  keyboard_.Suspend();  // no more keys; the terminal's mode comes back now, not at the end
  // A timed end owes its output only until its limit; any other end writes it all out, until
  // a signal or --timeout says to give it that limit from then.
  std::optional<Clock::time_point> limit;
  if (const auto started = run_.FinishStarted()) limit = *started + kFinishLimit;
  Timer limitTimer;
  const auto armLimit = [&](Clock::time_point at) {
    limit = at;
    limitTimer.Arm(std::max<Clock::duration>(at - Clock::now(), std::chrono::microseconds(1)));
  };
  if (limit) armLimit(*limit);
  loop_.Watch(limitTimer.Fd(), [&] {
    if (limitTimer.Take() != 0) loop_.Stop();
  });
  const auto shorten = [&] {
    if (!limit || *limit > Clock::now() + kFinishLimit) armLimit(Clock::now() + kFinishLimit);
  };
  loop_.Watch(signals_.Fd(), [&] {
    const int signal = signals_.Take();
    if (signal == SIGTSTP || signal == SIGCONT) {
      if (signal == SIGTSTP) StopSignals::StopAsAsked();
    } else if (signal != 0) {
      shorten();
    }
  });
  if (options_.timeout)
    loop_.Watch(timeoutTimer_.Fd(), [&] {
      if (timeoutTimer_.Take() != 0) shorten();
    });
  loop_.Run([&] {
    if (!outputWriter_.Empty() && !outputWriter_.Failed()) return false;
    // Diagnostics alone hold the end for the limit at most.
    if (!diagnostics_.Empty() && !diagnostics_.Failed()) {
      shorten();
      return false;
    }
    return true;
  });
  loop_.UnwatchAll();
  const std::size_t unwritten = outputWriter_.Failed() ? 0 : outputWriter_.Pending();
  if (unwritten > 0 || unqueuedAtEnd_ > 0) {
    std::string said = std::to_string(unwritten) + " bytes of output were not written";
    if (unqueuedAtEnd_ > 0)
      said += ", nor " + std::to_string(unqueuedAtEnd_) + " bytes received at the end";
    said += " (not taken by standard output within " + SecondsText(kFinishLimit) + ")";
    Say(said);  // written now if standard error takes it, else not at all
  }
}

}  // namespace cli
