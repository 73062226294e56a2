/*
 * Keeps how a run ends: End settles status and cause through Decide, then moves the phase, while
 * Finish leaves the status unset.
 */
#include "run_state.h"

#include <checks/check.h>

namespace cli {

void RunState::Decide(int status, Cause cause) {
  // Status 3 then 1 stays 3; 0 then 1 becomes 1.
  if (!status_)
    status_ = status;
  else if (*status_ == kExitClean && status != kExitClean)
    status_ = status;
  if (cause_ == Cause::kNone) cause_ = cause;
}

void RunState::Finish(Cause cause, Clock::time_point when) {
  COMUNICACAO_CHECK(cause == Cause::kTimeout || cause == Cause::kSignal,
                    "RunState: only a timed end finishes");
  Move(Phase::kFinishing);
  if (cause_ == Cause::kNone) cause_ = cause;
  finishStarted_ = when;
}

void RunState::End(int status, Cause cause) {
  Decide(status, cause);
  // A second End skips Move, whose check fails on an unchanged phase.
  if (phase_ != Phase::kEnded) Move(Phase::kEnded);
}

void RunState::Move(Phase to) {
  COMUNICACAO_CHECK(static_cast<int>(to) > static_cast<int>(phase_),
                    "RunState: the run only moves on");
  phase_ = to;
}

}  // namespace cli
