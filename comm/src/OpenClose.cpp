// Opening and closing the port: OpenPort, ClosePort and the stopping of each thread.
//
// A failed opening leaves nothing behind that it made (log file, port handle, close event,
// threads), so the next opening starts clean; the one exception is a thread that cannot be
// created, which leaves the port open for ClosePort, as the window expects. Closing never
// waits for a thread without bound: a thread that outlives two bounded waits is left behind,
// detached, with its opening, rather than hang the user interface.
//
// The steps of each sequence are numbered where they are taken, so the code reads in order:
// OpenPort 1-9, ClosePort (ReleaseOpening) 1-5, and StopThread's 1-4 for each thread.
#include <comm/Log.h>
#include <comm/SerialLine.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Opening.h"
#include "StartupHold.h"

namespace {

// Slice of the start-up wait: the waits also wake at once for any posted message or thread end;
// the slice only keeps a toolkit's own events (served by ProcessMessages' hook) flowing.
constexpr DWORD kStartupWaitSliceMs = 20;

// Logs on the user-interface thread without letting a failed write stop a closing road; the
// first failure is kept for the caller to raise once everything is released.
void LogLineKeepingError(const char* text, std::exception_ptr& firstError) {
  try {
    WriteLogLine(text);
  } catch (...) {
    if (!firstError) firstError = std::current_exception();
  }
}

void LogSystemErrorKeepingError(DWORD code, const char* prefix, std::exception_ptr& firstError) {
  try {
    LogSystemError(code, prefix);
  } catch (...) {
    if (!firstError) firstError = std::current_exception();
  }
}

// Openings with a thread that would not end in time, kept whole: the thread still uses the
// objects its opening shares with it. Each thread is freed by a later closing once it has ended,
// and the opening with the last of them; one that never ends stays here, reachable, until the
// process ends (the list is never destroyed, so no static destructor waits for it).
// User-interface thread.
std::vector<std::unique_ptr<Opening>>& LeftBehind() {
  static auto* openings = new std::vector<std::unique_ptr<Opening>>;
  return *openings;
}

template <class Thread>
void FreeIfEnded(std::unique_ptr<Thread>& thread) {
  if (thread != nullptr && WaitForSingleObject(thread->Handle(), 0) == WAIT_OBJECT_0) {
    thread.reset();
  }
}

void FreeEndedLeftBehind() {
  auto& openings = LeftBehind();
  for (auto it = openings.begin(); it != openings.end();) {
    Opening& opening = **it;
    FreeIfEnded(opening.readThread);
    FreeIfEnded(opening.writeThread);
    if (opening.readThread == nullptr && opening.writeThread == nullptr) {
      it = openings.erase(it);  // frees what its threads shared
    } else {
      ++it;
    }
  }
}

struct ThreadCloseTexts {
  const char* closing;
  DWORD purgeFlags;
  const char* timeout;
  const char* leftBehind;
};

constexpr ThreadCloseTexts kReadTexts{"Closing Read Thread ", PURGE_RXABORT | PURGE_RXCLEAR,
                                      "Read thread not exiting.  Terminating it.",
                                      "Read thread still not exiting.  Leaving it."};
constexpr ThreadCloseTexts kWriteTexts{"Closing Write Thread", PURGE_TXABORT | PURGE_TXCLEAR,
                                       "Write thread not exiting.  Terminating it.",
                                       "Write thread still not exiting.  Leaving it."};

// The read thread tests for closing before each read without a wait: it is told first. Its
// purge counts what it discards of the received bytes.
void MarkClosing(TReadThread& thread) {
  thread.MarkClosing();
}
void MarkClosing(TWriteThread&) {}
void Purge(TReadThread&, Opening& opening, DWORD flags) {
  opening.statusGate.PurgeCounting(opening.commFile, flags);
}
void Purge(TWriteThread&, Opening& opening, DWORD flags) {
  PurgeComm(opening.commFile, flags);
}

// Signals, purges and waits; frees the thread once it has ended. One that has not is kept in
// `thread` (the opening is then left behind); `thread` is empty otherwise.
template <class Thread>
void StopThread(std::unique_ptr<Thread>& thread, Opening& opening, const ThreadCloseTexts& texts,
                std::exception_ptr& firstError) {
  const HANDLE commFile = opening.commFile;
  // 1. Tell it, and end what it waits for in its direction.
  LogLineKeepingError(texts.closing, firstError);
  MarkClosing(*thread);
  SetEvent(opening.closeEvent);
  Purge(*thread, opening, texts.purgeFlags);
  // 2. A bounded wait for its end.
  if (WaitForSingleObject(thread->Handle(), TSerialLine::kThreadExitTimeoutMs) == WAIT_TIMEOUT) {
    // 3. Not ended: ask it to terminate, purge both directions, wait once more.
    LogLineKeepingError(texts.timeout, firstError);
    thread->Terminate();
    // Whatever it is stuck in may be an operation a purge ends.
    PurgeComm(commFile, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    if (WaitForSingleObject(thread->Handle(), TSerialLine::kThreadExitTimeoutMs) == WAIT_TIMEOUT) {
      // Still running: left behind with its opening, for a later closing to free.
      LogLineKeepingError(texts.leftBehind, firstError);
      return;
    }
  }
  // 4. Freed; its destructor waits for the end if the wait above failed.
  thread.reset();
}

}  // namespace

bool TSerialLine::OpenPort() {
  CheckOwnerThread();
  if (IsOpen()) throw ECommsError("Already have a comm file open");
  // No message is handled before the port is open: a user action waiting in the queue could
  // close or open it meanwhile. A start report left from an earlier opening must not count
  // for this one's threads; it is somewhere in the queue, before the mark posted when this
  // opening starts its threads (see there).

  // 1. This opening's own state, and the log file when a name is set.
  auto opening = std::make_unique<Opening>();
  if (!FCommsLogFileName.empty()) opening->logToken = serial_log::OpenLogFile(FCommsLogFileName);
  FOpening = std::move(opening);

  // 2. The device, exclusively, for overlapped I/O; it must be a character device.
  HANDLE handle = CreateFileA(FCommPort.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
    const DWORD openError = GetLastError();  // before closing the log can change it
    std::exception_ptr ignored;
    LogSystemErrorKeepingError(openError, "CreateFile: ", ignored);
    DropOpeningBeforeThreads(ignored);
    throw ECommsError("Erro ao abril a porta", openError);
  }
  if (GetFileType(handle) != FILE_TYPE_CHAR) {
    CloseHandle(handle);
    std::exception_ptr ignored;
    DropOpeningBeforeThreads(ignored);
    throw ECommsError("File handle is not a comm handle. ");
  }

  // 3. The device's own settings; a device that answers no serial call is no port.
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Without the device's settings there is nothing sound to write back: it keeps its own.
  bool haveState = GetCommState(handle, &dcb) != FALSE;
  if (!haveState && GetLastError() == ERROR_INVALID_FUNCTION) {
    // A character device that answers no serial call at all (/dev/null, a printer) is no
    // more a port than a disk file is; its threads could never start.
    CloseHandle(handle);
    std::exception_ptr ignored;
    DropOpeningBeforeThreads(ignored);
    throw ECommsError("File handle is not a comm handle. ");
  }
  FOpening->commFile = handle;

  // 4. Time-outs and line settings (a refused setting is logged; the opening goes on).
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = FReadInterval;
  SetCommTimeouts(handle, &timeouts);

  FActualLine = TLineSettings{};  // an opening's lines start raised, whatever the last left
  WriteLineSettings(haveState, dcb);
  LowerControlLinesAsAsked();

  // 5. The close event: without it, false.
  FOpening->closeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (FOpening->closeEvent == nullptr) {
    std::exception_ptr firstError;
    LogSystemErrorKeepingError(GetLastError(), "Unable to CreateEvent: ", firstError);
    CloseHandle(FOpening->commFile);
    FOpening->commFile = nullptr;
    DropOpeningBeforeThreads(firstError);
    if (firstError) std::rethrow_exception(firstError);
    return false;
  }

  // 6. A mark in the queue: this opening waits for its own threads' reports: those queued before
  // its mark are not. (Should the mark not go out, every report counts, as if none were left.)
  FHold->AwaitReports(PostMark());
  ++FOpeningNumber;
  const ThreadStart start{FOpening->commFile, FOpening->closeEvent, FNotifyWnd, FOpeningNumber};
  FOpening->modemWatch.Change(FOpening->commFile, static_cast<bool>(FOnModemLines));

  // 7. The read thread: made suspended with its start values, resumed, prioritised.
  try {
    FOpening->readThread = std::make_unique<TReadThread>(
        start, *FOpening->credit, FOpening->statusGate, FOpening->modemWatch);
  } catch (...) {
    LogSystemError(GetLastError(), "Unable to create Read thread");
    throw ECommsError("Unable to create Read thread");
  }
  FOpening->readThread->Resume();
  FOpening->readThread->SetPriority(THREAD_PRIORITY_HIGHEST);

  // 8. The write thread, the same way.
  try {
    FOpening->writeThread = std::make_unique<TWriteThread>(start, FOpening->backlog);
  } catch (...) {
    LogSystemError(GetLastError(), "Unable to create Write thread");
    throw ECommsError("Unable to create Write thread");
  }
  FOpening->writeThread->Resume();
  FOpening->writeThread->SetPriority(THREAD_PRIORITY_ABOVE_NORMAL);

  // 9. Serve the queue until both have reported their start; undo everything if one cannot.
  if (!WaitForThreadStarts()) {
    DWORD code = 0;
    const std::string text = "Unable to start the Comm threads: " + WhyTheThreadsDidNotStart(&code);
    std::exception_ptr firstError;
    if (IsOpen()) {  // not already closed by a handler inside the wait
      LogLineKeepingError(text.c_str(), firstError);
      ReleaseOpening(firstError);
    }
    if (firstError) std::rethrow_exception(firstError);
    throw ECommsError(text, code);
  }
  return true;
}

std::string TSerialLine::WhyTheThreadsDidNotStart(DWORD* code) const {
  *code = 0;
  if (!IsOpen()) return "the port was closed during the opening";
  // The thread that ended without its report: only once it has ended is what it kept settled.
  auto ended = [](TThread* t) { return t != nullptr && WaitForSingleObject(t->Handle(), 0) == 0; };
  const char* thread = "read";
  StartFailure failure;
  TReadThread* reader = FOpening->readThread.get();
  TWriteThread* writer = FOpening->writeThread.get();
  if (!FHold->ReadStarted() && ended(reader)) failure = reader->FailedStart();
  if (failure.step == nullptr && !FHold->WriteStarted() && ended(writer)) {
    thread = "write";
    failure = writer->FailedStart();
  }
  if (failure.step == nullptr) return "a thread ended before its start report";
  // The port's calls fail so once the device is gone: a hang-up, not a fault of the thread.
  if (failure.error == ERROR_INVALID_HANDLE) {
    const bool connection = FCommPort.find("://") != std::string::npos;
    return connection ? "the far end closed the connection during the opening"
                      : "the line hung up during the opening";
  }
  *code = failure.error;
  return std::string("the ") + thread + " thread could not " + failure.step;
}

DWORD TSerialLine::BytesInProgress() {
  CheckOwnerThread();
  if (!IsOpen() || FOpening->readThread == nullptr) return 0;  // nobody reads: nothing posted
  DWORD count = 0;
  return FOpening->statusGate.BytesNotPosted(FOpening->commFile, &count) ? count : 0;
}

DWORD TSerialLine::EndReceiving() {
  CheckOwnerThread();
  TReadThread* reader = IsOpen() ? ReadThread() : nullptr;
  if (reader == nullptr || FOpening->statusGate.ReadsEnded()) return 0;
  std::exception_ptr ignored;  // a log line is no reason to keep bytes from the caller
  LogLineKeepingError("Ending the receiving", ignored);
  // Reads end first, so a thread woken at its delivery bound below knows it was told to end
  // (and asks for no hang-up); its bytes stay in the device.
  const bool readEnded = FOpening->statusGate.EndReads(FOpening->commFile);
  const DWORD endError = GetLastError();
  FOpening->credit->Cancel();
  DWORD cut = 0;
  if (!readEnded) {
    LogSystemErrorKeepingError(endError, "Unable to end the read in progress: ", ignored);
  } else if (WaitForSingleObject(reader->Handle(), kThreadExitTimeoutMs) == WAIT_OBJECT_0) {
    cut = reader->CutBurst();  // written before its end
  } else {
    LogLineKeepingError("Read thread not ending its receiving.", ignored);
  }
  // All it posted is queued now. A backlog held back drains through messages of its own,
  // posted as it goes: served again while it gets shorter.
  ServeQueueUpToNow();
  for (std::size_t before = SIZE_MAX; IsOpen() && !FHeld.empty() && FHeld.size() < before;) {
    before = FHeld.size();
    ServeQueueUpToNow();
  }
  return cut;
}

void TSerialLine::ServeQueueUpToNow() {
  const WPARAM mark = PostMark();
  FHold->NewRound(kHeldPerDispatch);
  if (mark == 0) {
    Application->ProcessMessages();
    return;
  }
  FHold->ServeUpTo(mark);
  // However many messages wait before it, in as many batches as it takes.
  while (!FHold->Served(mark) && IsOpen()) {
    FHold->NewRound(kHeldPerDispatch);
    Application->ProcessMessages();
    if (FHold->Served(mark)) break;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, kStartupWaitSliceMs, QS_ALLINPUT);
  }
}

std::size_t TSerialLine::ThreadsLeftBehind() {
  FreeEndedLeftBehind();
  std::size_t threads = 0;
  for (const auto& opening : LeftBehind()) {
    threads += (opening->readThread != nullptr) + (opening->writeThread != nullptr);
  }
  return threads;
}

bool TSerialLine::WaitForThreadStarts() {
  struct InWait {
    TSerialLine& line;
    explicit InWait(TSerialLine& l) : line(l) { line.FHold->BeginWait(); }
    ~InWait() {
      // What was held back for the wait is delivered by the next dispatch, after OpenPort.
      if (line.FHold->EndWait() && !line.FHeld.empty()) line.PostHeldDue();
    }
  } inWait(*this);
  // Both threads of the opening in progress: a handler inside the wait may have closed it (and
  // opened another), so it is looked up again after each serving of the queue.
  auto bothThreads = [this] {
    return IsOpen() && ReadThread() != nullptr && WriteThread() != nullptr;
  };
  for (;;) {
    FHold->NewRound(kHeldPerDispatch);
    Application->ProcessMessages();
    if (!bothThreads()) return false;
    if (FOpening->startAbandoned) return false;
    const bool readStarted = FHold->ReadStarted();
    const bool writeStarted = FHold->WriteStarted();
    if (readStarted && writeStarted) return true;

    // Wait on the threads whose report has not come: one that ends first will never send it.
    HANDLE waitFor[2];
    DWORD count = 0;
    if (!readStarted) waitFor[count++] = ReadThread()->Handle();
    if (!writeStarted) waitFor[count++] = WriteThread()->Handle();
    DWORD result =
        MsgWaitForMultipleObjects(count, waitFor, FALSE, kStartupWaitSliceMs, QS_ALLINPUT);
    if (result < count) {
      // Ended; everything it posted is queued by now, its report too if it made one.
      ServeQueueUpToNow();
      if (!bothThreads()) return false;
      if (FHold->ReadStarted() && FHold->WriteStarted()) return true;
      bool readGone = !FHold->ReadStarted() && WaitForSingleObject(ReadThread()->Handle(), 0) == 0;
      bool writeGone =
          !FHold->WriteStarted() && WaitForSingleObject(WriteThread()->Handle(), 0) == 0;
      if (readGone || writeGone) FOpening->startAbandoned = true;
    }
  }
}

void TSerialLine::ClosePort() {
  CheckOwnerThread();
  if (!IsOpen()) return;
  std::exception_ptr firstError;
  LogLineKeepingError("Stopping the Comm", firstError);
  ReleaseOpening(firstError);
  if (firstError) std::rethrow_exception(firstError);
}

void TSerialLine::ReleaseOpening(std::exception_ptr& firstError) {
  // 1. The read thread, then 2. the write thread (StopThread's steps for each).
  try {
    CloseReadThread();
  } catch (...) {
    if (!firstError) firstError = std::current_exception();
  }
  try {
    CloseWriteThread();
  } catch (...) {
    if (!firstError) firstError = std::current_exception();
  }
  // 3. Both threads have ended (or were left behind): what the receive purges dropped is known.
  FBytesDiscardedAtClose = FOpening->statusGate.Discarded();
  // 4. The close event and the port, then 5. this opening's log file.
  CloseHandle(FOpening->closeEvent);
  FOpening->closeEvent = nullptr;
  CloseHandle(FOpening->commFile);
  FOpening->commFile = nullptr;
  CloseLogFileOfThisOpening(firstError);
  // Freed, unless a thread would not end: that one still uses what its opening shares with it.
  if (FOpening->readThread != nullptr || FOpening->writeThread != nullptr) {
    LeftBehind().push_back(std::move(FOpening));
  } else {
    FOpening.reset();
  }
}

void TSerialLine::DropOpeningBeforeThreads(std::exception_ptr& firstError) {
  CloseLogFileOfThisOpening(firstError);
  FOpening.reset();
}

void TSerialLine::CloseLogFileOfThisOpening(std::exception_ptr& firstError) {
  std::uint64_t token = FOpening->logToken;
  FOpening->logToken = 0;
  try {
    serial_log::CloseLogFile(token);
  } catch (...) {
    if (!firstError) firstError = std::current_exception();
  }
}

void TSerialLine::CloseReadThread() {
  if (ReadThread() == nullptr) return;
  std::exception_ptr firstError;
  FOpening->credit->Cancel();  // a read thread held at its bound wakes to close
  StopThread(FOpening->readThread, *FOpening, kReadTexts, firstError);
  if (firstError) std::rethrow_exception(firstError);
}

void TSerialLine::CloseWriteThread() {
  if (WriteThread() == nullptr) return;
  std::exception_ptr firstError;
  StopThread(FOpening->writeThread, *FOpening, kWriteTexts, firstError);
  if (firstError) std::rethrow_exception(firstError);
}
