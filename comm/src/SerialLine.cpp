// TSerialLine itself: construction, properties, SendData and the notification window that
// turns the threads' posts into events on the user-interface thread. Opening and closing the
// port are in OpenClose.cpp.
#include <comm/Log.h>
#include <comm/SerialLine.h>

#include <cstring>
#include <string>

#include "CommMessages.h"
#include "DeliveryCredit.h"
#include "LocalBlock.h"
#include "Opening.h"
#include "ReadThread.h"
#include "ReceivedBlock.h"
#include "StartupHold.h"
#include "WriteBacklog.h"
#include "WriteThread.h"

namespace {

// The notifications whose lParam is a block the window frees once it is delivered.
bool CarriesBlock(UINT message) {
  return message == MSG_COMM_DATA || message == MSG_COMM_LINE_ERROR;
}

}  // namespace

TSerialLine::TSerialLine(TComponent* AOwner)
    : TComponent(AOwner), FHold(std::make_unique<StartupHold>()) {
  FCommPort = "COM2";
  FBaudRate = 9600;
  FParity = pNone;
  FByteSize = 8;
  FStopBits = sb1_0;
  FCommsLogFileName.clear();
  serial_log::SetLogFileName("");  // logging stops for every component of the unit
  if (!Designing()) {
    FNotifyWnd = AllocateHWnd([this](TMessage& Msg) { NotifyWndProc(Msg); });
    if (FNotifyWnd == nullptr) throw ECommsError("Unable to create the notification window");
  }
}

TSerialLine::~TSerialLine() {
  CheckOwnerThread();
  // Threads left running would post to a window that is gone and use a port nobody closes.
  if (IsOpen()) {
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
      if (CarriesBlock(msg.message)) LocalBlock::Adopt(msg.lParam);
    }
    DeallocateHWnd(FNotifyWnd);
  }
  for (HeldNotification& note : FHeld) {
    if (CarriesBlock(note.Msg)) LocalBlock::Adopt(note.LParam);
  }
}

void TSerialLine::SetCommsLogFileName(const std::string& value) {
  CheckOwnerThread();
  serial_log::SetLogFileName(value);
  FCommsLogFileName = value;
}

void TSerialLine::SetOnModemLines(TModemLinesEvent handler) {
  CheckOwnerThread();
  FOnModemLines = std::move(handler);
  if (IsOpen()) FOpening->modemWatch.Change(FOpening->commFile, static_cast<bool>(FOnModemLines));
}

bool TSerialLine::IsOpen() const {
  return FOpening != nullptr && FOpening->commFile != nullptr;
}

bool TSerialLine::ReadStarted() const {
  return FHold->ReadStarted();
}

bool TSerialLine::WriteStarted() const {
  return FHold->WriteStarted();
}

TReadThread* TSerialLine::ReadThread() const {
  return FOpening != nullptr ? FOpening->readThread.get() : nullptr;
}

TWriteThread* TSerialLine::WriteThread() const {
  return FOpening != nullptr ? FOpening->writeThread.get() : nullptr;
}

bool TSerialLine::OnReadThread() {
  return dynamic_cast<TReadThread*>(TThread::Current()) != nullptr;
}

bool TSerialLine::OnWriteThread() {
  return dynamic_cast<TWriteThread*>(TThread::Current()) != nullptr;
}

bool TSerialLine::ThreadOfThisOpeningEnded(DWORD waitMs) {
  CheckOwnerThread();
  TReadThread* reader = ReadThread();
  TWriteThread* writer = WriteThread();
  if (!IsOpen() || reader == nullptr || writer == nullptr) return true;
  const HANDLE threads[2] = {reader->Handle(), writer->Handle()};
  return WaitForMultipleObjects(2, threads, FALSE, waitMs) != WAIT_TIMEOUT;
}

bool TSerialLine::SendData(const void* Data, std::uint16_t Count) {
  CheckOwnerThread();
  TWriteThread* writer = WriteThread();
  if (writer == nullptr) {
    WriteLogLine("Write thread not created");
    return false;
  }
  if (Data == nullptr && Count != 0) {  // nothing to copy the count's bytes from
    WriteLogLine("SendData called with no data for a count of " + std::to_string(Count));
    return false;
  }
  WriteBacklog& backlog = FOpening->backlog;
  if (!backlog.TryReserve(Count)) {
    // Logged when refusals begin, not for each one: a caller that keeps trying would flood
    // the log while the line is held.
    const bool first = !FSendBacklogFull;
    FSendBacklogFull = true;
    if (first) {
      WriteLogLine("SendData refused: write queue full (" + std::to_string(backlog.Blocks()) +
                   " blocks, " + std::to_string(backlog.Bytes()) + " bytes waiting)");
    }
    return false;
  }
  FSendBacklogFull = false;
  // Room reserved above and not handed over is given back on every road out.
  auto unreserve = [&backlog, Count] { backlog.Release(Count); };
  LocalBlock block = LocalBlock::Allocate(SIZE_T{Count} + 1);
  if (!block) {
    unreserve();
    LogSystemError(GetLastError(), "LocalAlloc: ");
    return false;
  }
  if (Count != 0) std::memcpy(block.Bytes(), Data, Count);
  block.Bytes()[Count] = 0;  // as every data block ends
  if (PostThreadMessageA(writer->ThreadID(), MSG_WRITE_DATA, Count, block.AsParam())) {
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
    case MSG_COMM_LINE_ERROR:
    case MSG_COMM_MODEM_LINES:
    case MSG_COMM_HANGUP:
      // Through FHeld, so a notification never overtakes one held back before it. One is
      // delivered for the one that came: a backlog drains through MSG_COMM_HELD_DUE, so a
      // batch of arrivals costs what it would without one. Only data blocks spent credit.
      FHeld.push_back(HeldNotification{
          Msg.Msg, Msg.WParam, Msg.LParam,
          FOpening != nullptr && Msg.Msg == MSG_COMM_DATA ? FOpening->credit : nullptr});
      DeliverHeld(1);
      break;
    case MSG_COMM_HELD_DUE:
      FHeldDuePosted = false;
      DeliverHeld(kHeldPerDispatch);
      break;
    case MSG_COMM_MARK:
      FHold->MarkCame(Msg.WParam);
      break;
    case MSG_THREAD_STARTED:
      // With both, what comes now is the open line's: the hold keeps it for after OpenPort.
      FHold->ReportCame(Msg.WParam);
      break;
    default:
      break;
  }
  Msg.Result = 0;
}

void TSerialLine::DeliverHeld(std::size_t limit) {
  for (std::size_t delivered = 0; !FHold->Holding() && !FHeld.empty(); ++delivered) {
    // A round of the start-up wait delivers a slice too, so its toolkit's turn comes soon.
    if (delivered == limit || FHold->RoundSpent()) {
      PostHeldDue();
      break;
    }
    // A hang-up request inside the start-up wait: its thread may have reported its start
    // already, so the opening goes on, and the request is delivered once the wait is over.
    if (!FHold->MayDeliver(FHeld.front().Msg == MSG_COMM_HANGUP)) break;
    HeldNotification note = std::move(FHeld.front());
    FHeld.pop_front();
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
  if (note.Msg == MSG_COMM_MODEM_LINES) {
    DoModemLines(static_cast<DWORD>(note.WParam));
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
  if (note.Msg == MSG_COMM_LINE_ERROR) {
    DoLineError(static_cast<DWORD>(note.WParam), block.Chars());
    return;
  }
  const auto count = static_cast<std::uint16_t>(note.WParam & 0xFFFF);
  FReceivedFirstByteAt = received_block::FirstByteAt(block.Bytes(), LocalSize(block.Get()), count);
  DoReceiveData(block.Get(), count);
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

void TSerialLine::DoLineError(DWORD errors, char* text) {
  if (FOnLineError) {
    FOnLineError(errors, std::string(text));
    return;
  }
  FReceivedFirstByteAt = std::chrono::steady_clock::now();
  DoReceiveData(text, static_cast<std::uint16_t>(std::strlen(text)));
}

void TSerialLine::DoModemLines(DWORD modemStatus) {
  if (FOnModemLines) FOnModemLines(modemStatus);
}

void TSerialLine::DoRequestHangup() {
  if (FOnRequestHangup) FOnRequestHangup(this);
}
