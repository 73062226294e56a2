// TSerialLine: a non-visual serial port component.
//
// It opens a port for overlapped I/O and runs two worker threads: TReadThread delivers every
// received burst (and every line error, as a "Comm Event: " text), TWriteThread writes the
// blocks SendData hands it. The threads never call user code: they post messages to a hidden
// notification window owned by the thread that constructed the component, so OnReceiveData
// and OnRequestHangup always run there (the user-interface thread).
//
// Thread rules: every member function runs on the user-interface thread, the one that
// constructed the component. The threads share their three start values (port handle, close
// event, window handle), copied before they run, the diagnostic log, and one object each that
// an opening makes for itself and its thread and that guards itself: the read thread's
// delivery credit and port status gate, the write thread's backlog. The owner thread is checked
// at every operation (platform/checks.h).
#pragma once

#include <platform/checks.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Messages between the threads and the component (WM_USER = 0x400).
inline constexpr UINT MSG_COMM_DATA = WM_USER + 1;       // read thread -> window: n, data block
inline constexpr UINT MSG_COMM_HANGUP = WM_USER + 2;     // a thread -> window: 0, its opening
inline constexpr UINT MSG_THREAD_STARTED = WM_USER + 3;  // 0: read thread, other: write thread
inline constexpr UINT MSG_WRITE_DATA = WM_USER + 1;      // SendData -> write thread: n, block
// The window to itself: notifications it has held back are due (see NotifyWndProc).
inline constexpr UINT MSG_COMM_HELD_DUE = WM_USER + 0x100;
// The component to its window: a place in the queue (wParam: its number). What was posted
// before it has been dispatched once it arrives.
inline constexpr UINT MSG_COMM_MARK = WM_USER + 0x101;

// Ordinals are the DCB's parity and stop-bit codes.
enum TParity : std::uint8_t { pNone = 0, pOdd = 1, pEven = 2, pMark = 3, pSpace = 4 };
enum TStopBits : std::uint8_t { sb1_0 = 0, sb1_5 = 1, sb2_0 = 2 };

// The line's settings as read back from the device after the last opening.
struct TLineSettings {
  bool Known = false;  // false when the device could not be asked (GetCommState failed)
  std::uint32_t BaudRate = 0;
  std::uint8_t ByteSize = 0;
  TParity Parity = pNone;
  TStopBits StopBits = sb1_0;
};

using TReceiveDataEvent = std::function<void(void* Buffer, std::uint16_t BufferLength)>;

class ECommsError : public Exception {
 public:
  explicit ECommsError(std::string message, DWORD errorCode = 0)
      : Exception(std::move(message)), ErrorCode(errorCode) {}
  // The system's code behind the failure where one is known (the opening's CreateFileA
  // error, the step a thread could not take before its start report), else 0. The message
  // is the fixed text either way (after the threads' failed start: the fixed text, ": " and
  // what happened).
  DWORD ErrorCode;
};

class DeliveryCredit;
class PortStatusGate;
class WriteBacklog;
class TReadThread;
class TWriteThread;

class TSerialLine : public TComponent {
 public:
  // How long ClosePort waits for each thread's end before it logs and tries once more.
  static constexpr DWORD kThreadExitTimeoutMs = 10000;

  // Bounds of what SendData has handed to the write thread and the write thread has not
  // finished with. Blocks: at one block a millisecond (a fast poll into a line that takes
  // nothing) four seconds' worth, a few hundred kilobytes of small blocks. Bytes: 64 maximal
  // blocks (4 MiB), so a block of any size always fits an empty queue and a sender that keeps
  // megabytes on their way is not refused. Beyond either, SendData refuses (SendBacklogFull).
  static constexpr std::size_t kMaxQueuedWriteBlocks = 4096;
  static constexpr std::size_t kMaxQueuedWriteBytes = 64 * 65536;

  // Throws ECommsError when the notification window cannot be made (not in design mode).
  explicit TSerialLine(TComponent* AOwner);
  ~TSerialLine() override;

  // True when the port is open, both threads run and have reported their start; false when
  // no close event could be made. Other failures throw ECommsError (EInOutError for the log).
  // A thread that ends before its start report makes it release everything it made and throw
  // ECommsError("Unable to start the Comm threads: <what happened>"), e.g. "...: the far end
  // closed the connection during the opening", with the system's code where one tells more.
  // A hang-up request during the wait does not end it: the request is delivered after
  // OpenPort (see NotifyWndProc); so a line that hangs up once both threads run has opened.
  // No handler runs before the port is open; while it waits for the start reports, the queue
  // is served and data is delivered, but only until both reports have come: the wait then
  // ends, whatever the far end sends, and what is still queued is delivered in order after
  // OpenPort, in slices (the delivery credit bounds it meanwhile).
  // SetCommState's failure is logged and the opening goes on; see ActualLine.
  bool OpenPort();
  // Stops both threads, then releases the close event, the port and the log file this
  // component's opening created. A failed log write does not stop it: the first such
  // EInOutError is raised once everything is released. A thread that has not ended after
  // twice kThreadExitTimeoutMs is left running rather than hang the caller.
  void ClosePort();
  // Hands a copy of the bytes to the write thread; false (and a log line) when it cannot,
  // when Data is null with a non-zero Count, or when the write queue is at its bound.
  bool SendData(const void* Data, std::uint16_t Count);
  // True when the last SendData was refused because the write queue is at its bound.
  bool SendBacklogFull() const { return FSendBacklogFull; }

  // The line's settings as read back after the last opening's SetCommState (valid after
  // OpenPort returned true).
  const TLineSettings& ActualLine() const { return FActualLine; }
  // SetCommState succeeded and the read-back equals what was asked.
  bool SettingsTaken() const { return FSettingsTaken; }
  // SetCommState's error code when it failed, else 0.
  DWORD SettingsError() const { return FSettingsError; }

  // Bytes received from the device and not yet posted as a burst (the burst in progress plus
  // what the device holds); 0 when closed or when the port cannot be asked. It never takes a
  // line error from the read thread's reports.
  DWORD BytesInProgress();
  // Bytes received but never delivered that the last ClosePort discarded (its receive purge).
  std::uint64_t BytesDiscardedAtClose() const { return FBytesDiscardedAtClose; }

  // Published properties. Writing one only stores it; it reaches the device at OpenPort.
  std::int32_t BaudRate() const { return FBaudRate; }
  void SetBaudRate(std::int32_t value) { FBaudRate = value; }
  std::uint8_t ByteSize() const { return FByteSize; }
  void SetByteSize(std::uint8_t value) { FByteSize = value; }
  TParity Parity() const { return FParity; }
  void SetParity(TParity value) { FParity = value; }
  TStopBits StopBits() const { return FStopBits; }
  void SetStopBits(TStopBits value) { FStopBits = value; }
  // The burst gap: a read ends after this many milliseconds without a new byte (or at 2048
  // bytes). 250 by default; values under 1 are stored as 1.
  DWORD ReadInterval() const { return FReadInterval; }
  void SetReadInterval(DWORD value) { FReadInterval = value < 1 ? 1 : value; }
  const std::string& CommPort() const { return FCommPort; }
  void SetCommPort(const std::string& value) { FCommPort = value; }
  const std::string& CommsLogFileName() const { return FCommsLogFileName; }
  void SetCommsLogFileName(const std::string& value);
  const TReceiveDataEvent& OnReceiveData() const { return FOnReceiveData; }
  void SetOnReceiveData(TReceiveDataEvent handler) { FOnReceiveData = std::move(handler); }
  const TNotifyEvent& OnRequestHangup() const { return FOnRequestHangup; }
  void SetOnRequestHangup(TNotifyEvent handler) { FOnRequestHangup = std::move(handler); }

  // State, for the window and for tests.
  bool IsOpen() const { return FCommFile != nullptr; }
  HWND NotifyWnd() const { return FNotifyWnd; }
  bool ReadStarted() const { return FReadStarted; }
  bool WriteStarted() const { return FWriteStarted; }
  TReadThread* ReadThread() const { return FReadThread.get(); }
  TWriteThread* WriteThread() const { return FWriteThread.get(); }

  // Threads a closing had to leave running (see ClosePort), after freeing those that have
  // ended since.
  static std::size_t ThreadsLeftBehind();

  // The notification window's procedure (public so tests can drive it with messages).
  // Data and hang-up requests reach the handlers in the order they were posted. A hang-up
  // request that arrives while OpenPort waits for the start reports is held back, with every
  // notification after it, until that wait is over: it is then delivered by the next dispatch
  // (MSG_COMM_HELD_DUE), after OpenPort has returned.
  void NotifyWndProc(TMessage& Msg);

 protected:
  // Each stops and frees its thread; a failed log write is raised after that.
  void CloseReadThread();
  void CloseWriteThread();
  void DoReceiveData(void* Buffer, std::uint16_t BufferLength);
  void DoRequestHangup();

 private:
  std::unique_ptr<TReadThread> FReadThread;
  std::unique_ptr<TWriteThread> FWriteThread;
  bool FStartAbandoned = false;
  bool FWriteStarted = false;
  bool FReadStarted = false;
  std::string FCommsLogFileName;
  std::string FCommPort;
  HANDLE FCommFile = nullptr;
  HANDLE FCloseEvent = nullptr;
  TReceiveDataEvent FOnReceiveData;
  TNotifyEvent FOnRequestHangup;
  HWND FNotifyWnd = nullptr;
  std::int32_t FBaudRate = 0;
  TParity FParity = pNone;
  TStopBits FStopBits = sb1_0;
  std::uint8_t FByteSize = 0;
  DWORD FReadInterval = 250;

  // Start-up waits in progress (a handler inside one may close and open again).
  int FStartupWaits = 0;
  // Notifications wait in FHeld until the start-up wait's end: a hang-up request came during
  // it, or both start reports have (the wait ends at once, with no delivery inside it).
  bool FHoldingForStartup = false;
  // What the current round of a start-up wait may still deliver (see kHeldPerDispatch).
  std::size_t FStartupRoundLeft = 0;
  // Notifications taken off the queue and not yet delivered, oldest first. Each keeps the
  // delivery credit that was current when it was taken, so a reopening meanwhile cannot free
  // it under the delivery.
  struct HeldNotification {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    std::shared_ptr<DeliveryCredit> Credit;
  };
  std::deque<HeldNotification> FHeld;
  bool FHeldDuePosted = false;  // a MSG_COMM_HELD_DUE is on its way
  // Start reports that arrive before the mark of this opening are an earlier opening's and do
  // not count (0: no mark awaited).
  WPARAM FOpeningMark = 0;
  WPARAM FServedMark = 0;  // the mark ServeQueueUpToNow waits for (0: none)
  WPARAM FLastMark = 0;
  // Counts the openings; a hang-up request names the one its thread served (0: unnamed).
  LPARAM FOpeningNumber = 0;
  // Bounds the read thread's blocks in flight; made by each opening (see DeliveryCredit).
  std::shared_ptr<DeliveryCredit> FCredit;
  // The receive count and line errors of the port, shared with the read thread (see there).
  std::shared_ptr<PortStatusGate> FStatusGate;
  // Bounds the write thread's queue; made by each opening, shared with its write thread.
  std::shared_ptr<WriteBacklog> FBacklog;
  bool FSendBacklogFull = false;
  TLineSettings FActualLine;
  bool FSettingsTaken = false;
  DWORD FSettingsError = 0;
  std::uint64_t FBytesDiscardedAtClose = 0;
  // The log file opening this component made and has not closed yet (0: none).
  std::uint64_t FLogToken = 0;
  // The user-interface thread: the one that constructed the component.
  platform::checks::OwnerThread FOwner;

  // Start-up wait: true once both reports have come; false when a thread ended without its
  // report, or the port was closed meanwhile (by a handler inside the wait).
  bool WaitForThreadStarts();
  // After a failed start-up wait: what happened, as the opening's error says it, and the
  // system's code behind it (0 where none tells more, as for a hang-up).
  std::string WhyTheThreadsDidNotStart(DWORD* code) const;
  // Writes the properties' line settings (when the device's were read) and reads back what
  // the line has: ActualLine, SettingsTaken, SettingsError.
  void ApplyLineSettings(bool haveState, DCB& dcb);
  // Held notifications one MSG_COMM_HELD_DUE, or one round of the start-up wait, delivers: a
  // backlog (what the start-up wait held back under a flood) goes out in slices, the event
  // loop served between them.
  static constexpr std::size_t kHeldPerDispatch = 64;
  // Delivers up to `limit` of FHeld from its front while nothing holds it back; what is left
  // then is due at the next dispatch.
  void DeliverHeld(std::size_t limit);
  void DeliverNotification(HeldNotification& note);
  // Makes the window's next dispatch deliver what FHeld has.
  void PostHeldDue();
  // Posts a mark; 0 when it cannot be posted.
  WPARAM PostMark();
  // Serves the queue until everything posted before now has been dispatched (or a handler
  // closed the port meanwhile).
  void ServeQueueUpToNow();
  // Undoes a failed opening from step 8 on; log failures go to firstError.
  void ReleaseOpening(std::exception_ptr& firstError);
  void CloseLogFileOfThisOpening(std::exception_ptr& firstError);
  void CheckOwnerThread() const {
    COMUNICACAO_CHECK(FOwner.IsCurrent(), "TSerialLine: runs on the thread that constructed it");
  }
};
