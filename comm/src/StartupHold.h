// What OpenPort's start-up wait lets through to the handlers, and what it holds back for after.
//
// OpenPort waits for both threads' start reports, serving the queue meanwhile (the reports come
// through it, and a toolkit's own events must flow), so the threads' first notifications are
// dispatched inside the wait. Data goes to OnReceiveData there, at most one slice a round, so the
// toolkit gets its turn under a flood. Everything is held back, in order, until the wait is over:
// - from the moment both start reports have come: the wait has nothing left to wait for, and
//   a far end that keeps sending must not keep OpenPort from returning;
// - from a hang-up request on, whenever it comes: acted on inside the wait it would close a port
//   the caller has not yet seen open; delivered after OpenPort it closes a line that did open.
// The hold is lifted when the last wait in progress ends (a handler inside one may close the
// port and open it again); the component then delivers what it held.
//
// It also tells which start reports count: an earlier opening's may still be queued, before the
// mark this opening posted, and is not this one's. And it keeps the mark ServeQueueUpToNow waits
// for.
//
// Thread rules: the user-interface thread's only; the component's members are its one user.
#pragma once

#include <platform/winapi.h>

#include <cstddef>

class StartupHold {
 public:
  // A start-up wait begins.
  void BeginWait() { ++waits_; }
  // A start-up wait ends. True when it was the last in progress: the hold is lifted, and what
  // was held is due.
  bool EndWait() {
    if (--waits_ > 0) return false;
    holding_ = false;
    return true;
  }
  // A round of the wait (one serving of the queue) may deliver `slice` notifications.
  void NewRound(std::size_t slice) { roundLeft_ = slice; }

  // Notifications wait for the end of the start-up wait.
  bool Holding() const { return holding_; }
  // The round has delivered its slice: what is left goes at a later dispatch.
  bool RoundSpent() const { return waits_ > 0 && roundLeft_ == 0; }
  // For the oldest notification not yet delivered: true when it goes now (counted against the
  // round); false when it is a hang-up request inside a wait, which begins the hold.
  bool MayDeliver(bool hangupRequest) {
    if (waits_ == 0) return true;
    if (hangupRequest) {
      holding_ = true;
      return false;
    }
    --roundLeft_;
    return true;
  }

  // A new opening's start reports: none yet, and those dispatched before `openingMark` are an
  // earlier opening's (0: every one counts, as when no mark could be posted).
  void AwaitReports(WPARAM openingMark) {
    readStarted_ = false;
    writeStarted_ = false;
    openingMark_ = openingMark;
  }
  // A start report: 0 is the read thread's, any other value the write thread's.
  void ReportCame(WPARAM thread) {
    if (openingMark_ != 0) return;  // an earlier opening's
    (thread == 0 ? readStarted_ : writeStarted_) = true;
    if (readStarted_ && writeStarted_ && waits_ > 0) holding_ = true;
  }
  bool ReadStarted() const { return readStarted_; }
  bool WriteStarted() const { return writeStarted_; }

  // ServeQueueUpToNow waits until `mark` has been dispatched.
  void ServeUpTo(WPARAM mark) { servedMark_ = mark; }
  bool Served(WPARAM mark) const { return servedMark_ != mark; }
  // A mark the component posted has been dispatched.
  void MarkCame(WPARAM mark) {
    if (mark == openingMark_) openingMark_ = 0;
    if (mark == servedMark_) servedMark_ = 0;
  }

 private:
  int waits_ = 0;              // start-up waits in progress
  bool holding_ = false;       // everything waits for the end of the start-up wait
  std::size_t roundLeft_ = 0;  // what this round of the wait may still deliver
  bool readStarted_ = false;
  bool writeStarted_ = false;
  WPARAM openingMark_ = 0;  // reports count once it has come (0: none awaited)
  WPARAM servedMark_ = 0;   // the mark ServeQueueUpToNow waits for (0: none)
};
