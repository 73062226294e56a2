// TReadThread: the receive side of an open port.
//
// It sleeps in one wait on the close event, an outstanding comm-event wait (line errors, and
// modem-line changes where asked) and an
// outstanding read. Every received burst goes to the notification window as MSG_COMM_DATA in
// a new data block; every line error as MSG_COMM_LINE_ERROR, its error word and its
// "Comm Event: " text in a text block; while the modem watch says so (ModemWatch.h), every
// modem-line change as MSG_COMM_MODEM_LINES with the lines' state, never as a line error. A failed
// step posts MSG_COMM_HANGUP and ends the thread; the close event seen in the main wait ends it
// quietly. The start report (MSG_THREAD_STARTED) follows the comm-event wait and the first reads: a
// read that fails among those is a hang-up of a line that had started (the report, then the
// request); a step before them that fails ends the thread without a report.
//
// Each read lands in a block of the thread's own. A burst that fills it (kWholeBlockMinimum
// bytes or more) goes to the window in that very block, no byte copied, and the next read gets
// a new one; a shorter burst is copied into a zero-filled block of its own size (its bytes,
// their zero, and the time its first byte came: ReceivedBlock.h), and the read's block serves
// the next read. Either way the block holds zeros after its bytes, up to that time.
//
// The receiving can be ended before a closing (PortStatusGate::EndReads, from the owner): the
// read in progress is cut short there and then, its bytes are posted as the last burst (see
// CutBurst), and the thread ends without a hang-up request; what the port still holds is left
// to the closing's purge.
//
// Thread rules: its start values, its opening's delivery credit, port status gate and modem
// watch are given to the constructor, while the thread is suspended, and never changed (those
// three guard themselves, and outlive the thread: its opening holds them). MarkClosing is the
// owner's, from any thread; everything else is the thread's own.
#pragma once

#include <comm/SerialLine.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <atomic>

#include "DeliveryCredit.h"
#include "LocalBlock.h"
#include "ModemWatch.h"
#include "PortStatusGate.h"
#include "ReceivedBlock.h"
#include "StartFailure.h"
#include "ThreadStart.h"

class TReadThread : public TThread {
 public:
  static constexpr DWORD kReadBufferSize = TSerialLine::kMaxReceivedBlock;
  // A read's block: a whole read, the zero after its bytes, and when the first came
  // (ReceivedBlock.h).
  static constexpr SIZE_T kDataBlockSize = received_block::kSize;
  // The shortest burst posted in its read's block. Nearly full, a block wastes at most an
  // eighth of itself, so the blocks waiting at the delivery bound hold at most 8/7 of their
  // bytes; the copy a shorter burst costs (under 1792 bytes) is small beside its post. A flood's
  // reads end full and are never copied.
  static constexpr DWORD kWholeBlockMinimum = kReadBufferSize - kReadBufferSize / 8;
  // Reads that complete at once before the start report: what waited in a device's input
  // buffer (64 KiB) is delivered ahead of it, a far end that floods from the first moment
  // cannot hold the report (and with it the opening) back.
  static constexpr int kReadsBeforeStartReport = 32;

  // Every read and every line error go through `status`; each posted data block spends
  // `credit`, and the thread stops reading while it has none.
  // The event mask goes through `watch` (modem-line changes listened for while it says so).
  TReadThread(const ThreadStart& start, DeliveryCredit& credit, PortStatusGate& status,
              ModemWatch& watch)
      : TThread(true), FStart(start), FCredit(credit), FStatus(status), FWatch(watch) {}
  // Run uses this object's members: they must outlive it. The owner always resumes the thread
  // right after creating it, so this never waits for a body that was never started.
  ~TReadThread() override { WaitFor(); }

  // The owner calls it just before it sets the close event: the thread's test for closing
  // before each read is then a load, not a wait. The event still ends the thread's waits.
  void MarkClosing() { FClosing.store(true, std::memory_order_release); }

  // Why the thread ended without its start report (see StartFailure).
  const StartFailure& FailedStart() const { return FFailedStart; }
  // The bytes of the last burst when the end of the receiving cut its read short and it was
  // posted; 0 otherwise. Read it once the thread has ended.
  DWORD CutBurst() const { return FCutBurst; }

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
  // The block that carries `count` bytes of the read's `block` (see kWholeBlockMinimum): the
  // read's own, `block` then holding a new one, or a copy. Empty (last error set) without room.
  static LocalBlock BlockForBurst(LocalBlock& block, DWORD count);
  // Once the receiving has ended: collects the last read, delivers its bytes; then the end.
  void DeliverLastRead(OVERLAPPED& readRecord, LocalBlock& block, DWORD& count);
  // Posts the block to the window, which owns it then; false (the block still ours) if not.
  bool PostData(LocalBlock& block, DWORD count);
  // Fills the text block with the "Comm Event: " text of `errors` and posts it, the word
  // beside it, as a line error; false (the block still ours) if not posted.
  bool PostLineError(LocalBlock& block, DWORD errors);
  void PostHangup();
  // Reads the modem lines and posts their state; false when the device has gone.
  bool PostModemLines();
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
  ModemWatch& FWatch;
  // Whether an operation started by this thread has not yet been collected.
  bool FReadOutstanding = false;
  bool FCommEventOutstanding = false;
  std::atomic<bool> FClosing{false};
  StartFailure FFailedStart;
  DWORD FCutBurst = 0;
};
