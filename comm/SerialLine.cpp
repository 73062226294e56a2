// TSerialLine itself: construction, properties, SendData and the notification window that
// turns the threads' posts into events on the user-interface thread. Opening and closing the
// port are in OpenClose.cpp.
#include "comm/SerialLine.h"

#include <cstring>
#include <string>

#include "comm/DeliveryCredit.h"
#include "comm/LocalBlock.h"
#include "comm/Log.h"
#include "comm/ReadThread.h"
#include "comm/WriteBacklog.h"
#include "comm/WriteThread.h"

TSerialLine::TSerialLine(TComponent* AOwner) : TComponent(AOwner) {
  FCommPort = "COM2";
  FBaudRate = 9600;
  FParity = pNone;
  FByteSize = 8;
  FStopBits = sb1_0;
  FCommsLogFileName.clear();
  serial_log::SetLogFileName("");  // logging stops for every component of the unit
  FCommFile = nullptr;
  if (!Designing()) {
    FNotifyWnd = AllocateHWnd([this](TMessage& Msg) { NotifyWndProc(Msg); });
    if (FNotifyWnd == nullptr) throw ECommsError("Unable to create the notification window");
  }
}

TSerialLine::~TSerialLine() {
  CheckOwnerThread();
  // Threads left running would post to a window that is gone and use a port nobody closes.
  if (FCommFile != nullptr) {
    try {
      ClosePort();
    } catch (...) {
      // A destructor reports nothing; the port is closed all the same.
    }
  }
  if (FNotifyWnd != nullptr) {
    // Blocks the threads posted before they ended would be dropped with the window: free them.
    MSG msg;
    while (PeekMessageA(&msg, FNotifyWnd, 0, 0, PM_REMOVE)) {
      if (msg.message == MSG_COMM_DATA) LocalBlock::Adopt(msg.lParam);
    }
    DeallocateHWnd(FNotifyWnd);
  }
  for (HeldNotification& note : FHeld) {
    if (note.Msg == MSG_COMM_DATA) LocalBlock::Adopt(note.LParam);
  }
}

void TSerialLine::SetCommsLogFileName(const std::string& value) {
  CheckOwnerThread();
  serial_log::SetLogFileName(value);
  FCommsLogFileName = value;
}

bool TSerialLine::SendData(const void* Data, std::uint16_t Count) {
  CheckOwnerThread();
  if (FWriteThread == nullptr) {
    WriteLogLine("Write thread not created");
    return false;
  }
  if (Data == nullptr && Count != 0) {  // nothing to copy the count's bytes from
    WriteLogLine("SendData called with no data for a count of " + std::to_string(Count));
    return false;
  }
  if (FBacklog && !FBacklog->TryReserve(Count)) {
    // Logged when refusals begin, not for each one: a caller that keeps trying would flood
    // the log while the line is held.
    const bool first = !FSendBacklogFull;
    FSendBacklogFull = true;
    if (first) {
      WriteLogLine("SendData refused: write queue full (" + std::to_string(FBacklog->Blocks()) +
                   " blocks, " + std::to_string(FBacklog->Bytes()) + " bytes waiting)");
    }
    return false;
  }
  FSendBacklogFull = false;
  // Room reserved above and not handed over is given back on every road out.
  auto unreserve = [this, Count] {
    if (FBacklog) FBacklog->Release(Count);
  };
  LocalBlock block = LocalBlock::Allocate(SIZE_T{Count} + 1);
  if (!block) {
    unreserve();
    LogSystemError(GetLastError(), "LocalAlloc: ");
    return false;
  }
  if (Count != 0) std::memcpy(block.Bytes(), Data, Count);
  block.Bytes()[Count] = 0;  // as every data block ends
  if (PostThreadMessageA(FWriteThread->ThreadID(), MSG_WRITE_DATA, Count, block.AsParam())) {
    block.Release();  // the write thread's now
    return true;
  }
  block = LocalBlock();  // not posted: still ours
  unreserve();
  WriteLogLine("Failed to Post to Write thread. ");
  return false;
}

void TSerialLine::NotifyWndProc(TMessage& Msg) {
  CheckOwnerThread();
  switch (Msg.Msg) {
    case MSG_COMM_DATA:
    case MSG_COMM_HANGUP:
      // Through FHeld, so a notification never overtakes one held back before it. One is
      // delivered for the one that came: a backlog drains through MSG_COMM_HELD_DUE, so a
      // batch of arrivals costs what it would without one.
      FHeld.push_back(HeldNotification{Msg.Msg, Msg.WParam, Msg.LParam, FCredit});
      DeliverHeld(1);
      break;
    case MSG_COMM_HELD_DUE:
      FHeldDuePosted = false;
      DeliverHeld(kHeldPerDispatch);
      break;
    case MSG_COMM_MARK:
      if (Msg.WParam == FOpeningMark) FOpeningMark = 0;
      if (Msg.WParam == FServedMark) FServedMark = 0;
      break;
    case MSG_THREAD_STARTED:
      if (FOpeningMark != 0) break;  // an earlier opening's
      if (Msg.WParam == 0) {
        FReadStarted = true;
      } else {
        FWriteStarted = true;
      }
      // The wait has nothing left to wait for: what comes now is the open line's, delivered
      // once OpenPort has returned, however much the far end sends meanwhile.
      if (FReadStarted && FWriteStarted && FStartupWaits > 0) FHoldingForStartup = true;
      break;
    default:
      break;
  }
  Msg.Result = 0;
}

void TSerialLine::DeliverHeld(std::size_t limit) {
  for (std::size_t delivered = 0; !FHoldingForStartup && !FHeld.empty(); ++delivered) {
    // A round of the start-up wait delivers a slice too, so its toolkit's turn comes soon.
    if (delivered == limit || (FStartupWaits > 0 && FStartupRoundLeft == 0)) {
      PostHeldDue();
      break;
    }
    if (FHeld.front().Msg == MSG_COMM_HANGUP && FStartupWaits > 0) {
      // Its thread may have reported its start already: the opening goes on, and the request
      // is delivered once the wait is over.
      FHoldingForStartup = true;
      break;
    }
    HeldNotification note = std::move(FHeld.front());
    FHeld.pop_front();
    if (FStartupWaits > 0) --FStartupRoundLeft;
    try {
      DeliverNotification(note);
    } catch (...) {
      // The handler's exception goes to the caller; what is still held goes on later.
      if (!FHeld.empty()) PostHeldDue();
      throw;
    }
  }
}

void TSerialLine::DeliverNotification(HeldNotification& note) {
  if (note.Msg == MSG_COMM_HANGUP) {
    // A request an earlier opening's thread made is about a port closed since: acted on, it
    // would close the line opened after it.
    const bool earlierOpening = note.LParam != 0 && note.LParam != FOpeningNumber;
    if (!(earlierOpening && IsOpen())) DoRequestHangup();
    return;
  }
  // Freed however the handler leaves, a throw included, and only then repaid; the credit is
  // this block's own reference, valid whatever the handler does to the port.
  struct RepayOnExit {
    std::shared_ptr<DeliveryCredit> credit;
    ~RepayOnExit() {
      if (credit) credit->Repay();
    }
  } repay{std::move(note.Credit)};
  const LocalBlock block = LocalBlock::Adopt(note.LParam);
  DoReceiveData(block.Get(), static_cast<std::uint16_t>(note.WParam & 0xFFFF));
}

void TSerialLine::PostHeldDue() {
  if (FHeldDuePosted || FNotifyWnd == nullptr) return;
  // Should the post fail, the next notification delivers them (or the destructor frees them).
  FHeldDuePosted = PostMessageA(FNotifyWnd, MSG_COMM_HELD_DUE, 0, 0) != FALSE;
}

WPARAM TSerialLine::PostMark() {
  if (FNotifyWnd == nullptr) return 0;
  WPARAM mark = ++FLastMark;
  if (mark == 0) mark = ++FLastMark;  // 0 means "none"
  return PostMessageA(FNotifyWnd, MSG_COMM_MARK, mark, 0) ? mark : 0;
}

void TSerialLine::DoReceiveData(void* Buffer, std::uint16_t BufferLength) {
  if (FOnReceiveData) FOnReceiveData(Buffer, BufferLength);
}

void TSerialLine::DoRequestHangup() {
  if (FOnRequestHangup) FOnRequestHangup(this);
}
