// One port's session, as every front end runs it: opening with the settings the component's
// properties ask for and keeping those read back, the framer built from the settings in use,
// the held frame's deadline, sending in pieces and saying a full queue once per run, the
// hang-up of this opening only, reopening after it, and closing. What happens comes out as
// records (record.h), in order, to the one sink the front end gives; its state moves only
// along the table in line_state.h.
//
// The session drives a component the front end made (on the same thread) and sets its
// properties as it likes between openings: the port's name and the line settings are read at
// each Open. The session takes the component's events (OnReceiveData, OnLineError,
// OnRequestHangup) for itself; the front end leaves them alone. Time, timers and the watch on
// a path come from the host (host.h), so the session has no event loop and no global: any
// number of them live side by side, one per port.
//
// A hang-up request is acted on from the host's loop (a zero timer), outside the component's
// own call, and only when it belongs to this opening: the component drops one of an earlier
// opening's threads, the session one that an opening since has overtaken, and one while no
// thread of this opening has ended (a thread asks as its last act, so that is a request no
// thread made; it is looked at again every kThreadEndPoll for kThreadEndLimit, never waited
// for on the owner's thread).
//
// Bursts the threads posted before a closing may still wait in the thread's message queue;
// they come (as records) when the front end's loop dispatches them. FlushFrames gives out what
// the framer holds then. A hang-up comes after every burst its thread delivered: the framer is
// flushed at once.
//
// A sink may call the session back (send, close, open); records that makes come after the one
// being delivered. An exception from the sink leaves through the call that made the record
// (from the component's events: through its dispatch), after every record of that call has
// been delivered.
//
// Thread rules (checked): the thread that makes it calls it, destroys it and runs the host's
// callbacks; it is the component's user-interface thread.
#pragma once

#include <checks/owner_thread.h>
#include <comm/SerialLine.h>
#include <frames/framer.h>
#include <session/framing.h>
#include <session/host.h>
#include <session/line_state.h>
#include <session/reconnect.h>
#include <session/record.h>
#include <session/refusal_run.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace session {

class LineSession {
 public:
  using Sink = std::function<void(const Record& record)>;

  // SendData takes at most this many bytes a call: longer sends go in pieces, in order.
  static constexpr std::size_t kMaxSendPiece = 65535;
  static constexpr std::chrono::milliseconds kThreadEndPoll{10};
  // As long as a closing waits for a thread: a thread on its way out (an RFC 2217 port's purge
  // takes up to a second) is still looked for.
  static constexpr std::chrono::milliseconds kThreadEndLimit{TSerialLine::kThreadExitTimeoutMs};

  LineSession(TSerialLine& line, const Host& host, Sink sink);
  // Closes a port still open (its errors dropped: call Close first to see them) and gives the
  // component its events back.
  ~LineSession();
  LineSession(const LineSession&) = delete;
  LineSession& operator=(const LineSession&) = delete;

  State CurrentState() const;
  TSerialLine& Line() { return line_; }
  const TSerialLine& Line() const { return line_; }

  // How received bytes are framed. A change gives out what the framer holds and frames what
  // comes next the new way; the burst gap it asks for reaches the line at the next opening.
  void SetFraming(const Framing& framing);
  const Framing& CurrentFraming() const { return framing_; }
  // Whether a hang-up is followed by reconnecting. Turned off while reconnecting, the waiting
  // stops (kReconnectStopped; disconnected); during a try's own opening, at the try's end
  // when it fails (one that opens is kept).
  void SetReconnect(bool on);
  bool Reconnect() const { return reconnect_; }

  // Opens the port the component names with the settings its properties ask for: kOpened
  // (and kSettingsRefused when the line did not take them all), or kOpenFailed. From closed,
  // disconnected or reconnecting (which it stops). True when the port is open on return.
  // Exceptions other than the component's refusal (a log file that cannot be written) leave
  // it, the session closed.
  bool Open();
  // Closes the port (kClosed), or stops the reconnecting; nothing when closed already. The
  // component's error on closing (its log file) leaves it, the session closed.
  void Close();
  // Closes like Close, but keeps what has arrived (TSerialLine::EndReceiving): every burst
  // the line has delivered comes first, the one its read held last marked cut, with their
  // frames and what the framer holds (the frame the cut burst leaves open: kCut); then
  // kClosed, whose count is what the line had not delivered. As Close when not open.
  void EndReceivingAndClose();
  // Sends in pieces of kMaxSendPiece: kSent for each piece taken, kSendRefused for the first
  // refused (the rest is not sent). True when all went.
  bool Send(const void* bytes, std::size_t count);
  // Gives out whatever the framer holds (after the closing's last bursts, at the end).
  void FlushFrames();

  // The line while open. ApplyLineSettings sets it again with what the component's properties
  // ask for now: kLineSet with what was read back, then kSettingsRefused as at an opening when
  // it did not take them all; false when not open (nothing recorded) or not taken. SetDtr and
  // SetRts drive their line; SendBreak holds a break for `length`, then kBreakEnded (a new one
  // meanwhile restarts it). A request refused (not open included) is kControlRefused, and false.
  // What DTR and RTS are at an opening, and a refusal of it, follow the component's properties
  // (kControlRefused after kOpened).
  bool ApplyLineSettings();
  bool SetDtr(bool on);
  bool SetRts(bool on);
  bool SendBreak(std::chrono::milliseconds length);
  bool BreakInProgress() const;
  // Whether the modem lines' changes come as kModemLines records: from the next opening on.
  void WatchModemLines(bool on);

  // Bytes received and not yet delivered (the burst in progress); 0 when not open.
  std::uint32_t BytesInProgress();
  // The name a reconnection reopens: set at each opening (ReopenNameFor).
  const std::string& ReopenName() const { return reopenName_; }
  // Hang-up requests the component passed on, this opening's or not, and those of them the
  // session has looked at since (from the host's loop).
  unsigned HangupRequestsSeen() const { return hangupRequestsSeen_; }
  unsigned HangupRequestsLookedAt() const { return hangupRequestsLookedAt_; }
  const Reconnector& Reconnecting() const { return reconnector_; }
  // Whether the framer holds part of a frame (its deadline timer armed).
  bool HoldingFrame() const;
  // The options of the framer in use; none before the first burst of a framing or opening.
  const frames::Options* FramerInUse() const { return framer_ ? &framer_->options() : nullptr; }

  // Records a sink's calls back may make while one record is being delivered. A sink that
  // answers every record with another would never end: beyond this it fails a check.
  static constexpr std::size_t kMaxQueuedRecords = 1 << 16;

 private:
  // The component's events.
  void OnReceiveData(const void* buffer, std::uint16_t length);
  // A burst's record and its frames; a cut one flushes the framer, the frame left open cut.
  void Receive(const std::uint8_t* bytes, std::size_t length, Time arrival, Time firstByte,
               bool cut);
  // While the receiving ends: the burst held back until it is known whether it was the last.
  void GiveHeldBurst(bool cut);
  void OnLineError(DWORD errors, const std::string& text);
  void OnModemLines(DWORD status);
  // kControlRefused for `error` (0: nothing); true when there was none.
  bool ControlTaken(ControlLine control, bool on, DWORD error);
  bool SetControl(ControlLine control, bool on);
  void OnBreakDue();
  void OnHangupRequest();
  // The hang-up timer: acts on the last request if it is this opening's.
  void OnHangupDue();
  void Disconnect();
  void OnReconnectDue();
  void StopReconnecting();
  // The opening itself, for Open (reopening false) and the reconnecting.
  bool OpenNow(bool reopening);
  void NotOpened(bool reopening, const OpenFailure& failure);
  void Opened(bool reopening, const TLineSettings& asked);
  void OnFrameTimer();
  void ArmFrameTimer();
  void GiveFrames();

  Record Make(RecordKind kind) const;
  // Delivers `record` (or, inside a delivery, queues a copy for after it). A sink's exception
  // is kept for RaiseSinkError, so the records after it are still delivered.
  void Emit(Record record);
  // At the end of every call from outside: the first exception a sink threw, once.
  void RaiseSinkError();
  void CheckOwnerThread() const;

  checks::OwnerThread owner_;
  TSerialLine& line_;
  Host host_;
  Sink sink_;
  LineState state_;
  Framing framing_;
  bool reconnect_ = false;

  // The opening's facts: counted, so a late hang-up is told from a current one.
  unsigned openings_ = 0;
  TLineSettings openingAsked_;
  std::uint32_t openingReadInterval_ = 250;
  std::string reopenName_;

  std::optional<frames::Framer> framer_;  // made at the first burst of a framing or opening
  frames::FrameList frames_;
  std::unique_ptr<Timer> frameTimer_;

  RefusalRun refusalRun_;

  unsigned hangupOpening_ = 0;  // the opening the last request came during
  Time hangupLookUntil_{};
  unsigned hangupRequestsSeen_ = 0;
  unsigned hangupRequestsLookedAt_ = 0;
  bool hangupLookedAt_ = true;  // the last request has had its first look
  std::unique_ptr<Timer> hangupTimer_;

  Reconnector reconnector_;

  std::unique_ptr<Timer> breakTimer_;  // armed while SendBreak's break lasts

  // While EndReceivingAndClose waits for the line, the newest burst, held back.
  bool endingReceiving_ = false;
  std::optional<std::vector<std::uint8_t>> heldBurst_;
  Time heldBurstTime_{};
  Time heldBurstFirstByte_{};

  // Records made while one is being delivered, with the bytes they point to.
  struct Queued {
    Record record;
    std::vector<std::uint8_t> bytes;
  };
  std::deque<Queued> queued_;
  bool delivering_ = false;
  std::exception_ptr sinkError_;
};

}  // namespace session
