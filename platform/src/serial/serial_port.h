// An open serial port: overlapped reads, writes and comm-event waits over a PortBackend, run
// by one I/O engine thread per port.
//
// Design: the engine sleeps in poll() on the device descriptor and an eventfd. It always
// drains the device into a bounded receive queue (when the queue is full it stops asking, so
// the kernel holds the rest), so line errors are seen even while no read is pending. Reads are
// served from that queue; a pending read takes arriving bytes straight into its buffer. POLLOUT
// is armed only while a write is pending, and poll has a time-out only while a read has begun
// receiving (interval rule) or has a total time-out, or while received bytes wait unread and
// their interval has not yet passed (so a read that takes them needs no wake-up of the
// engine). With nothing pending and nothing arriving the engine makes no wake-ups at all.
//
// A reader keeping up with a flood is served without the engine: when the queue cannot fill a
// ReadFile, the caller reads the device itself (non-blocking, under mu_, through the same
// un-marking) before deciding whether the read finishes at once. That read takes what the
// kernel holds, up to the queue's room, landing straight in the read's buffer and the queue
// (PortBackend::ReceiveInto), so the ReadFiles after it are served from the queue. While ReadFiles
// keep finishing at once the engine leaves POLLIN unarmed and sleeps until a short grace period
// after the last of them (kDirectGrace), so arrivals wake only the reader, as they would a
// plain read() loop. A read that goes pending arms POLLIN again at once; when the grace ends
// with no reader, the engine goes back to draining the device itself. Hang-ups are still
// reported by poll, and line errors found by a reader's own reads raise their events as usual.
//
// When a read finishes at once (ReadFile returns TRUE): when the queue already holds the whole
// count; or when it holds some bytes and the read interval has already passed since the last
// one arrived; or, with ReadIntervalTimeout MAXDWORD and no totals, always. Otherwise it runs
// on and ends when its buffer is full, when the interval passes with no new byte after the
// first one, or at its total time-out. The outcome depends only on what has arrived and when.
//
// End of a stream (a backend that DeliversBeforeHangUp): the port stops asking the device, and
// a hang-up is only what is left once the bytes received before it are taken. A pending read
// holding bytes ends with them at once, a comm-event wait asking for EV_RXCHAR ends with it
// while bytes wait, writes fail as a hang-up, and the first ReadFile or WaitCommEvent that finds
// the queue empty raises the hang-up (ERROR_INVALID_HANDLE for it, the pending and later calls).
// A read thread that waits on both thus gets the last bytes before it learns of the end.
//
// The engine takes at most a few dozen receives in a row before it looks at deadlines, writes
// and its stop request again: a stream of protocol commands carries no data and never leaves
// the device drained, and the data bytes among them must not wait for it to pause. A backend
// may have bytes of its own to send (OwnOutput): POLLOUT is armed for them as for a write.
//
// Time-outs: ReadIntervalTimeout (0: unused), the read totals (Multiplier * count + Constant,
// 0: none) and the two MAXDWORD forms of the original (MAXDWORD/0/0: return what is there;
// MAXDWORD/MAXDWORD/c: first byte, or c ms) are honoured, by the rules of read_timing.h. Write
// time-outs are stored and read
// back but never end a write: writes end when all bytes have gone.
//
// Modem lines: a mask's EV_CTS, EV_DSR, EV_RLSD and EV_RING are the backend's to hear
// (WatchModemLines): it is told when the mask's modem bits change and while a wait for them is
// pending, and the port takes what it heard after every wake-up and receive. A mask without
// them never calls it, so everything else behaves as before.
//
// Thread rules: every member is guarded by mu_. Every write into caller memory (OVERLAPPED,
// buffer, count and mask words) happens under mu_, and GetOverlappedResult reads OVERLAPPED
// status under it, so a caller that learns of a completion through the port or its event sees
// all of it. One read, one write and one comm-event wait may be pending at a time, each from
// any thread; a second of the same kind fails with ERROR_BUSY. Lock order: mu_, then an
// event's own lock (signalling it), then the backend's own lock (docs/ARCHITECTURE.md has the
// whole order). Every *Locked member checks that its caller holds mu_ (platform/checks.h).
#pragma once

#include <platform/checks.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "checked_mutex.h"
#include "serial/arrival_times.h"
#include "serial/byte_ring.h"
#include "serial/device_object.h"
#include "serial/device_script.h"
#include "serial/port_backend.h"
#include "serial/read_timing.h"

namespace platform::serial {

class SerialPort final : public DeviceObject {
 public:
  // Starts the engine. nullptr (last error set) when it cannot.
  static std::shared_ptr<SerialPort> Open(std::unique_ptr<PortBackend> backend);
  ~SerialPort() override;

  DWORD FileType() const override { return FILE_TYPE_CHAR; }
  // Ends pending operations with ERROR_OPERATION_ABORTED, stops the engine, closes the device.
  void OnClose() override;

  BOOL Read(void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override;
  BOOL Write(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override;
  BOOL Result(OVERLAPPED* ov, DWORD* done, bool wait) override;
  BOOL GetState(DCB* dcb) override;
  BOOL SetState(const DCB& dcb) override;
  BOOL GetProperties(COMMPROP* properties) override;
  BOOL GetTimeouts(COMMTIMEOUTS* timeouts) override;
  BOOL SetTimeouts(const COMMTIMEOUTS& timeouts) override;
  BOOL SetMask(DWORD mask) override;
  BOOL GetMask(DWORD* mask) override;
  BOOL WaitEvent(DWORD* mask, OVERLAPPED* ov) override;
  BOOL ClearError(DWORD* errors, COMSTAT* status) override;
  BOOL Purge(DWORD flags) override;
  BOOL FirstArrival(const OVERLAPPED* ov, std::chrono::steady_clock::time_point* at) override;
  BOOL EscapeFunction(DWORD function) override;
  BOOL GetModemStatus(DWORD* status) override;

  // For backends driven from outside (any thread, no backend lock held):
  void Wake();
  // Takes what the device holds into the queue now, on the calling thread: input that was
  // waiting before the open is then there for the very first read or event wait.
  void ReceiveNow();                   // the backend has news: ask it again
  void CompleteCommEvent(DWORD mask);  // end the pending comm-event wait with this mask word
  void HangUp();                       // the device went away
  void ModemLinesChanged();            // the backend has modem-line events: take them now

  static constexpr std::size_t kReceiveQueueBytes = 64 * 1024;
  // How long after a ReadFile that finished at once the engine trusts the reader to come back.
  // It bounds how late a line error or event is seen when a reader stops between reads, and
  // costs the engine one wake-up per period while a flood lasts.
  static constexpr std::chrono::milliseconds kDirectGrace{50};

 private:
  using Clock = ReadClock;

  // Where the link is, in the only order it moves (MoveLinkLocked):
  enum class LinkState {
    kOpen,
    // poll reported the far end gone while the queue could take no more: writes are refused
    // and the descriptor stays out of the set, or poll would report it again at once, until
    // there is room to read the rest.
    kPeerGone,
    // The stream has ended with bytes still to hand over (see HangUpLocked); kHungUp follows.
    kStreamEnded,
    kHungUp,
    kClosed,  // the handle was closed: the engine stops
  };

  // The engine thread (MoveEngineLocked). While kPolling (not yet poked) the armed_* fields say
  // what its poll() waits for.
  enum class EngineState { kAwake, kPolling, kPoked };

  // A receiver in the backend's Receive without mu_ (MoveReceiveLocked).
  enum class ReceiveState { kIdle, kOutsideLock };

  struct Op {
    bool active = false;
    OVERLAPPED* ov = nullptr;
    std::shared_ptr<detail::Waitable> event;
  };
  struct ReadOp : Op {
    std::uint8_t* buffer = nullptr;
    DWORD want = 0;
    DWORD got = 0;
    ReadLimits limits;
    std::optional<Clock::time_point> firstArrival;  // of its first byte, once it has one
  };
  struct WriteOp : Op {
    const std::uint8_t* bytes = nullptr;
    DWORD size = 0;
    DWORD done = 0;
  };
  struct EventOp : Op {
    DWORD* mask = nullptr;
  };

  // Tests that break the port's rules on purpose, to see the checks catch it.
  friend struct SerialPortRuleProbe;

  explicit SerialPort(std::unique_ptr<PortBackend> backend);
  bool StartEngine();
  void EngineLoop();

  // All *Locked members need mu_ held (and check it).
  bool UsableLocked(const char* call, DWORD arg);
  bool BeginLocked(Op& op, OVERLAPPED* ov);
  void FinishLocked(Op& op, DWORD status, DWORD count);
  void FinishReadLocked(DWORD status);
  void FinishWriteLocked(DWORD status);
  void FinishEventLocked(DWORD status, DWORD mask);
  bool FailsNowLocked(const char* call, std::optional<DWORD>* pendingFailure = nullptr);
  BOOL WaitSyncLocked(std::unique_lock<detail::CheckedMutex>& lock, OVERLAPPED* ov, DWORD* done);
  void RunsOnLocked(Op& op);
  void NotifyPendingLocked();
  // Tells the backend which modem-line events the mask asks for and whether a wait for them
  // is pending; raises what it saw of those watched until now. Returns the backend's error.
  DWORD WatchModemLinesLocked(DWORD events, bool waiting);
  void TakeModemEventsLocked();

  std::size_t RoomLocked() const;
  bool ReceiveLocked(std::unique_lock<detail::CheckedMutex>& lock);
  void TakeKeptInputLocked(std::unique_lock<detail::CheckedMutex>& lock);
  void ReceiveInCallerLocked();
  bool HandleReceiveLocked(const ReceiveResult& r);
  bool DirectGraceLocked(Clock::time_point now) const;
  bool WantInLocked(Clock::time_point now) const;
  bool WantOutLocked() const;
  void SendOwnOutputLocked();
  void PlaceLocked(const std::uint8_t* bytes, std::size_t n);
  void ArrivedLocked(std::size_t n, DWORD lineErrors);
  void RaiseEventsLocked(DWORD events);
  void SendLocked();
  ReadProgress ProgressLocked() const;
  bool ReadDoneLocked(Clock::time_point now) const;
  std::optional<Clock::time_point> NextDeadlineLocked() const;
  // `now` must be the time POLLIN was decided at (WantInLocked): a grace that ends between two
  // readings of the clock would otherwise leave the engine with neither POLLIN nor a deadline.
  std::optional<Clock::time_point> EngineDeadlineLocked(Clock::time_point now) const;
  void CheckDeadlinesLocked();
  void HangUpLocked();
  // Nothing more will come from the device (or the port is closed).
  bool GoneLocked() const {
    CheckLockHeld();
    return link_ >= LinkState::kStreamEnded;
  }
  void SettleEndLocked();
  void DeviceLostLocked();
  void WakeIfNeededLocked();
  void PokeLocked();
  void Poke();
  void MoveLinkLocked(LinkState to);
  void MoveEngineLocked(EngineState to);
  void MoveReceiveLocked(ReceiveState to);
  void CheckLockHeld() const {
    COMUNICACAO_CHECK(mu_.HeldByCaller(), "SerialPort: a *Locked member runs with mu_ held");
  }

  mutable detail::CheckedMutex mu_;
  std::condition_variable_any completed_;       // any operation ended
  std::condition_variable_any engineReceived_;  // receive_ went back to kIdle
  std::unique_ptr<PortBackend> backend_;
  DeviceScript* const script_;  // the backend's, for a scripted device; else nullptr
  int wakeFd_ = -1;
  std::thread engine_;
  LinkState link_ = LinkState::kOpen;

  // While kPolling (not yet poked) the armed_* fields say what the engine's poll() waits for.
  EngineState engineState_ = EngineState::kAwake;
  bool armedIn_ = false;
  bool armedOut_ = false;
  std::optional<Clock::time_point> armedDeadline_;

  ByteRing queue_{kReceiveQueueBytes};
  ArrivalTimes queueArrivals_;  // when the bytes in queue_ came
  // The last read that ended successfully with bytes, and when its first byte came.
  struct EndedRead {
    const OVERLAPPED* ov = nullptr;
    Clock::time_point firstArrival{};
  } lastRead_;
  // Landing area for received bytes: ReceiveLocked's while kOutsideLock, else a reader's that
  // holds mu_. kOutsideLock also marks the backend's Receive as taken (MoveReceiveLocked).
  std::unique_ptr<std::uint8_t[]> staging_;
  ReceiveState receive_ = ReceiveState::kIdle;
  std::uint64_t rxGeneration_ = 0;  // counts receive purges
  Clock::time_point lastArrival_{};
  // Until then a reader is taking the bytes itself: the engine leaves POLLIN unarmed unless a
  // read is pending.
  Clock::time_point directUntil_{};

  DCB dcb_;
  COMMTIMEOUTS timeouts_{};
  DWORD mask_ = 0;
  DWORD pendingEvents_ = 0;             // events seen while no wait was outstanding
  std::optional<DWORD> scriptedEvent_;  // CompleteCommEvent with no wait outstanding
  DWORD errorWord_ = 0;
  // The modem-line events the backend was last told to watch (kModemEvents bits of mask_), and
  // whether it was told a wait for them is pending. With none, the backend is never asked.
  DWORD watchedModem_ = 0;
  bool modemWaiting_ = false;

  ReadOp read_;
  WriteOp write_;
  EventOp event_;
  OVERLAPPED syncRead_{}, syncWrite_{}, syncEvent_{};
};

}  // namespace platform::serial
