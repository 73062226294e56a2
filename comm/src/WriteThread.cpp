// The write thread's body and its one step, WriteBuffer.
#include "WriteThread.h"

#include <comm/Log.h>
#include <platform/thread_queue.h>

#include <cstring>
#include <string>
#include <utility>

#include "CommMessages.h"

namespace {

constexpr const char* kInvalidHandleText =
    "ERROR_INVALID_HANDLE, Likely that the Service Provider has closed the port.";

std::string SignedDecimal(DWORD value) {
  return std::to_string(static_cast<std::int32_t>(value));
}

bool IsWriteData(const MSG& msg) {
  return msg.hwnd == nullptr && msg.message == MSG_WRITE_DATA;
}

}  // namespace

void TWriteThread::Run() {
  COMUNICACAO_CHECK(
      FStart.commFile != nullptr && FStart.closeEvent != nullptr && FStart.notifyWnd != nullptr,
      "TWriteThread: its start values are set before it runs");
  OVERLAPPED writeRecord;
  std::memset(&writeRecord, 0, sizeof writeRecord);
  MSG msg;
  std::memset(&msg, 0, sizeof msg);
  LocalBlock failedBlock;  // the block whose WriteBuffer returned false
  std::size_t failedCount = 0;

  // Everything up to the exit sequence; returning from it is "go to the exit sequence".
  auto body = [&] {
    writeRecord.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
    if (writeRecord.hEvent == nullptr) {
      FailBeforeStart("make its event", GetLastError(), "Unable to CreateEvent: ");
      return;
    }
    // Make the queue before the start report, so a SendData right after OpenPort is taken.
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
    // As in the read thread: without its start report OpenPort would wait for ever.
    if (!PostMessageA(FStart.notifyWnd, MSG_THREAD_STARTED, 1, 0)) {
      FailBeforeStart("post its start report", GetLastError(), "Unable to post the start report: ");
      return;
    }

    for (;;) {
      if (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (WaitForSingleObject(FStart.closeEvent, 0) != WAIT_TIMEOUT) {
          if (IsWriteData(msg)) {  // not written
            FinishBlock(LocalBlock::Adopt(msg.lParam), msg.wParam);
          }
          return;
        }
        if (msg.hwnd != nullptr) {
          TranslateMessage(&msg);
          DispatchMessageA(&msg);
          continue;
        }
        if (msg.message == MSG_WRITE_DATA) {
          WriteLogLineQuietly("Writing to comm port");
          LocalBlock block = LocalBlock::Adopt(msg.lParam);
          if (WriteBuffer(writeRecord, block.Bytes(), static_cast<std::int32_t>(msg.wParam))) {
            FinishBlock(std::move(block), msg.wParam);
            continue;
          }
          // Kept until the exit sequence: a write left pending may still read from it.
          failedBlock = std::move(block);
          failedCount = msg.wParam;
          return;
        }
        WriteLogLineQuietly("Unexpected message posted to Write thread: " +
                            SignedDecimal(msg.message));
        continue;
      }
      DWORD result = MsgWaitForMultipleObjects(1, &FStart.closeEvent, FALSE, INFINITE, QS_ALLINPUT);
      if (result == WAIT_FAILED) {
        LogSystemErrorQuietly(GetLastError(), "Write WAIT_FAILED: ");
        PostHangup();
        return;
      }
      if (result == WAIT_OBJECT_0) return;
      if (result == WAIT_OBJECT_0 + 1) continue;
      WriteLogLineQuietly("Unexpected Wait return value " + SignedDecimal(result));
      PostHangup();
      return;
    }
  };
  body();

  WriteLogLineQuietly("Write thread shutting down");
  PurgeComm(FStart.commFile, PURGE_TXABORT | PURGE_TXCLEAR);
  if (FWriteOutstanding) {
    // The purge has aborted it; the block and the record stay ours only once it says so.
    DWORD unused = 0;
    GetOverlappedResult(FStart.commFile, &writeRecord, &unused, TRUE);
    FWriteOutstanding = false;
  }
  if (failedBlock) FinishBlock(std::move(failedBlock), failedCount);
  DiscardQueuedBlocks();
  if (writeRecord.hEvent != nullptr) CloseHandle(writeRecord.hEvent);
}

bool TWriteThread::WriteBuffer(OVERLAPPED& writeRecord, const BYTE* block, std::int32_t count) {
  const HANDLE waitList[2] = {FStart.closeEvent, writeRecord.hEvent};
  std::int32_t remaining = count;
  DWORD offset = 0;
  FCountWord = 0;
  int writesWithoutProgress = 0;

  for (;;) {
    if (!WriteFile(FStart.commFile, block + offset, static_cast<DWORD>(remaining), &FCountWord,
                   &writeRecord)) {
      DWORD error = GetLastError();
      if (error == ERROR_INVALID_HANDLE) {
        WriteLogLineQuietly(kInvalidHandleText);
        return false;
      }
      if (error != ERROR_IO_PENDING) {
        LogSystemErrorQuietly(error, "Error to writing to CommFile");
        WriteLogLineQuietly("Closing TAPI");
        PostHangup();
        return false;
      }
      FWriteOutstanding = true;
      DWORD result = WaitForMultipleObjects(2, waitList, FALSE, INFINITE);
      if (result == WAIT_FAILED) {
        LogSystemErrorQuietly(GetLastError(), "Write WAIT_FAILED: ");
        PostHangup();
        return false;
      }
      if (result == WAIT_OBJECT_0) return false;  // closing; the exit sequence ends the write
      if (result != WAIT_OBJECT_0 + 1) {
        WriteLogLineQuietly("Unexpected Wait return value " + SignedDecimal(result));
        PostHangup();
        return false;
      }
      BOOL done = GetOverlappedResult(FStart.commFile, &writeRecord, &FCountWord, TRUE);
      FWriteOutstanding = false;
      if (!done) {
        error = GetLastError();
        if (error == ERROR_INVALID_HANDLE) {
          WriteLogLineQuietly(kInvalidHandleText);
          return false;
        }
        LogSystemErrorQuietly(error, "Error writing to CommFile while waiting");
        WriteLogLineQuietly("Closing TAPI");
        PostHangup();
        return false;
      }
    }

    // A line that takes nothing would otherwise be retried for ever.
    if (FCountWord == 0 && remaining > 0) {
      if (++writesWithoutProgress >= kMaxWritesWithoutProgress) {
        WriteLogLineQuietly(
            "Error to writing to CommFile: " + std::to_string(kMaxWritesWithoutProgress) +
            " writes in a row moved no byte");
        WriteLogLineQuietly("Closing TAPI");
        PostHangup();
        return false;
      }
    } else {
      writesWithoutProgress = 0;
    }
    remaining -= static_cast<std::int32_t>(FCountWord);
    offset += FCountWord;
    if (remaining > 0) continue;
    return true;
  }
}

void TWriteThread::FailBeforeStart(const char* step, DWORD error, const char* logPrefix) {
  FFailedStart = StartFailure{step, error};
  LogSystemErrorQuietly(error, logPrefix);
  PostHangup();
}

void TWriteThread::PostHangup() {
  // As in the read thread: once the close event is set, the end is the owner's doing.
  if (WaitForSingleObject(FStart.closeEvent, 0) == WAIT_OBJECT_0) return;
  PostMessageA(FStart.notifyWnd, MSG_COMM_HANGUP, 0, FStart.opening);
}

void TWriteThread::DiscardQueuedBlocks() {
  // Sealed first, so a SendData racing with this end is refused (and keeps its block) instead
  // of landing in a queue that is about to vanish.
  platform::SealThreadMessageQueue();
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (IsWriteData(msg)) FinishBlock(LocalBlock::Adopt(msg.lParam), msg.wParam);
  }
}

void TWriteThread::FinishBlock(LocalBlock block, std::size_t count) {
  block = LocalBlock();  // freed before its room is given back
  FBacklog.Release(count);
}
