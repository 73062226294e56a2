// The one way the component and its read thread ask the port for its receive count and its
// line errors, for one opening.
//
// ClearCommError both reads the count and clears the error word, and the read thread reports
// line errors from that word; the user-interface thread asking for the count must not take
// errors from under it. So every such call goes through here, one at a time, and errors that
// the user-interface thread's calls collect are kept for the read thread's next report. The
// gate also knows where the read thread's bytes are between the port and the window: a read
// that has ended and is not collected yet, and a burst collected and not posted yet.
//
// It is also where the receiving ends before a closing (EndReads): the read pending then is
// cut short, and no read starts after it; the two meet under lock_, so no read slips between.
//
// Thread rules: BytesNotPosted and EndReads on the user-interface thread; PurgeCounting and
// ReadsEnded on either (the closing's purge and the read thread's own); the rest on the read
// thread. Everything is guarded by
// lock_; the platform's calls made under it never wait for either thread. BytesNotPosted checks it
// runs on the thread that made the gate, the read thread's members that they run on one other
// thread (platform/checks.h).
#pragma once

#include <platform/checks.h>
#include <platform/winapi.h>

#include <atomic>
#include <cstdint>
#include <mutex>

class PortStatusGate {
 public:
  // Bytes received and not yet posted as a burst: the port's count (its queue, the device's
  // and what a pending read has taken), a read that has ended uncollected, a burst collected
  // and not posted. False when the port cannot be asked.
  bool BytesNotPosted(HANDLE port, DWORD* count) {
    COMUNICACAO_CHECK(owner_.IsCurrent(),
                      "PortStatusGate: BytesNotPosted runs on the thread that made it");
    std::lock_guard<std::mutex> lock(lock_);
    Sample sample{};
    if (!SampleLocked(port, &sample)) return false;
    *count = sample.inQueue + collected_ + sample.endedRead;
    return true;
  }

  // Purges the port (`flags`) and counts what that discards of the received bytes, a pending
  // read's included (remembered, so its end cannot count them a second time). One step, as the
  // closing and the read thread's own shutdown both purge, at nearly the same moment: each byte
  // is gone before the other can count it again.
  void PurgeCounting(HANDLE port, DWORD flags) {
    std::lock_guard<std::mutex> lock(lock_);
    Sample sample{};
    if (SampleLocked(port, &sample)) {
      const bool readCounted = pendingRead_ != nullptr && pendingRead_ == countedRead_;
      discarded_ += sample.inQueue + (readCounted ? 0 : sample.endedRead);
      if (sample.endedRead != 0 || sample.readPending) countedRead_ = pendingRead_;
    }
    PurgeComm(port, flags);
  }
  // A read that had ended by itself and was never collected: the shutdown drops its bytes.
  void CountDiscardedRead(const OVERLAPPED* record, DWORD count) {
    std::lock_guard<std::mutex> lock(lock_);
    if (record != countedRead_) discarded_ += count;
  }
  std::uint64_t Discarded() {
    std::lock_guard<std::mutex> lock(lock_);
    return discarded_;
  }

  // Ends the receiving: a read pending now ends at once with the bytes it has taken (an
  // aborted read keeps them), and StartRead refuses from now on. False when a pending read
  // could not be ended (the port refused the purge): it ends by its own rules then.
  bool EndReads(HANDLE port) {
    COMUNICACAO_CHECK(owner_.IsCurrent(),
                      "PortStatusGate: EndReads runs on the thread that made it");
    std::lock_guard<std::mutex> lock(lock_);
    readsEnded_.store(true, std::memory_order_release);
    return pendingRead_ == nullptr || PurgeComm(port, PURGE_RXABORT) != FALSE;
  }
  // A load, not a lock: the read thread asks at every read's end.
  bool ReadsEnded() const { return readsEnded_.load(std::memory_order_acquire); }

  // Read thread: ReadFile, made known to BytesNotPosted at once, whether it ends now (its
  // bytes are collected) or runs on (its record is looked at until it is collected). After
  // EndReads: FALSE, ERROR_OPERATION_ABORTED.
  BOOL StartRead(HANDLE port, void* buffer, DWORD toRead, DWORD* count, OVERLAPPED* record) {
    CheckReadThread();
    std::lock_guard<std::mutex> lock(lock_);
    if (readsEnded_.load(std::memory_order_relaxed)) {  // set under lock_
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    BOOL done = ReadFile(port, buffer, toRead, count, record);
    if (done) {
      collected_ = *count;
    } else if (GetLastError() == ERROR_IO_PENDING) {
      pendingRead_ = record;
    }
    return done;
  }
  // Read thread: GetOverlappedResult of the pending read, without waiting.
  BOOL CollectRead(HANDLE port, OVERLAPPED* record, DWORD* count) {
    CheckReadThread();
    std::lock_guard<std::mutex> lock(lock_);
    BOOL done = GetOverlappedResult(port, record, count, FALSE);
    if (done) collected_ = *count;
    if (done || GetLastError() != ERROR_IO_INCOMPLETE) pendingRead_ = nullptr;
    return done;
  }
  // Read thread, after EndReads: the last read, ended by itself or cut short by EndReads
  // (`cut`); its bytes are collected either way. False when it failed otherwise.
  BOOL CollectLastRead(HANDLE port, OVERLAPPED* record, DWORD* count, bool* cut) {
    CheckReadThread();
    std::lock_guard<std::mutex> lock(lock_);
    *count = 0;
    const BOOL done = GetOverlappedResult(port, record, count, FALSE);
    const DWORD error = GetLastError();
    *cut = !done && error == ERROR_OPERATION_ABORTED;
    pendingRead_ = nullptr;
    if (!done && !*cut) return FALSE;
    collected_ = *count;
    return TRUE;
  }
  // Read thread: posts the collected burst (`post` makes the post) and forgets it in one step,
  // so the user-interface thread, which may handle the message at once, never finds the burst
  // both queued and still collected.
  template <typename Post>
  bool PostCollected(Post&& post) {
    CheckReadThread();
    std::lock_guard<std::mutex> lock(lock_);
    const bool posted = post();
    collected_ = 0;
    return posted;
  }
  // Read thread: the collected burst has been posted (or given up).
  void Posted() {
    CheckReadThread();
    std::lock_guard<std::mutex> lock(lock_);
    collected_ = 0;
  }
  // Read thread: its read record is about to go; nothing may look at it any more.
  void ReadRecordGone() {
    CheckReadThread();
    std::lock_guard<std::mutex> lock(lock_);
    pendingRead_ = nullptr;
    countedRead_ = nullptr;
  }

  // Read thread: the port's error word, with what other calls have collected since.
  BOOL TakeErrors(HANDLE port, DWORD* errors) {
    CheckReadThread();
    std::lock_guard<std::mutex> lock(lock_);
    DWORD word = 0;
    if (!ClearCommError(port, &word, nullptr)) return FALSE;
    *errors = word | kept_;
    kept_ = 0;
    return TRUE;
  }
  // Read thread, with its comm-event wait just set up: errors kept since its last report that
  // no ended wait will bring (a wait that has ended brings them through TakeErrors).
  DWORD TakeKeptErrors(HANDLE commEvent) {
    CheckReadThread();
    std::lock_guard<std::mutex> lock(lock_);
    if (kept_ == 0 || WaitForSingleObject(commEvent, 0) == WAIT_OBJECT_0) return 0;
    DWORD errors = kept_;
    kept_ = 0;
    return errors;
  }

 private:
  struct Sample {
    DWORD inQueue;     // the port's count: its queue, the device's, a pending read's bytes
    DWORD endedRead;   // a read that had ended, uncollected, before the count was taken
    bool readPending;  // the pending read was still running when the count was taken
  };
  // The port's count and the pending read's state as of one instant. A read can end between
  // asking the one and the other, its bytes then in both or neither: asked again until the
  // read's state is the same before and after the count (it ends once, so twice at most).
  bool SampleLocked(HANDLE port, Sample* sample) {
    for (;;) {
      DWORD ended = 0;
      const bool endedBefore = ReadHasEnded(port, &ended);
      COMSTAT status{};
      if (!ClearWithKeep(port, &status)) return false;
      DWORD endedAfterCount = 0;
      const bool endedAfter = ReadHasEnded(port, &endedAfterCount);
      if (endedBefore != endedAfter) continue;
      sample->inQueue = status.cbInQue;
      sample->endedRead = endedBefore ? ended : 0;
      sample->readPending = pendingRead_ != nullptr && !endedBefore;
      return true;
    }
  }
  bool ReadHasEnded(HANDLE port, DWORD* count) {
    return pendingRead_ != nullptr && GetOverlappedResult(port, pendingRead_, count, FALSE);
  }
  void CheckReadThread() {
    COMUNICACAO_CHECK(!owner_.IsCurrent() && reader_.IsCurrent(),
                      "PortStatusGate: the read thread's members run on its one read thread");
  }

  BOOL ClearWithKeep(HANDLE port, COMSTAT* status) {
    DWORD errors = 0;
    if (!ClearCommError(port, &errors, status)) return FALSE;
    kept_ |= errors;
    return TRUE;
  }

  platform::checks::OwnerThread owner_;
  platform::checks::FirstCaller reader_;
  std::mutex lock_;
  DWORD kept_ = 0;                           // line errors collected for the read thread
  OVERLAPPED* pendingRead_ = nullptr;        // the read thread's pending read, until collected
  const OVERLAPPED* countedRead_ = nullptr;  // a read whose bytes CountDiscarded has counted
  DWORD collected_ = 0;                      // collected and not yet posted
  std::atomic<bool> readsEnded_{false};      // EndReads: no read starts any more
  std::uint64_t discarded_ = 0;              // received, never delivered, dropped by a purge
};
