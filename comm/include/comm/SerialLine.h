// TSerialLine: a non-visual serial port component.
//
// It opens a port for overlapped I/O and runs two worker threads: TReadThread delivers every
// received burst and every line error (to OnLineError, or as a "Comm Event: " text to
// OnReceiveData when no OnLineError is set), and the modem-line changes where OnModemLines is
// set, TWriteThread writes the blocks SendData hands it. The
// threads never call user code: they post messages to a hidden notification window owned by the
// thread that constructed the component, so OnReceiveData and OnRequestHangup always run there (the
// user-interface thread).
//
// This header is the component's face: front ends see it, Log.h and CommEventText.h, and nothing
// else of comm/ (its threads and their parts are in comm/src).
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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>

// Ordinals are the DCB's parity and stop-bit codes.
enum TParity : std::uint8_t { pNone = 0, pOdd = 1, pEven = 2, pMark = 3, pSpace = 4 };
enum TStopBits : std::uint8_t { sb1_0 = 0, sb1_5 = 1, sb2_0 = 2 };

// The fields of TLineSettings, as flags of its Applies set.
enum TLineField : std::uint8_t {
  lfBaudRate = 0x01,
  lfByteSize = 0x02,
  lfParity = 0x04,
  lfStopBits = 0x08,
};
inline constexpr std::uint8_t lfAllFields = lfBaudRate | lfByteSize | lfParity | lfStopBits;

// Flow control. fcDeviceDefault leaves it as the device has it (XON/XOFF off, RTS/CTS as the
// device had it), as every opening always did; the others ask for it.
enum TFlowControl : std::uint8_t { fcDeviceDefault = 0, fcNone = 1, fcRtsCts = 2, fcXonXoff = 3 };

// The line's settings as read back from the device after the last opening.
struct TLineSettings {
  bool Known = false;  // false when the device could not be asked (GetCommState failed)
  std::uint32_t BaudRate = 0;
  std::uint8_t ByteSize = 0;
  TParity Parity = pNone;
  TStopBits StopBits = sb1_0;
  // The fields the device has (GetCommProperties). One it has not (a pseudo-terminal's parity)
  // holds what the device keeps whatever is asked, and is no refusal. All where the device
  // cannot tell.
  std::uint8_t Applies = lfAllFields;
  bool AppliesTo(TLineField field) const { return (Applies & field) != 0; }
  // The control lines an opening raises, on as far as the device tells: false where a device
  // server left the request unanswered (or answered it off). True where the device has no such
  // line or does not say (a pseudo-terminal, a raw connection), as before.
  bool DtrOn = true;
  bool RtsOn = true;
  // The flow control the line has (never fcDeviceDefault once Known): RTS/CTS where the
  // device holds its output for CTS, XON/XOFF where it obeys or sends either character.
  TFlowControl Flow = fcNone;
};

using TReceiveDataEvent = std::function<void(void* Buffer, std::uint16_t BufferLength)>;
// A line error: the error word as ClearCommError gave it (CE_* bits) and its "Comm Event: "
// text (CommEventText.h).
using TLineErrorEvent = std::function<void(DWORD Errors, const std::string& Text)>;
// A change of the modem lines' inputs: their state after it (MS_CTS_ON, MS_DSR_ON, MS_RING_ON,
// MS_RLSD_ON), as GetCommModemStatus read it when the change was heard.
using TModemLinesEvent = std::function<void(DWORD ModemStatus)>;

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
struct Opening;
class StartupHold;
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

  // The most bytes one OnReceiveData gets: one read of the device.
  static constexpr DWORD kMaxReceivedBlock = 2048;
  // Bound of the data blocks the read thread has posted and OnReceiveData has not yet had (32 MB
  // of full reads): at it the read thread stops reading, and the bytes wait in the device.
  static constexpr std::int64_t kMaxBlocksInFlight = 16384;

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
  // The step before ClosePort that keeps what has arrived: ClosePort's receive purge discards
  // what a pending read holds, this delivers it. The read in progress is ended at once with the
  // bytes it holds, the read thread posts them as the last burst and ends (without a hang-up
  // request), and the queue is served until every notification it posted has been delivered,
  // that burst included. Returns that burst's length: 0 when no read held bytes (nothing
  // pending, the thread had ended already, it stood at its delivery bound, or its read ended by
  // itself meanwhile and came as an ordinary burst). Nothing is received after it: what the
  // device still holds, and what comes later, waits for ClosePort's purge
  // (BytesDiscardedAtClose). Sending goes on; ClosePort must follow. Waits at most
  // kThreadExitTimeoutMs for the thread; 0 when not open.
  DWORD EndReceiving();
  // Hands a copy of the bytes to the write thread; false (and a log line) when it cannot,
  // when Data is null with a non-zero Count, or when the write queue is at its bound.
  bool SendData(const void* Data, std::uint16_t Count);
  // True when the last SendData was refused because the write queue is at its bound.
  bool SendBacklogFull() const { return FSendBacklogFull; }
  // Whether a thread of this opening has ended, waiting up to waitMs for one to: a thread asks
  // for a hang-up as its last act, so a request while both run on was not this opening's. True
  // when the port is closed, or one of its threads could not be made.
  bool ThreadOfThisOpeningEnded(DWORD waitMs);

  // The line's settings as read back after the last opening's SetCommState (valid after
  // OpenPort returned true).
  const TLineSettings& ActualLine() const { return FActualLine; }
  // SetCommState succeeded and the read-back equals what was asked in every field that applies
  // (and the flow control, where one was chosen).
  bool SettingsTaken() const { return FSettingsTaken; }
  // SetCommState's error code when it failed, else 0.
  DWORD SettingsError() const { return FSettingsError; }
  // What the last opening's request to lower DTR (RTS) met, when DtrAtOpen (RtsAtOpen) asked
  // for it off: 0 when taken or not made, else EscapeCommFunction's error (ERROR_NOT_SUPPORTED:
  // the device has no such line or cannot; ERROR_TIMEOUT: a device server left it unanswered).
  // The opening goes on either way.
  DWORD DtrAtOpenError() const { return FDtrAtOpenError; }
  DWORD RtsAtOpenError() const { return FRtsAtOpenError; }

  // Sets the line again while open: SetCommState with the properties as they are now (speed,
  // data bits, parity, stop bits, flow control), then read back; ActualLine, SettingsTaken and
  // SettingsError say what came of it as after an opening. False (nothing done) when not
  // open; otherwise SettingsTaken().
  bool ApplyLineSettings();
  // The control lines while open (EscapeCommFunction): 0 when done, else the error
  // (ERROR_INVALID_HANDLE when not open, ERROR_NOT_SUPPORTED where the device has no such
  // line or cannot, ERROR_TIMEOUT where a device server left the request unanswered). Logged
  // when refused.
  DWORD SetDtrLine(bool on);
  DWORD SetRtsLine(bool on);
  DWORD SetBreakLine(bool on);
  // The modem lines' inputs (MS_* bits) into *status: 0, else the error as above
  // (ERROR_NOT_READY: a device server has not told them yet).
  DWORD ReadModemStatus(DWORD* status);

  // Bytes received from the device and not yet posted as a burst (the burst in progress plus
  // what the device holds); 0 when closed or when the port cannot be asked. It never takes a
  // line error from the read thread's reports.
  DWORD BytesInProgress();
  // Bytes received but never delivered that the last ClosePort discarded (its receive purge).
  std::uint64_t BytesDiscardedAtClose() const { return FBytesDiscardedAtClose; }

  // Published properties. Writing one only stores it; it reaches the device at OpenPort (the
  // line's settings also at ApplyLineSettings).
  std::int32_t BaudRate() const { return FBaudRate; }
  void SetBaudRate(std::int32_t value) { FBaudRate = value; }
  std::uint8_t ByteSize() const { return FByteSize; }
  void SetByteSize(std::uint8_t value) { FByteSize = value; }
  TFlowControl FlowControl() const { return FFlowControl; }
  void SetFlowControl(TFlowControl value) { FFlowControl = value; }
  // DTR and RTS at opening: raised (the default, as a device's opening leaves them) or
  // lowered right after the settings. RTS is flow control's own under fcRtsCts.
  bool DtrAtOpen() const { return FDtrAtOpen; }
  void SetDtrAtOpen(bool value) { FDtrAtOpen = value; }
  bool RtsAtOpen() const { return FRtsAtOpen; }
  void SetRtsAtOpen(bool value) { FRtsAtOpen = value; }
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
  // During OnReceiveData: when the first byte of the delivery being handled reached the port,
  // on std::chrono::steady_clock (the delivery itself comes once its read has ended, a read
  // interval after its last byte). For a line error's text given to OnReceiveData, the time
  // it was handed over. Outside OnReceiveData: that of the last delivery.
  std::chrono::steady_clock::time_point ReceivedFirstByteAt() const { return FReceivedFirstByteAt; }
  // Line errors come here when it is set, in their place among the bursts; without it each
  // comes to OnReceiveData as its text, like a burst, as it always has.
  const TLineErrorEvent& OnLineError() const { return FOnLineError; }
  void SetOnLineError(TLineErrorEvent handler) { FOnLineError = std::move(handler); }
  // Modem-line changes come here, in their place among the bursts, while it is set: only then
  // does the read thread listen for them (its mask is EV_ERR alone otherwise); set or cleared
  // while open, the port's mask follows at once. Changes heard before it was cleared are
  // dropped.
  const TModemLinesEvent& OnModemLines() const { return FOnModemLines; }
  void SetOnModemLines(TModemLinesEvent handler);
  const TNotifyEvent& OnRequestHangup() const { return FOnRequestHangup; }
  void SetOnRequestHangup(TNotifyEvent handler) { FOnRequestHangup = std::move(handler); }

  // State, for the window and for tests.
  bool IsOpen() const;
  HWND NotifyWnd() const { return FNotifyWnd; }
  // Whether the read (write) thread of the last opening has reported its start (see OpenPort).
  bool ReadStarted() const;
  bool WriteStarted() const;
  TReadThread* ReadThread() const;
  TWriteThread* WriteThread() const;
  // True on the body of a read (write) thread of any component: for a test that arms a fault
  // for one of them (platform/testing.h).
  static bool OnReadThread();
  static bool OnWriteThread();

  // Threads a closing had to leave running (see ClosePort), after freeing those that have
  // ended since.
  static std::size_t ThreadsLeftBehind();

  // The notification window's procedure (public so tests can drive it with messages).
  // Data, line errors, modem-line changes and hang-up requests reach the handlers in the order
  // they were posted. A
  // hang-up request that arrives while OpenPort waits for the start reports is held back, with
  // every notification after it, until that wait is over: it is then delivered by the window's next
  // dispatch, after OpenPort has returned.
  void NotifyWndProc(TMessage& Msg);

 protected:
  // Each stops and frees its thread; a failed log write is raised after that.
  void CloseReadThread();
  void CloseWriteThread();
  void DoReceiveData(void* Buffer, std::uint16_t BufferLength);
  // To OnLineError, or as its text (the zero-ended text block) to OnReceiveData.
  void DoLineError(DWORD Errors, char* Text);
  void DoModemLines(DWORD ModemStatus);
  void DoRequestHangup();

 private:
  // The opening in progress or open (see Opening.h); none while closed.
  std::unique_ptr<Opening> FOpening;
  std::string FCommsLogFileName;
  std::string FCommPort;
  TReceiveDataEvent FOnReceiveData;
  TLineErrorEvent FOnLineError;
  TModemLinesEvent FOnModemLines;
  TNotifyEvent FOnRequestHangup;
  HWND FNotifyWnd = nullptr;
  std::int32_t FBaudRate = 0;
  TParity FParity = pNone;
  TStopBits FStopBits = sb1_0;
  std::uint8_t FByteSize = 0;
  DWORD FReadInterval = 250;
  TFlowControl FFlowControl = fcDeviceDefault;
  bool FDtrAtOpen = true;
  bool FRtsAtOpen = true;
  std::chrono::steady_clock::time_point FReceivedFirstByteAt{};

  // What the start-up wait holds back, and which start reports count (see StartupHold.h). It
  // spans openings: waits nest, and the reports are answered while closed too.
  const std::unique_ptr<StartupHold> FHold;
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
  // The last mark posted; numbers stay unique across openings.
  WPARAM FLastMark = 0;
  // Counts the openings; a hang-up request names the one its thread served (0: unnamed).
  LPARAM FOpeningNumber = 0;
  // What the face answers after a closing, and so kept here, not with the opening: the last
  // SendData's refusal (a SendData with no port open leaves it), the last opening's line
  // settings (step 4) and what its closing discarded.
  bool FSendBacklogFull = false;
  TLineSettings FActualLine;
  bool FSettingsTaken = false;
  DWORD FSettingsError = 0;
  DWORD FDtrAtOpenError = 0;
  DWORD FRtsAtOpenError = 0;
  std::uint64_t FBytesDiscardedAtClose = 0;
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
  void WriteLineSettings(bool haveState, DCB& dcb);
  // Lowers DTR and RTS where the properties ask for it, at the opening: the errors it met.
  void LowerControlLinesAsAsked();
  // EscapeCommFunction on the open port: 0 or its error, logged.
  DWORD EscapeOnPort(DWORD function, const char* logPrefix);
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
  // Undoes an opening whose threads were made (or tried): stops them, closes the port and the
  // log file, and frees the opening (or leaves it behind with a thread that would not end).
  // Log failures go to firstError.
  void ReleaseOpening(std::exception_ptr& firstError);
  // Undoes an opening that failed before its threads: closes its log file and frees it.
  void DropOpeningBeforeThreads(std::exception_ptr& firstError);
  void CloseLogFileOfThisOpening(std::exception_ptr& firstError);
  void CheckOwnerThread() const {
    COMUNICACAO_CHECK(FOwner.IsCurrent(), "TSerialLine: runs on the thread that constructed it");
  }
};
