// The read thread's body and steps, in the order the thread runs them.
#include "ReadThread.h"

#include <comm/CommEventText.h>
#include <comm/Log.h>
#include <platform/read_arrival.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>

#include "CommMessages.h"

namespace {

constexpr const char* kInvalidHandleText =
    "ERROR_INVALID_HANDLE, Likely that the Service Provider has closed the port.";
constexpr SIZE_T kTextBlockSize = 256;
constexpr DWORD kModemLineEvents = ModemWatch::kModemLineEvents;

// The "Comm Event: " text of `errors` into a text block, cut to fit and ended by a zero.
void FillErrorText(const LocalBlock& textBlock, DWORD errors) {
  char* block = textBlock.Chars();
  std::string text = CommEventText(errors);
  std::size_t length = text.size() < kTextBlockSize - 1 ? text.size() : kTextBlockSize - 1;
  std::memcpy(block, text.data(), length);
  block[length] = '\0';
}

}  // namespace

void TReadThread::Run() {
  COMUNICACAO_CHECK(
      FStart.commFile != nullptr && FStart.closeEvent != nullptr && FStart.notifyWnd != nullptr,
      "TReadThread: its start values are set before it runs");
  OVERLAPPED readRecord;
  OVERLAPPED commRecord;
  std::memset(&readRecord, 0, sizeof readRecord);
  std::memset(&commRecord, 0, sizeof commRecord);
  // The pending read's block: freed only after EndOutstanding, since the read writes into it.
  LocalBlock block;
  DWORD count = 0;
  DWORD mask = 0;

  // Everything up to the shutdown; returning from it is "go to the shutdown".
  auto body = [&] {
    readRecord.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (readRecord.hEvent == nullptr) {
      FailBeforeStart("make its events", GetLastError(), "Unable to CreateEvent: ");
      return;
    }
    commRecord.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (commRecord.hEvent == nullptr) {
      FailBeforeStart("make its events", GetLastError(), "Unable to CreateEvent: ");
      return;
    }
    const HANDLE waitList[3] = {FStart.closeEvent, commRecord.hEvent, readRecord.hEvent};

    if (!FWatch.SetMask(FStart.commFile)) {
      FailBeforeStart("set the port's event mask", GetLastError(), "Unable to SetCommMask: ");
      return;
    }
    if (!SetupCommEvent(commRecord, mask)) {
      FailBeforeStart("wait for the port's line errors", GetLastError(),
                      "Unable to SetupCommEvent1: ");
      return;
    }
    ReportKeptErrors(commRecord.hEvent);
    if (!StartReading(readRecord, block, count)) return;

    for (;;) {
      DWORD result = WaitForMultipleObjects(3, waitList, FALSE, INFINITE);
      if (result == WAIT_FAILED) {
        LogSystemErrorQuietly(GetLastError(), "Read WAIT_FAILED: ");
        PostHangup();
        return;
      }
      if (result == WAIT_OBJECT_0) {
        OutputDebugStringA("Time to Exit");
        return;
      }
      if (result == WAIT_OBJECT_0 + 1) {
        FCommEventOutstanding = false;
        if (!HandleCommEvent(&commRecord, mask, true)) {
          PostHangup();
          LogSystemErrorQuietly(GetLastError(), "Unable HandleCommEvent: ");
          return;
        }
        if (!SetupCommEvent(commRecord, mask)) {
          PostHangup();
          LogSystemErrorQuietly(GetLastError(), "Unable to SetupCommEvent2: ");
          return;
        }
        ReportKeptErrors(commRecord.hEvent);
        continue;
      }
      if (result == WAIT_OBJECT_0 + 2) {
        FReadOutstanding = false;
        if (FStatus.ReadsEnded()) {
          OutputDebugStringA("Time to Exit");  // as for the close event: an end asked for
          DeliverLastRead(readRecord, block, count);
          return;
        }
        if (!HandleReadEvent(readRecord, block, count)) {
          PostHangup();
          LogSystemErrorQuietly(GetLastError(), "Unable to HandleReadEvent: ");
          return;
        }
        if (!SetupReadEvent(readRecord, block, count)) {
          PostHangup();
          return;
        }
        continue;
      }
      WriteLogLineQuietly("Unexpected Wait return value " + std::to_string(result));
      PostHangup();
      return;
    }
  };
  body();

  WriteLogLineQuietly("Read thread shutting down");
  FStatus.PurgeCounting(FStart.commFile, PURGE_RXABORT | PURGE_RXCLEAR);
  EndOutstanding(readRecord, commRecord);
  if (readRecord.hEvent != nullptr) CloseHandle(readRecord.hEvent);
  if (commRecord.hEvent != nullptr) CloseHandle(commRecord.hEvent);
}

bool TReadThread::StartReading(OVERLAPPED& readRecord, LocalBlock& block, DWORD& count) {
  const bool reading = SetupReadEvent(readRecord, block, count, kReadsBeforeStartReport);
  const DWORD readError = GetLastError();
  if (!reading && Closing()) {  // an opening given up: nobody waits for the report
    LogSystemErrorQuietly(readError, "Unable to SetupReadEvent: ");
    return false;
  }
  // A start report that cannot be posted would leave OpenPort waiting for it for ever; the
  // thread ends instead, and OpenPort's wait sees it end without its report.
  if (!PostMessageA(FStart.notifyWnd, MSG_THREAD_STARTED, 0, 0)) {
    FailBeforeStart("post its start report", GetLastError(), "Unable to post the start report: ");
    return false;
  }
  // Started: the comm-event wait is set up. A first read that failed (the far end gone right
  // after its greeting, say) is the hang-up of a line that has opened.
  if (!reading || (!FReadOutstanding && !SetupReadEvent(readRecord, block, count))) {
    LogSystemErrorQuietly(reading ? GetLastError() : readError, "Unable to SetupReadEvent: ");
    PostHangup();
    return false;
  }
  return true;
}

void TReadThread::FailBeforeStart(const char* step, DWORD error, const char* logPrefix) {
  FFailedStart = StartFailure{step, error};
  LogSystemErrorQuietly(error, logPrefix);
  PostHangup();
}

bool TReadThread::SetupReadEvent(OVERLAPPED& readRecord, LocalBlock& block, DWORD& count,
                                 int maxReads) {
  for (int reads = 0;; ++reads) {
    if (reads == maxReads) return true;
    if (Closing()) return false;
    // While the window is too far behind, the bytes wait in the device (see DeliveryCredit).
    if (!FCredit.WaitForRoom()) return false;
    if (!block) {  // the first read's; each delivery leaves the next one
      block = LocalBlock::Allocate(kDataBlockSize);
      if (!block) {
        LogSystemErrorQuietly(GetLastError(), "LocalAlloc: ");
        return false;
      }
    }
    if (FStatus.StartRead(FStart.commFile, block.Bytes(), kReadBufferSize, &count, &readRecord)) {
      WriteLogLineQuietly("Data waiting for ReadFile: ");
      if (!DeliverData(block, count, readRecord)) {
        FStatus.Posted();  // given up (a posted one went with its post)
        return false;
      }
      continue;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      FReadOutstanding = true;
      WriteLogLineQuietly("Waiting for data from comm connection.");
      return true;
    }
    if (error == ERROR_OPERATION_ABORTED && FStatus.ReadsEnded()) {
      OutputDebugStringA("Time to Exit");
      WriteLogLineQuietly("Receiving ended");
      return false;  // no hang-up: see PostHangup
    }
    if (error == ERROR_INVALID_HANDLE) {
      WriteLogLineQuietly(kInvalidHandleText);
      return false;
    }
    LogSystemErrorQuietly(error, "Unexpected ReadFile error: ");
    return false;  // the caller asks for the hang-up
  }
}

bool TReadThread::HandleReadEvent(OVERLAPPED& readRecord, LocalBlock& block, DWORD& count) {
  if (FStatus.CollectRead(FStart.commFile, &readRecord, &count)) {
    if (DeliverData(block, count, readRecord)) return true;
    FStatus.Posted();  // given up (a posted one went with its post)
    return false;
  }
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_HANDLE) {
    WriteLogLineQuietly(kInvalidHandleText);
    return false;
  }
  LogSystemErrorQuietly(error, "Unexpected GetOverlappedResult Read Error: ");
  PostHangup();
  return false;
}

bool TReadThread::DeliverData(LocalBlock& block, DWORD count, const OVERLAPPED& readRecord) {
  if (count == 0) return false;
  WriteLogLineQuietly("Got something from Comm port!!!");
  // Without a block for the burst, or for the next read, the thread cannot read on: it ends
  // here without posting.
  LocalBlock burst = BlockForBurst(block, count);
  if (!burst) {
    LogSystemErrorQuietly(GetLastError(), "LocalAlloc: ");
    return false;
  }
  // A port that cannot say (not a serial port) leaves the time it was collected.
  std::chrono::steady_clock::time_point first;
  if (!platform::ReadFirstArrival(FStart.commFile, &readRecord, &first)) {
    first = std::chrono::steady_clock::now();
  }
  received_block::SetFirstByteAt(burst.Bytes(), LocalSize(burst.Get()), first);
  auto post = [&] { return PostData(burst, count); };
  if (FStatus.PostCollected(post)) {
    FCredit.Spend();
    return true;
  }
  return false;  // never posted: still ours, freed by its holder
}

LocalBlock TReadThread::BlockForBurst(LocalBlock& block, DWORD count) {
  if (count < kWholeBlockMinimum) {
    LocalBlock copy = LocalBlock::AllocateZeroed(received_block::SizeFor(count));
    if (copy) std::memcpy(copy.Bytes(), block.Bytes(), count);
    return copy;
  }
  LocalBlock next = LocalBlock::Allocate(kDataBlockSize);
  if (!next) return next;
  std::memset(block.Bytes() + count, 0, kDataBlockSize - count);
  return std::exchange(block, std::move(next));
}

void TReadThread::DeliverLastRead(OVERLAPPED& readRecord, LocalBlock& block, DWORD& count) {
  bool cut = false;
  if (!FStatus.CollectLastRead(FStart.commFile, &readRecord, &count, &cut)) {
    LogSystemErrorQuietly(GetLastError(), "Unexpected GetOverlappedResult Read Error: ");
    return;
  }
  WriteLogLineQuietly(cut ? "Receiving ended: the read in progress cut short" : "Receiving ended");
  if (count == 0) {
    FStatus.Posted();
    return;
  }
  if (DeliverData(block, count, readRecord)) {
    if (cut) FCutBurst = count;
  } else {
    FStatus.Posted();  // given up
  }
}

bool TReadThread::SetupCommEvent(OVERLAPPED& commRecord, DWORD& mask) {
  for (;;) {
    if (Closing()) return false;
    if (WaitCommEvent(FStart.commFile, &mask, &commRecord)) {
      WriteLogLineQuietly("Event (Error) waiting before WaitCommEvent.");
      if (!HandleCommEvent(nullptr, mask, false)) return false;
      continue;
    }
    DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) {
      FCommEventOutstanding = true;
      WriteLogLineQuietly("Waiting for a CommEvent (Error) to occur.");
      return true;
    }
    if (error == ERROR_INVALID_HANDLE) {
      WriteLogLineQuietly(kInvalidHandleText);
      return false;
    }
    LogSystemErrorQuietly(error, "Unexpected WaitCommEvent error: ");
    return false;
  }
}

bool TReadThread::HandleCommEvent(OVERLAPPED* commRecord, DWORD& mask, bool collect) {
  auto fail = [](const char* text, DWORD error, const char* prefix) {
    if (text != nullptr) {
      WriteLogLineQuietly(text);
    } else {
      LogSystemErrorQuietly(error, prefix);
    }
    return false;
  };

  if (collect) {
    DWORD unused = 0;
    if (!GetOverlappedResult(FStart.commFile, commRecord, &unused, FALSE)) {
      DWORD error = GetLastError();
      if (error == ERROR_INVALID_HANDLE) return fail(kInvalidHandleText, error, nullptr);
      return fail(nullptr, error, "Unexpected GetOverlappedResult for WaitCommEvent: ");
    }
  }
  // A change of the mask ends the wait, with no event or with those of the mask before it.
  const bool maskChanged = FWatch.ChangedSinceLastAsked();
  const DWORD modemEvents = mask & kModemLineEvents;
  const bool modemExpected = modemEvents != 0 && (FWatch.Watching() || maskChanged);
  if (!(mask & EV_ERR) && !modemExpected && !(mask == 0 && maskChanged)) {
    WriteLogLineQuietly("Unexpected comm event " + std::to_string(mask));
    return false;
  }
  if (modemEvents != 0 && FWatch.Watching() && !PostModemLines()) return false;
  if (!(mask & EV_ERR)) return true;
  // Every road below that does not post the block leaves it to its holder.
  LocalBlock block = LocalBlock::Allocate(kTextBlockSize);
  if (!block) {
    LogSystemErrorQuietly(GetLastError(), "LocalAlloc: ");
    return false;
  }
  DWORD errors = 0;
  if (!FStatus.TakeErrors(FStart.commFile, &errors)) {
    DWORD error = GetLastError();
    if (error == ERROR_INVALID_HANDLE) return fail(kInvalidHandleText, error, nullptr);
    return fail(nullptr, error, "ClearCommError: ");
  }
  PostLineError(block, errors);  // not posted: freed by its holder, and the thread goes on
  return true;
}

bool TReadThread::PostModemLines() {
  DWORD status = 0;
  if (!GetCommModemStatus(FStart.commFile, &status)) {
    const DWORD error = GetLastError();
    if (error == ERROR_INVALID_HANDLE) {
      WriteLogLineQuietly(kInvalidHandleText);
      return false;
    }
    // The change was heard but its state cannot be read: nothing sound to tell, reading goes on.
    LogSystemErrorQuietly(error, "GetCommModemStatus: ");
    return true;
  }
  // Not posted (the window gone): nothing to free, and the thread goes on as for a line error.
  PostMessageA(FStart.notifyWnd, MSG_COMM_MODEM_LINES, status, 0);
  return true;
}

bool TReadThread::PostData(LocalBlock& block, DWORD count) {
  if (!PostMessageA(FStart.notifyWnd, MSG_COMM_DATA, count, block.AsParam())) return false;
  block.Release();  // the window's now
  return true;
}

void TReadThread::PostHangup() {
  // A thread told to close, or to end its receiving, is being ended on purpose (a closing, or
  // an opening abandoned): a request would only reach the handler as a hang-up nobody had.
  if (Closing() || FStatus.ReadsEnded()) return;
  PostMessageA(FStart.notifyWnd, MSG_COMM_HANGUP, 0, FStart.opening);
}

void TReadThread::EndOutstanding(OVERLAPPED& readRecord, OVERLAPPED& commRecord) {
  DWORD unused = 0;
  FWatch.Stop();  // the mask below is the last
  if (FCommEventOutstanding) {
    // A new mask ends the pending event wait (with a mask word of 0). One refusal is tried
    // again; a port that refuses every change leaves the wait to end only with the port, and
    // ClosePort's bounded wait then leaves this thread behind. A port that has hung up refuses
    // too, but it has ended the wait already: its event is set, and that is no failure.
    if (!SetCommMask(FStart.commFile, 0) && !SetCommMask(FStart.commFile, 0) &&
        WaitForSingleObject(commRecord.hEvent, 0) != WAIT_OBJECT_0) {
      LogSystemErrorQuietly(GetLastError(), "Unable to end the comm-event wait: ");
    }
    GetOverlappedResult(FStart.commFile, &commRecord, &unused, TRUE);
    FCommEventOutstanding = false;
  }
  if (FReadOutstanding) {
    // The shutdown's purge has aborted it; wait for it to say so. One that had ended by
    // itself first is dropped here, never delivered (an aborted one's bytes were counted in
    // the port's count before the purge).
    DWORD count = 0;
    if (GetOverlappedResult(FStart.commFile, &readRecord, &count, TRUE)) {
      FStatus.CountDiscardedRead(&readRecord, count);
    }
    FReadOutstanding = false;
  }
  FStatus.ReadRecordGone();
}

void TReadThread::ReportKeptErrors(HANDLE commEvent) {
  const DWORD errors = FStatus.TakeKeptErrors(commEvent);
  if (errors != 0) PostErrorText(errors);
}

bool TReadThread::PostErrorText(DWORD errors) {
  LocalBlock block = LocalBlock::Allocate(kTextBlockSize);
  if (!block) {
    LogSystemErrorQuietly(GetLastError(), "LocalAlloc: ");
    return false;
  }
  PostLineError(block, errors);  // not posted: freed by its holder, and the thread goes on
  return true;
}

bool TReadThread::PostLineError(LocalBlock& block, DWORD errors) {
  FillErrorText(block, errors);
  if (!PostMessageA(FStart.notifyWnd, MSG_COMM_LINE_ERROR, errors, block.AsParam())) return false;
  block.Release();  // the window's now
  return true;
}
