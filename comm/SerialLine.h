// TSerialLine: a non-visual serial port component.
//
// It opens a port for overlapped I/O and runs two worker threads: TReadThread delivers every
// received burst (and every line error, as a "Comm Event: " text), TWriteThread writes the
// blocks SendData hands it. The threads never call user code: they post messages to a hidden
// notification window owned by the thread that constructed the component, so OnReceiveData
// and OnRequestHangup always run there (the user-interface thread).
//
// Thread rules: every member function runs on the user-interface thread, the one that
// constructed the component. The threads share only their three start values (port handle,
// close event, window handle), copied before they run, and the diagnostic log.
#pragma once

#include <platform/vcl.h>
#include <platform/winapi.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Messages between the threads and the component (WM_USER = 0x400).
inline constexpr UINT MSG_COMM_DATA = WM_USER + 1;       // read thread -> window: n, data block
inline constexpr UINT MSG_COMM_HANGUP = WM_USER + 2;     // a thread -> window: 0, 0
inline constexpr UINT MSG_THREAD_STARTED = WM_USER + 3;  // 0: read thread, other: write thread
inline constexpr UINT MSG_WRITE_DATA = WM_USER + 1;      // SendData -> write thread: n, block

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
  // error), else 0. The message stays the fixed text either way.
  DWORD ErrorCode;
};

class DeliveryCredit;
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
  // A thread that fails while it waits (a hang-up request, or an end before its start report)
  // makes it release everything it made and throw ECommsError("Unable to start the Comm
  // threads").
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
  // what the device holds); 0 when closed.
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
  TReadThread* ReadThread() const { return FReadThread; }
  TWriteThread* WriteThread() const { return FWriteThread; }

  // Threads a closing had to leave running (see ClosePort), after freeing those that have
  // ended since.
  static std::size_t ThreadsLeftBehind();

  // The notification window's procedure (public so tests can drive it with messages).
  void NotifyWndProc(TMessage& Msg);

 protected:
  // Each stops and frees its thread; a failed log write is raised after that.
  void CloseReadThread();
  void CloseWriteThread();
  void DoReceiveData(void* Buffer, std::uint16_t BufferLength);
  void DoRequestHangup();

 private:
  TReadThread* FReadThread = nullptr;
  TWriteThread* FWriteThread = nullptr;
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

  // True while OpenPort waits for the start reports: a hang-up request then abandons the wait.
  bool FInStartupWait = false;
  // Bounds the read thread's blocks in flight; made by each opening (see DeliveryCredit).
  std::shared_ptr<DeliveryCredit> FCredit;
  // Bounds the write thread's queue; made by each opening, shared with its write thread.
  std::shared_ptr<WriteBacklog> FBacklog;
  bool FSendBacklogFull = false;
  TLineSettings FActualLine;
  bool FSettingsTaken = false;
  DWORD FSettingsError = 0;
  std::uint64_t FBytesDiscardedAtClose = 0;
  // The log file opening this component made and has not closed yet (0: none).
  std::uint64_t FLogToken = 0;

  // Start-up wait: true once both reports have come; false when a thread asked for hang-up or
  // ended without its report, or the port was closed meanwhile (by a handler inside the wait).
  bool WaitForThreadStarts();
  // Writes the properties' line settings (when the device's were read) and reads back what
  // the line has: ActualLine, SettingsTaken, SettingsError.
  void ApplyLineSettings(bool haveState, DCB& dcb);
  // Undoes a failed opening from step 8 on; log failures go to firstError.
  void ReleaseOpening(std::exception_ptr& firstError);
  void CloseLogFileOfThisOpening(std::exception_ptr& firstError);
};
