// TReadThread: the receive side of an open port.
//
// It sleeps in one wait on the close event, an outstanding comm-event wait (line errors) and an
// outstanding read. Every received burst goes to the notification window as MSG_COMM_DATA in
// a new data block; every line error as MSG_COMM_LINE_ERROR, its error word and its
// "Comm Event: " text in a text block. A failed step posts MSG_COMM_HANGUP and ends the
// thread; the close event seen in the main wait ends it quietly. The start report
// (MSG_THREAD_STARTED) follows the comm-event wait and the first reads: a read that fails among
// those is a hang-up of a line that had started (the report, then the request); a step before them
// that fails ends the thread without a report.
//
// Each read lands in the data block that carries it to the window: the thread always holds
// the block of its next read, so no byte is copied between the port and OnReceiveData.
//
// Thread rules: its start values, its opening's delivery credit and port status gate are given
// to the constructor, while the thread is suspended, and never changed (the credit and the gate
// guard themselves, and outlive the thread: its opening holds them). MarkClosing is the
// owner's, from any thread; everything else is the thread's own.
#pragma once

#include <comm/SerialLine.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <atomic>

#include "DeliveryCredit.h"
#include "LocalBlock.h"
#include "PortStatusGate.h"
#include "ReceivedBlock.h"
#include "StartFailure.h"
#include "ThreadStart.h"

class TReadThread : public TThread {
 public:
  static constexpr DWORD kReadBufferSize = TSerialLine::kMaxReceivedBlock;
  // A data block: a whole read, the zero after its bytes and when the first came
  // (ReceivedBlock.h).
  static constexpr SIZE_T kDataBlockSize = received_block::kSize;
  // Reads that complete at once before the start report: what waited in a device's input
  // buffer (64 KiB) is delivered ahead of it, a far end that floods from the first moment
  // cannot hold the report (and with it the opening) back.
  static constexpr int kReadsBeforeStartReport = 32;

  // Every read and every line error go through `status`; each posted data block spends
  // `credit`, and the thread stops reading while it has none.
  TReadThread(const ThreadStart& start, DeliveryCredit& credit, PortStatusGate& status)
      : TThread(true), FStart(start), FCredit(credit), FStatus(status) {}
  // Run uses this object's members: they must outlive it. The owner always resumes the thread
  // right after creating it, so this never waits for a body that was never started.
  ~TReadThread() override { WaitFor(); }

  // The owner calls it just before it sets the close event: the thread's test for closing
  // before each read is then a load, not a wait. The event still ends the thread's waits.
  void MarkClosing() { FClosing.store(true, std::memory_order_release); }

  // Why the thread ended without its start report (see StartFailure).
  const StartFailure& FailedStart() const { return FFailedStart; }

 protected:
  void Run() override;

 private:
  bool SetupCommEvent(OVERLAPPED& commRecord, DWORD& mask);
  bool HandleCommEvent(OVERLAPPED* commRecord, DWORD& mask, bool collect);
  // `block` holds the next read's bytes; each delivery hands it on and leaves a new one.
  // True once a read is pending, or `maxReads` have completed at once (no read pending then);
  // false on a failure, for the caller to report.
  bool SetupReadEvent(OVERLAPPED& readRecord, LocalBlock& block, DWORD& count, int maxReads = -1);
  // The first reads, the start report, then reading on: false when the thread must end.
  bool StartReading(OVERLAPPED& readRecord, LocalBlock& block, DWORD& count);
  // Logs a step that failed before the start report, keeps why, asks for a hang-up.
  void FailBeforeStart(const char* step, DWORD error, const char* logPrefix);
  bool HandleReadEvent(OVERLAPPED& readRecord, LocalBlock& block, DWORD& count);
  // `readRecord` is the read that filled `block`: the port says when its first byte came.
  bool DeliverData(LocalBlock& block, DWORD count, const OVERLAPPED& readRecord);
  // Posts the block to the window, which owns it then; false (the block still ours) if not.
  bool PostData(LocalBlock& block, DWORD count);
  // Fills the text block with the "Comm Event: " text of `errors` and posts it, the word
  // beside it, as a line error; false (the block still ours) if not posted.
  bool PostLineError(LocalBlock& block, DWORD errors);
  void PostHangup();
  // Reports line errors that another call collected while no comm-event wait was set up.
  void ReportKeptErrors(HANDLE commEvent);
  bool PostErrorText(DWORD errors);
  bool Closing() const { return FClosing.load(std::memory_order_acquire); }
  // Ends what is still outstanding and waits for each to report its end, so nothing can write
  // into Run's records, words or buffer after it returns.
  void EndOutstanding(OVERLAPPED& readRecord, OVERLAPPED& commRecord);

  const ThreadStart FStart;
  DeliveryCredit& FCredit;
  PortStatusGate& FStatus;
  // Whether an operation started by this thread has not yet been collected.
  bool FReadOutstanding = false;
  bool FCommEventOutstanding = false;
  std::atomic<bool> FClosing{false};
  StartFailure FFailedStart;
};
