// TWriteThread: the transmit side of an open port.
//
// It sleeps on the close event and its message queue. Each MSG_WRITE_DATA carries a data block
// that is written completely with overlapped writes, then freed; blocks go out one after
// another in the order they were posted. The close event, or a failed write or wait, ends the
// thread; most failures first post MSG_COMM_HANGUP.
//
// Thread rules: its start values and its opening's write backlog are given to the constructor,
// while the thread is suspended, and never changed (the backlog guards itself, and outlives the
// thread: its opening holds it). Everything else is the thread's own.
#pragma once

#include <platform/vcl.h>
#include <platform/winapi.h>

#include <cstddef>
#include <cstdint>

#include "LocalBlock.h"
#include "StartFailure.h"
#include "ThreadStart.h"
#include "WriteBacklog.h"

class TWriteThread : public TThread {
 public:
  // Writes in a row that move no byte of a non-empty remainder before the thread gives up.
  static constexpr int kMaxWritesWithoutProgress = 3;

  // Every block taken from the queue is released to `backlog` once the thread is done with it.
  TWriteThread(const ThreadStart& start, WriteBacklog& backlog)
      : TThread(true), FStart(start), FBacklog(backlog) {}
  // Run uses this object's members: they must outlive it. The owner always resumes the thread
  // right after creating it, so this never waits for a body that was never started.
  ~TWriteThread() override { WaitFor(); }

  // Why the thread ended without its start report (see StartFailure).
  const StartFailure& FailedStart() const { return FFailedStart; }

 protected:
  void Run() override;

 private:
  bool WriteBuffer(OVERLAPPED& writeRecord, const BYTE* block, std::int32_t count);
  void PostHangup();
  // Logs a step that failed before the start report, keeps why, asks for a hang-up.
  void FailBeforeStart(const char* step, DWORD error, const char* logPrefix);
  // Frees a MSG_WRITE_DATA block the thread is done with and gives back its room.
  void FinishBlock(LocalBlock block, std::size_t count);
  // Frees the blocks of MSG_WRITE_DATA messages still queued; other messages are dropped.
  void DiscardQueuedBlocks();

  const ThreadStart FStart;
  WriteBacklog& FBacklog;
  // A write started by this thread that has not yet reported its end.
  bool FWriteOutstanding = false;
  // Receives the bytes moved by one write. A member, not a local of WriteBuffer, because a
  // write that WriteBuffer leaves pending still reports into it until the exit sequence has
  // seen it end.
  DWORD FCountWord = 0;
  StartFailure FFailedStart;
};
