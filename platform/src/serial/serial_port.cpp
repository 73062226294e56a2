#include "serial/serial_port.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "errno_map.h"
#include "serial/line_settings.h"

namespace platform::serial {
namespace {

constexpr std::size_t kStagingBytes = 16 * 1024;
constexpr std::size_t kMinRoom = 2;  // one data byte plus a 0xFF held back by the un-marking
constexpr DWORD kValidEventBits = 0x1FFF;
constexpr DWORD kLineErrorEvents = EV_ERR | EV_BREAK;
// Receives in one go before the engine looks at its deadlines, writes and stop request again:
// a stream of protocol commands brings no data and never leaves the device drained, and the
// bytes it carries must not wait for it to pause.
constexpr int kMaxReceiveRounds = 32;

int PollTimeout(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  if (!deadline) return -1;
  auto remaining = *deadline - std::chrono::steady_clock::now();
  if (remaining <= std::chrono::steady_clock::duration::zero()) return 0;
  auto us = std::chrono::duration_cast<std::chrono::microseconds>(remaining).count();
  long long ms = (us + 999) / 1000;  // round up: waking early would only spin
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

}  // namespace

std::shared_ptr<SerialPort> SerialPort::Open(std::unique_ptr<PortBackend> backend) {
  std::shared_ptr<SerialPort> port(new SerialPort(std::move(backend)));
  if (!port->StartEngine()) return nullptr;
  return port;
}

SerialPort::SerialPort(std::unique_ptr<PortBackend> backend)
    : backend_(std::move(backend)),
      script_(dynamic_cast<DeviceScript*>(backend_.get())),
      staging_(std::make_unique_for_overwrite<std::uint8_t[]>(kStagingBytes)),
      dcb_(DefaultDcb()) {}

SerialPort::~SerialPort() {
  OnClose();
}

bool SerialPort::StartEngine() {
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wakeFd_ < 0) {
    detail::SetLastErrorFromErrno(errno);
    return false;
  }
  // The backend's own thread stops before the descriptor closes (OnClose: Close, then close).
  backend_->SetWaker([fd = wakeFd_] {
    std::uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  });
  try {
    engine_ = std::thread(&SerialPort::EngineLoop, this);
  } catch (const std::system_error&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  return true;
}

void SerialPort::OnClose() {
  {
    std::lock_guard lock(mu_);
    if (link_ == LinkState::kClosed) return;
    if (script_) script_->Record("CloseHandle", 0);
    MoveLinkLocked(LinkState::kClosed);
    if (read_.active) FinishReadLocked(ERROR_OPERATION_ABORTED);
    if (write_.active) FinishWriteLocked(ERROR_OPERATION_ABORTED);
    if (event_.active) FinishEventLocked(ERROR_OPERATION_ABORTED, 0);
    Poke();
  }
  if (engine_.joinable()) engine_.join();
  std::lock_guard lock(mu_);
  backend_->Close();
  if (wakeFd_ >= 0) close(wakeFd_);
  wakeFd_ = -1;
}

// ---------------------------------------------------------------------------------------------
// Operation bookkeeping

bool SerialPort::UsableLocked(const char* call, DWORD arg) {
  CheckLockHeld();
  if (script_) script_->Record(call, arg);
  if (link_ >= LinkState::kHungUp) {
    if (link_ == LinkState::kHungUp && event_.active)
      FinishEventLocked(ERROR_INVALID_HANDLE, 0);  // see HangUpLocked
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  return true;
}

bool SerialPort::BeginLocked(Op& op, OVERLAPPED* ov) {
  CheckLockHeld();
  COMUNICACAO_CHECK(!op.active, "SerialPort: one operation of a kind at a time");
  std::shared_ptr<detail::Waitable> event;
  if (ov->hEvent != nullptr) {
    event = detail::LookupHandleAs<detail::Waitable>(ov->hEvent);
    if (!event) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  ov->Internal = ERROR_IO_PENDING;
  ov->InternalHigh = 0;
  op.active = true;
  op.ov = ov;
  op.event = std::move(event);
  return true;
}

void SerialPort::FinishLocked(Op& op, DWORD status, DWORD count) {
  CheckLockHeld();
  COMUNICACAO_CHECK(op.active && op.ov != nullptr, "SerialPort: only a pending operation ends");
  COMUNICACAO_CHECK(status != ERROR_IO_PENDING, "SerialPort: an operation ends with its outcome");
  op.ov->Internal = status;
  op.ov->InternalHigh = count;
  op.active = false;
  op.ov = nullptr;
  std::shared_ptr<detail::Waitable> event = std::move(op.event);
  op.event.reset();
  if (event) event->SetSignaled(true);
  completed_.notify_all();
  NotifyPendingLocked();
}

void SerialPort::FinishReadLocked(DWORD status) {
  CheckLockHeld();
  COMUNICACAO_CHECK(read_.got <= read_.want, "SerialPort: a read never holds more than it asked");
  if (status == ERROR_SUCCESS && read_.got > 0 && read_.firstArrival) {
    lastRead_ = {read_.ov, *read_.firstArrival};
  } else if (lastRead_.ov == read_.ov) {
    lastRead_ = {};
  }
  FinishLocked(read_, status, read_.got);
}
void SerialPort::FinishWriteLocked(DWORD status) {
  CheckLockHeld();
  COMUNICACAO_CHECK(write_.done <= write_.size, "SerialPort: a write never moves more than it has");
  FinishLocked(write_, status, write_.done);
  backend_->WriteEnded();
}

// The device's script may fail any call: true when this one fails at once (last error set).
// An operation's failure that the script reports as pending first goes to *pendingFailure
// instead, for the operation to end with.
bool SerialPort::FailsNowLocked(const char* call, std::optional<DWORD>* pendingFailure) {
  CheckLockHeld();
  DWORD error = 0;
  bool pending = false;
  if (!script_ || !script_->TakeFailure(call, &error, &pending)) return false;
  if (pending && pendingFailure) {
    *pendingFailure = error;
    return false;
  }
  SetLastError(error);
  return true;
}

void SerialPort::FinishEventLocked(DWORD status, DWORD mask) {
  CheckLockHeld();
  if (status == ERROR_SUCCESS && event_.mask != nullptr) *event_.mask = mask;
  FinishLocked(event_, status, 0);
  // The backend stops listening; the wait's end is this outcome whatever it says.
  if (modemWaiting_) WatchModemLinesLocked(watchedModem_, false);
}

DWORD SerialPort::WatchModemLinesLocked(DWORD events, bool waiting) {
  CheckLockHeld();
  DWORD seen = 0;
  const DWORD error = backend_->WatchModemLines(events, waiting, &seen);
  // Told first, so an event that ends the wait below finds the watch as it now is.
  watchedModem_ = events;
  modemWaiting_ = waiting && error == ERROR_SUCCESS;
  if (seen) RaiseEventsLocked(seen);
  return error;
}

void SerialPort::TakeModemEventsLocked() {
  CheckLockHeld();
  if (watchedModem_ == 0) return;
  if (const DWORD events = backend_->TakeModemEvents()) RaiseEventsLocked(events);
}

// `ov` is the call's own record: an operation that ended at once has let go of it already.
BOOL SerialPort::WaitSyncLocked(std::unique_lock<detail::CheckedMutex>& lock, OVERLAPPED* ov,
                                DWORD* done) {
  CheckLockHeld();
  WakeIfNeededLocked();
  completed_.wait(lock, [&] { return ov->Internal != ERROR_IO_PENDING; });
  if (done) *done = static_cast<DWORD>(ov->InternalHigh);
  if (ov->Internal == ERROR_SUCCESS) return TRUE;
  SetLastError(static_cast<DWORD>(ov->Internal));
  return FALSE;
}

// The call returns with its operation pending: only now is its event reset, so an operation
// that ends at once sets it without taking the event's lock twice. Nothing can end it
// meanwhile: mu_ has been held since it began.
void SerialPort::RunsOnLocked(Op& op) {
  CheckLockHeld();
  if (op.event) op.event->SetSignaled(false);
  NotifyPendingLocked();
}

void SerialPort::NotifyPendingLocked() {
  CheckLockHeld();
  if (script_) script_->PendingChanged(read_.active, write_.active, event_.active);
}

namespace {

// The end of a call that began an operation: at once, or running on.
BOOL Conclude(OVERLAPPED* ov, bool runsOn, DWORD* done) {
  if (runsOn) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  if (ov->Internal == ERROR_SUCCESS) {
    if (done) *done = static_cast<DWORD>(ov->InternalHigh);
    return TRUE;
  }
  SetLastError(static_cast<DWORD>(ov->Internal));
  return FALSE;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Reads

BOOL SerialPort::Read(void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  std::unique_lock lock(mu_);
  // Bytes the engine is reading right now are about to be queued: wait for them (a system
  // call's time) so whether the read finishes at once does not hang on that race.
  if (backend_->ReceivesInCaller())
    engineReceived_.wait(lock, [&] { return receive_ == ReceiveState::kIdle; });
  SettleEndLocked();
  if (!UsableLocked("ReadFile", count)) return FALSE;
  if (read_.active) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  std::optional<DWORD> failure;  // the script fails it after ERROR_IO_PENDING
  if (FailsNowLocked("ReadFile", &failure)) return FALSE;
  const bool sync = ov == nullptr;
  if (sync) ov = &syncRead_;
  if (!BeginLocked(read_, ov)) return FALSE;
  read_.buffer = static_cast<std::uint8_t*>(buffer);
  read_.want = count;
  read_.got = 0;
  read_.limits = {};
  read_.firstArrival.reset();

  bool forcedPending = false;
  bool zeroPending = false;
  if (failure) {
    FinishReadLocked(*failure);
    forcedPending = true;
  } else if (script_ && script_->TakeZeroRead(&zeroPending)) {
    FinishReadLocked(ERROR_SUCCESS);
    forcedPending = zeroPending;
  } else {
    const auto now = Clock::now();
    read_.limits = BeginRead(timeouts_, count, now);
    read_.got = static_cast<DWORD>(queue_.Pop(read_.buffer, count));
    read_.firstArrival = queueArrivals_.Take(read_.got);
    // What the queue cannot give may already be in the kernel: take it here rather than wait
    // for the engine to wake, read it and wake us. Its arrival time is now, so a read it does
    // not fill runs on for the interval like any other.
    if (read_.got < read_.want) ReceiveInCallerLocked();
    // After the end of a stream nothing more will come: the read takes what is queued.
    if (read_.active && (read_.limits.returnsAtOnce || link_ == LinkState::kStreamEnded ||
                         FilledBy(read_.limits, ProgressLocked()) || ReadDoneLocked(now))) {
      FinishReadLocked(ERROR_SUCCESS);
    }
    if (!read_.active && ov->Internal == ERROR_SUCCESS) directUntil_ = Clock::now() + kDirectGrace;
  }
  if (read_.active) RunsOnLocked(read_);
  if (sync) return WaitSyncLocked(lock, ov, done);
  WakeIfNeededLocked();
  return Conclude(ov, read_.active || forcedPending, done);
}

// Arrivals go to a pending read first and the rest to the queue; a read that is pending has
// emptied the queue when it began, so the queue's free space is what may be taken in.
std::size_t SerialPort::RoomLocked() const {
  CheckLockHeld();
  return queue_.Free();
}

// A backend that waited for a server's answer (settings, purge) took the bytes that came
// meanwhile off the descriptor, so the engine's poll will not report them: take them now, for
// a read or an event wait already pending.
void SerialPort::TakeKeptInputLocked(std::unique_lock<detail::CheckedMutex>& lock) {
  CheckLockHeld();
  if (backend_->KeepsInputWhileWaiting() && backend_->PendingInput() > 0) ReceiveLocked(lock);
  TakeModemEventsLocked();
}

void SerialPort::ReceiveNow() {
  std::unique_lock lock(mu_);
  if (ReceiveLocked(lock)) PokeLocked();  // the engine takes the rest
}

// True when it stopped at its round limit with more to take.
bool SerialPort::ReceiveLocked(std::unique_lock<detail::CheckedMutex>& lock) {
  CheckLockHeld();
  for (int rounds = 0;;) {
    // One receiver at a time: staging_ and the backend's receive side are the receiver's.
    engineReceived_.wait(lock, [&] { return receive_ == ReceiveState::kIdle; });
    // A pending read always emptied the queue when it began and arrivals go to it first, so
    // the queue's free space bounds what can be taken whatever happens to the read meanwhile.
    const std::size_t room = std::min(RoomLocked(), kStagingBytes);
    if (room < kMinRoom || GoneLocked()) return false;
    const std::uint64_t generation = rxGeneration_;
    // The device is read without the lock, so callers are not held up by the system call;
    // ReceiveState::kOutsideLock keeps readers off the backend and staging_ meanwhile.
    MoveReceiveLocked(ReceiveState::kOutsideLock);
    lock.unlock();
    ReceiveResult r = backend_->Receive(staging_.get(), room);
    lock.lock();
    MoveReceiveLocked(ReceiveState::kIdle);
    engineReceived_.notify_all();
    if (rxGeneration_ != generation) {  // purged meanwhile: these bytes were cleared too
      backend_->ResetReceive();
      return false;
    }
    if (r.status == IoStatus::kProgress) PlaceLocked(staging_.get(), r.bytes);
    if (!HandleReceiveLocked(r)) return false;
    if (++rounds == kMaxReceiveRounds) return true;
  }
}

// A reader's own look at the device, under mu_, so nothing else can touch the queue, the read
// or staging_ meanwhile (Read has waited out any receive of the engine's).
void SerialPort::ReceiveInCallerLocked() {
  CheckLockHeld();
  if (!backend_->ReceivesInCaller()) return;
  COMUNICACAO_CHECK(receive_ == ReceiveState::kIdle,
                    "SerialPort: one receiver of the device at a time");
  // Take what the kernel holds, up to the queue's room: the read is served from it and the rest
  // waits in the queue for the next ReadFile, which then needs no system call. The read
  // emptied the queue when it began (or is full), so anything over its need fits there.
  // A short read is tried once more: the kernel may have had more on its way to the line
  // discipline (a tty read with nothing left waits for that hand-over, a non-blocking one too).
  bool askedAgain = false;
  for (int rounds = 0; rounds < kMaxReceiveRounds && read_.active && !GoneLocked(); ++rounds) {
    const std::size_t need = read_.want - read_.got;
    ReceiveResult r;
    if (backend_->ReceivesInPlace()) {
      ReceiveArea area;
      area.Add(read_.buffer + read_.got, need);
      const ByteRing::FreeRuns free = queue_.Space();
      area.Add(free.first.at, free.first.size);
      area.Add(free.second.at, free.second.size);
      if (area.Room() < kMinRoom) return;
      r = backend_->ReceiveInto(area);
      COMUNICACAO_CHECK(r.bytes <= area.Room(), "SerialPort: arrivals fit the receive queue");
      if (r.status == IoStatus::kProgress) {
        const std::size_t inRead = std::min(r.bytes, need);
        read_.got += static_cast<DWORD>(inRead);
        queue_.Commit(r.bytes - inRead);
        queueArrivals_.Add(r.bytes - inRead, Clock::now());
      }
    } else {
      const std::size_t room = std::min(need + queue_.Free(), kStagingBytes);
      if (room < kMinRoom) return;
      r = backend_->Receive(staging_.get(), room);
      if (r.status == IoStatus::kProgress) PlaceLocked(staging_.get(), r.bytes);
    }
    const bool progress = r.status == IoStatus::kProgress && r.bytes > 0;
    if (!HandleReceiveLocked(r)) {
      if (!progress || askedAgain) return;
      askedAgain = true;
    }
  }
}

// Delivers what a Receive brought (already placed in the read and the queue); true when the
// device may hold more now.
bool SerialPort::HandleReceiveLocked(const ReceiveResult& r) {
  CheckLockHeld();
  TakeModemEventsLocked();  // a protocol's line news come with its stream
  switch (r.status) {
    case IoStatus::kProgress:
      ArrivedLocked(r.bytes, r.lineErrors);
      return !r.drained;
    case IoStatus::kWouldBlock:
      return false;
    case IoStatus::kHungUp:
    case IoStatus::kFailed:  // a device that fails its reads can no longer be served
      HangUpLocked();
      return false;
  }
  return false;
}

bool SerialPort::DirectGraceLocked(Clock::time_point now) const {
  CheckLockHeld();
  return backend_->ReceivesInCaller() && now < directUntil_;
}

// Whether the engine should be woken by arriving bytes: not while a reader takes them itself.
bool SerialPort::WantInLocked(Clock::time_point now) const {
  CheckLockHeld();
  return !GoneLocked() && RoomLocked() >= kMinRoom && (read_.active || !DirectGraceLocked(now)) &&
         !backend_->OwnOutputState().holdsInput;
}

bool SerialPort::WantOutLocked() const {
  CheckLockHeld();
  return !GoneLocked() && (write_.active || backend_->OwnOutputState().pending);
}

// What the backend owes the far end goes out when there is room; one that is not taken in time
// ends the connection like a reset would.
void SerialPort::SendOwnOutputLocked() {
  CheckLockHeld();
  if (GoneLocked()) return;
  if (backend_->SendOwnOutput() == IoStatus::kHungUp) HangUpLocked();
}

// Arrivals go to a pending read first and the rest to the queue.
void SerialPort::PlaceLocked(const std::uint8_t* bytes, std::size_t n) {
  CheckLockHeld();
  std::size_t used = 0;
  if (read_.active) {
    used = std::min<std::size_t>(n, read_.want - read_.got);
    std::memcpy(read_.buffer + read_.got, bytes, used);
    read_.got += static_cast<DWORD>(used);
  }
  COMUNICACAO_CHECK(n - used <= queue_.Free(), "SerialPort: arrivals fit the receive queue");
  queue_.Push(bytes + used, n - used);  // fits: at most RoomLocked() was asked for
  queueArrivals_.Add(n - used, Clock::now());
}

// n bytes have been placed (PlaceLocked, or received in place): their events, and the end of
// a read they fill.
void SerialPort::ArrivedLocked(std::size_t n, DWORD lineErrors) {
  CheckLockHeld();
  DWORD events = 0;
  if (n > 0) {
    lastArrival_ = Clock::now();
    events |= EV_RXCHAR;
    if (read_.active && read_.got > 0 && !read_.firstArrival) read_.firstArrival = lastArrival_;
  }
  if (lineErrors != 0) {
    errorWord_ |= lineErrors;
    events |= EV_ERR;
    if (lineErrors & CE_BREAK) events |= EV_BREAK;
  }
  if (events) RaiseEventsLocked(events);
  if (read_.active && FilledBy(read_.limits, ProgressLocked())) FinishReadLocked(ERROR_SUCCESS);
}

ReadProgress SerialPort::ProgressLocked() const {
  CheckLockHeld();
  return {read_.got, read_.want, lastArrival_};
}

bool SerialPort::ReadDoneLocked(Clock::time_point now) const {
  CheckLockHeld();
  return read_.active && TimedOut(read_.limits, IntervalOf(timeouts_), ProgressLocked(), now);
}

std::optional<SerialPort::Clock::time_point> SerialPort::NextDeadlineLocked() const {
  CheckLockHeld();
  if (!read_.active) return std::nullopt;
  return ReadDeadline(read_.limits, IntervalOf(timeouts_), ProgressLocked());
}

std::optional<SerialPort::Clock::time_point> SerialPort::EngineDeadlineLocked(
    Clock::time_point now) const {
  CheckLockHeld();
  std::optional<Clock::time_point> deadline = NextDeadlineLocked();
  // While unread bytes are young, sleep no longer than their interval: a read that takes them
  // then ends at the time the engine wakes anyway, so it need not be woken for it. Once the
  // interval has passed this stops, so a quiet line still costs no wake-ups.
  if (queue_.Size() > 0) {
    const auto young = YoungBytesDeadline(IntervalOf(timeouts_), lastArrival_, now);
    if (young && (!deadline || *young < *deadline)) deadline = young;
  }
  // While a reader takes the bytes itself, look again when its grace ends.
  if (!read_.active && DirectGraceLocked(now) && (!deadline || directUntil_ < *deadline)) {
    deadline = directUntil_;
  }
  return deadline;
}

void SerialPort::CheckDeadlinesLocked() {
  CheckLockHeld();
  if (ReadDoneLocked(Clock::now())) FinishReadLocked(ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Writes

BOOL SerialPort::Write(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) {
  std::unique_lock lock(mu_);
  if (!UsableLocked("WriteFile", count)) return FALSE;
  if (link_ >= LinkState::kPeerGone) {  // the far end is gone, only its last bytes are left
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (write_.active) {
    SetLastError(ERROR_BUSY);
    return FALSE;
  }
  std::optional<DWORD> failure;  // the script fails it after ERROR_IO_PENDING
  if (FailsNowLocked("WriteFile", &failure)) return FALSE;
  const bool sync = ov == nullptr;
  if (sync) ov = &syncWrite_;
  if (!BeginLocked(write_, ov)) return FALSE;
  write_.bytes = static_cast<const std::uint8_t*>(buffer);
  write_.size = count;
  write_.done = 0;
  bool forcedPending = false;
  if (failure) {
    FinishWriteLocked(*failure);
    forcedPending = true;
  } else {
    SendLocked();
  }
  if (write_.active) RunsOnLocked(write_);
  if (sync) return WaitSyncLocked(lock, ov, done);
  WakeIfNeededLocked();
  return Conclude(ov, write_.active || forcedPending, done);
}

void SerialPort::SendLocked() {
  CheckLockHeld();
  while (write_.active && write_.done < write_.size) {
    SendResult r = backend_->Send(write_.bytes + write_.done, write_.size - write_.done);
    switch (r.status) {
      case IoStatus::kProgress:
        write_.done += static_cast<DWORD>(r.bytes);
        if (r.endNow) {
          FinishWriteLocked(ERROR_SUCCESS);
          return;
        }
        if (r.bytes == 0) return;  // nothing taken: wait for the device, do not spin
        break;
      case IoStatus::kWouldBlock:
        return;
      case IoStatus::kHungUp:
        if (backend_->DeliversBeforeHangUp()) {
          // The far end's last bytes may still be in the kernel: the write ends, and the
          // engine reads them before the hang-up, as when its own poll finds the far end gone.
          if (link_ < LinkState::kPeerGone) MoveLinkLocked(LinkState::kPeerGone);
          FinishWriteLocked(ERROR_INVALID_HANDLE);
          PokeLocked();
          return;
        }
        HangUpLocked();
        return;
      case IoStatus::kFailed:
        FinishWriteLocked(r.error);
        return;
    }
  }
  if (write_.active && write_.done == write_.size) FinishWriteLocked(ERROR_SUCCESS);
}

// ---------------------------------------------------------------------------------------------
// Results

BOOL SerialPort::Result(OVERLAPPED* ov, DWORD* done, bool wait) {
  std::unique_lock lock(mu_);
  if (script_) script_->Record("GetOverlappedResult", 0);
  if (link_ == LinkState::kClosed) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (FailsNowLocked("GetOverlappedResult")) return FALSE;
  auto running = [&] {
    return (read_.active && read_.ov == ov) || (write_.active && write_.ov == ov) ||
           (event_.active && event_.ov == ov);
  };
  if (running()) {
    if (!wait) {
      SetLastError(ERROR_IO_INCOMPLETE);
      return FALSE;
    }
    completed_.wait(lock, [&] { return !running(); });
  }
  if (done) *done = static_cast<DWORD>(ov->InternalHigh);
  if (ov->Internal == ERROR_SUCCESS) return TRUE;
  SetLastError(static_cast<DWORD>(ov->Internal));
  return FALSE;
}

// ---------------------------------------------------------------------------------------------
// Comm events and errors

void SerialPort::RaiseEventsLocked(DWORD events) {
  CheckLockHeld();
  if (event_.active && (events & mask_)) {
    FinishEventLocked(ERROR_SUCCESS, events & mask_);
    events &= ~mask_;
  }
  // Line errors are kept for the next wait whatever the mask, so none is missed by a reader
  // that sets its mask after they came; other events only when asked for.
  pendingEvents_ |= events & (kLineErrorEvents | mask_);
}

BOOL SerialPort::SetMask(DWORD mask) {
  std::lock_guard lock(mu_);
  if (!UsableLocked("SetCommMask", mask)) return FALSE;
  if (FailsNowLocked("SetCommMask")) return FALSE;
  if (mask & ~kValidEventBits) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (event_.active) FinishEventLocked(ERROR_SUCCESS, 0);
  if ((mask_ | mask) & kModemEvents) {
    // What the lines did under the old mask is kept for it; the new one counts from now on.
    if (const DWORD error = WatchModemLinesLocked(mask & kModemEvents, false)) {
      SetLastError(error);
      return FALSE;
    }
  }
  mask_ = mask;
  return TRUE;
}

BOOL SerialPort::GetMask(DWORD* mask) {
  std::lock_guard lock(mu_);
  if (!UsableLocked("GetCommMask", 0)) return FALSE;
  *mask = mask_;
  return TRUE;
}

BOOL SerialPort::WaitEvent(DWORD* mask, OVERLAPPED* ov) {
  std::unique_lock lock(mu_);
  SettleEndLocked();
  if (!UsableLocked("WaitCommEvent", 0)) return FALSE;
  if (event_.active) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::optional<DWORD> failure;  // the script fails it after ERROR_IO_PENDING
  if (FailsNowLocked("WaitCommEvent", &failure)) return FALSE;
  if (!failure && mask_ == 0 && !scriptedEvent_) {  // nothing could ever end the wait
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool sync = ov == nullptr;
  if (sync) ov = &syncEvent_;
  if (!BeginLocked(event_, ov)) return FALSE;
  event_.mask = mask;
  bool forcedPending = false;
  if (failure) {
    FinishEventLocked(*failure, 0);
    forcedPending = true;
  } else if (scriptedEvent_) {
    FinishEventLocked(ERROR_SUCCESS, *scriptedEvent_);
    scriptedEvent_.reset();
  } else if (DWORD ready = pendingEvents_ & mask_) {
    pendingEvents_ &= ~ready;
    FinishEventLocked(ERROR_SUCCESS, ready);
  } else if (link_ == LinkState::kStreamEnded &&
             (mask_ & EV_RXCHAR)) {  // the bytes left are all that will come
    FinishEventLocked(ERROR_SUCCESS, EV_RXCHAR);
  }
  if (event_.active && (mask_ & kModemEvents)) {
    // First what the lines did since the last look; only a wait still pending listens on.
    DWORD error = WatchModemLinesLocked(mask_ & kModemEvents, false);
    if (error == ERROR_SUCCESS && event_.active) {
      error = WatchModemLinesLocked(mask_ & kModemEvents, true);
    }
    if (error != ERROR_SUCCESS && event_.active) FinishEventLocked(error, 0);
  }
  if (event_.active) RunsOnLocked(event_);
  if (sync) return WaitSyncLocked(lock, ov, nullptr);
  return Conclude(ov, event_.active || forcedPending, nullptr);
}

void SerialPort::CompleteCommEvent(DWORD mask) {
  std::lock_guard lock(mu_);
  if (link_ >= LinkState::kHungUp) return;
  if (event_.active) {
    FinishEventLocked(ERROR_SUCCESS, mask);
  } else {
    scriptedEvent_ = mask;
  }
}

BOOL SerialPort::ClearError(DWORD* errors, COMSTAT* status) {
  std::unique_lock lock(mu_);
  // Bytes the engine is moving from the device into the queue are in neither count meanwhile.
  engineReceived_.wait(lock, [&] { return receive_ == ReceiveState::kIdle; });
  if (!UsableLocked("ClearCommError", 0)) return FALSE;
  if (FailsNowLocked("ClearCommError")) return FALSE;
  if (errors) *errors = errorWord_;
  errorWord_ = 0;
  pendingEvents_ &= ~kLineErrorEvents;  // the errors they announced have been collected
  if (status) {
    *status = COMSTAT{};
    // A reader taking bytes itself leaves the rest with the device: they count as received.
    // So do the bytes a pending read has taken: they are not read until it ends.
    const std::size_t inRead = read_.active ? read_.got : 0;
    status->cbInQue = static_cast<DWORD>(inRead + queue_.Size() + backend_->PendingInput());
    status->cbOutQue = write_.active ? write_.size - write_.done : 0;
  }
  return TRUE;
}

BOOL SerialPort::FirstArrival(const OVERLAPPED* ov, std::chrono::steady_clock::time_point* at) {
  std::unique_lock lock(mu_);
  if (ov == nullptr || ov != lastRead_.ov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *at = lastRead_.firstArrival;
  return TRUE;
}

BOOL SerialPort::Purge(DWORD flags) {
  std::unique_lock lock(mu_);
  if (!UsableLocked("PurgeComm", flags)) return FALSE;
  if (FailsNowLocked("PurgeComm")) return FALSE;
  constexpr DWORD kAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;
  if (flags & ~kAll) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if ((flags & PURGE_TXABORT) && write_.active) FinishWriteLocked(ERROR_OPERATION_ABORTED);
  if ((flags & PURGE_RXABORT) && read_.active) FinishReadLocked(ERROR_OPERATION_ABORTED);
  if (flags & PURGE_RXCLEAR) {
    queue_.Clear();
    queueArrivals_.Clear();
    ++rxGeneration_;
  }
  backend_->Flush((flags & PURGE_RXCLEAR) != 0, (flags & PURGE_TXCLEAR) != 0);
  TakeKeptInputLocked(lock);
  SettleEndLocked();  // an ended stream's last bytes were dropped: nothing is left
  WakeIfNeededLocked();
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Modem lines

namespace {

bool ControlOf(DWORD function, ControlLine* line, bool* on) {
  switch (function) {
    case SETDTR:
    case CLRDTR:
      *line = ControlLine::kDtr;
      *on = function == SETDTR;
      return true;
    case SETRTS:
    case CLRRTS:
      *line = ControlLine::kRts;
      *on = function == SETRTS;
      return true;
    case SETBREAK:
    case CLRBREAK:
      *line = ControlLine::kBreak;
      *on = function == SETBREAK;
      return true;
    default:
      return false;
  }
}

}  // namespace

BOOL SerialPort::EscapeFunction(DWORD function) {
  std::unique_lock lock(mu_);
  if (!UsableLocked("EscapeCommFunction", function)) return FALSE;
  if (FailsNowLocked("EscapeCommFunction")) return FALSE;
  ControlLine line{};
  bool on = false;
  if (!ControlOf(function, &line, &on)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD error = backend_->SetControlLine(line, on);
  TakeKeptInputLocked(lock);  // a device server's answer may have come with data
  if (error != ERROR_SUCCESS) {
    if (error == ERROR_INVALID_HANDLE) DeviceLostLocked();
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

BOOL SerialPort::GetModemStatus(DWORD* status) {
  std::lock_guard lock(mu_);
  if (!UsableLocked("GetCommModemStatus", 0)) return FALSE;
  if (FailsNowLocked("GetCommModemStatus")) return FALSE;
  DWORD lines = 0;
  const DWORD error = backend_->GetModemStatus(&lines);
  if (error != ERROR_SUCCESS) {
    if (error == ERROR_INVALID_HANDLE) DeviceLostLocked();
    SetLastError(error);
    return FALSE;
  }
  *status = lines;
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Settings

BOOL SerialPort::GetState(DCB* dcb) {
  std::lock_guard lock(mu_);
  if (!UsableLocked("GetCommState", 0)) return FALSE;
  if (FailsNowLocked("GetCommState")) return FALSE;
  DCB line = dcb_;
  const DWORD error = backend_->GetLine(&line);
  if (error != ERROR_SUCCESS) {
    if (error == ERROR_INVALID_HANDLE) DeviceLostLocked();
    SetLastError(error);
    return FALSE;
  }
  *dcb = dcb_;
  MergeLineFields(line, dcb);
  dcb->DCBlength = sizeof(DCB);
  return TRUE;
}

BOOL SerialPort::SetState(const DCB& dcb) {
  std::unique_lock lock(mu_);
  if (!UsableLocked("SetCommState", 0)) return FALSE;
  if (FailsNowLocked("SetCommState")) return FALSE;
  DWORD error = ValidateLineSettings(dcb);
  if (error == ERROR_SUCCESS) error = backend_->SetLine(dcb);
  TakeKeptInputLocked(lock);
  if (error != ERROR_SUCCESS) {
    if (error == ERROR_INVALID_HANDLE) DeviceLostLocked();
    SetLastError(error);
    return FALSE;
  }
  dcb_ = dcb;
  return TRUE;
}

BOOL SerialPort::GetProperties(COMMPROP* properties) {
  std::lock_guard lock(mu_);
  if (!UsableLocked("GetCommProperties", 0)) return FALSE;
  *properties = COMMPROP{};
  properties->wPacketLength = sizeof(COMMPROP);
  properties->dwSettableParams = backend_->SettableParams();
  return TRUE;
}

BOOL SerialPort::GetTimeouts(COMMTIMEOUTS* timeouts) {
  std::lock_guard lock(mu_);
  if (!UsableLocked("GetCommTimeouts", 0)) return FALSE;
  *timeouts = timeouts_;
  return TRUE;
}

BOOL SerialPort::SetTimeouts(const COMMTIMEOUTS& timeouts) {
  std::lock_guard lock(mu_);
  if (!UsableLocked("SetCommTimeouts", 0)) return FALSE;
  if (FailsNowLocked("SetCommTimeouts")) return FALSE;
  timeouts_ = timeouts;
  if (script_) script_->TimeoutsChanged(timeouts);
  WakeIfNeededLocked();
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// The engine

// The device went away. A stream that DeliversBeforeHangUp has its bytes from before the end
// handed over first: while any are left the port only stops asking the device (kStreamEnded),
// and SettleEndLocked makes it a hang-up once they are taken. A pending read has emptied the
// queue when it began and takes arrivals first, so it either holds bytes or nothing is queued.
void SerialPort::HangUpLocked() {
  CheckLockHeld();
  if (link_ >= LinkState::kHungUp) return;
  if (backend_->DeliversBeforeHangUp()) {
    const bool readHolds = read_.active && read_.got > 0;
    if (readHolds || queue_.Size() > 0) {
      if (link_ < LinkState::kStreamEnded) MoveLinkLocked(LinkState::kStreamEnded);
      if (write_.active) FinishWriteLocked(ERROR_INVALID_HANDLE);
      if (readHolds) FinishReadLocked(ERROR_SUCCESS);
      if (event_.active && (mask_ & EV_RXCHAR) && queue_.Size() > 0) {
        FinishEventLocked(ERROR_SUCCESS, EV_RXCHAR);
      }
      return;
    }
  }
  MoveLinkLocked(LinkState::kHungUp);
  // Bytes a pending read has taken are the caller's already: they are handed over, and the
  // event wait learns of the hang-up at the next call, so a caller that looks at its event
  // first does not drop them (UsableLocked).
  const bool readHolds = read_.active && read_.got > 0;
  if (read_.active) FinishReadLocked(readHolds ? ERROR_SUCCESS : ERROR_INVALID_HANDLE);
  if (write_.active) FinishWriteLocked(ERROR_INVALID_HANDLE);
  if (event_.active && !readHolds) FinishEventLocked(ERROR_INVALID_HANDLE, 0);
}

void SerialPort::SettleEndLocked() {
  CheckLockHeld();
  if (link_ == LinkState::kStreamEnded && queue_.Size() == 0) HangUpLocked();
}

// A settings call found the device gone. A stream's reads find its end too, after the bytes
// that came before it (rfc2217's backend keeps those it read meanwhile), so they report it.
void SerialPort::DeviceLostLocked() {
  CheckLockHeld();
  if (!backend_->DeliversBeforeHangUp()) HangUpLocked();
}

void SerialPort::ModemLinesChanged() {
  std::lock_guard lock(mu_);
  if (link_ < LinkState::kHungUp) TakeModemEventsLocked();
}

void SerialPort::HangUp() {
  std::lock_guard lock(mu_);
  if (link_ != LinkState::kClosed) HangUpLocked();
}

void SerialPort::Wake() {
  std::lock_guard lock(mu_);
  if (link_ != LinkState::kClosed) PokeLocked();
}

void SerialPort::PokeLocked() {
  CheckLockHeld();
  if (engineState_ == EngineState::kPolling) MoveEngineLocked(EngineState::kPoked);
  Poke();
}

// The one place the link's state moves: only on toward the close, never back.
void SerialPort::MoveLinkLocked(LinkState to) {
  CheckLockHeld();
  COMUNICACAO_CHECK(to > link_, "SerialPort: the link's state only moves on");
  link_ = to;
}

// Awake -> polling (the engine, before poll), polling -> poked (a caller wants it to look
// again), polling or poked -> awake (the engine, after poll).
void SerialPort::MoveEngineLocked(EngineState to) {
  CheckLockHeld();
  const bool legal = to == EngineState::kAwake
                         ? engineState_ != EngineState::kAwake
                         : (to == EngineState::kPolling ? engineState_ == EngineState::kAwake
                                                        : engineState_ == EngineState::kPolling);
  COMUNICACAO_CHECK(legal, "SerialPort: the engine moves awake, polling, poked, awake");
  engineState_ = to;
}

void SerialPort::MoveReceiveLocked(ReceiveState to) {
  CheckLockHeld();
  COMUNICACAO_CHECK(to != receive_, "SerialPort: one receiver of the device at a time");
  receive_ = to;
}

void SerialPort::Poke() {
  if (wakeFd_ < 0) return;
  std::uint64_t one = 1;
  // EAGAIN means the counter is already non-zero: the engine will wake anyway.
  while (write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void SerialPort::WakeIfNeededLocked() {
  CheckLockHeld();
  // Awake or already poked: it looks at everything again before it sleeps.
  if (engineState_ != EngineState::kPolling) return;
  // Leaving POLLIN armed when a reader takes over costs at most one early wake-up, so only a
  // wish for more than is armed wakes the engine.
  const bool wantIn = WantInLocked(Clock::now());
  const bool wantOut = WantOutLocked();
  const auto deadline = NextDeadlineLocked();
  const bool earlier = deadline && (!armedDeadline_ || *deadline < *armedDeadline_);
  if ((wantIn && !armedIn_) || (wantOut && !armedOut_) || earlier) PokeLocked();
}

void SerialPort::EngineLoop() {
  std::unique_lock lock(mu_);
  const int fd = backend_->PollFd();
  bool receiveCut = false;  // a device without a descriptor is then asked again at once
  while (link_ != LinkState::kClosed) {
    const auto now = Clock::now();
    armedIn_ = WantInLocked(now);
    armedOut_ = WantOutLocked();
    armedDeadline_ = EngineDeadlineLocked(now);
    const std::optional<Clock::time_point> giveUpAt = backend_->OwnOutputState().giveUpAt;
    if (giveUpAt && !GoneLocked() && (!armedDeadline_ || *giveUpAt < *armedDeadline_)) {
      armedDeadline_ = giveUpAt;
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd, 0, 0}};
    nfds_t count = 1;
    if (fd >= 0 && !GoneLocked() && (link_ != LinkState::kPeerGone || armedIn_)) {
      // Even with nothing armed the descriptor stays in the set, so poll reports a hang-up; a
      // stream whose far end has gone stays out until there is room to read what it left.
      fds[1].events = static_cast<short>((armedIn_ ? POLLIN : 0) | (armedOut_ ? POLLOUT : 0));
      count = 2;
    }
    const int timeout = fd < 0 && receiveCut ? 0 : PollTimeout(armedDeadline_);
    receiveCut = false;
    MoveEngineLocked(EngineState::kPolling);
    lock.unlock();
    const int ready = poll(fds, count, timeout);
    const int pollError = errno;
    lock.lock();
    MoveEngineLocked(EngineState::kAwake);
    if (link_ == LinkState::kClosed) break;
    if (ready < 0 && pollError != EINTR && pollError != EAGAIN) {
      HangUpLocked();  // the device can no longer be watched
      continue;
    }
    if (fds[0].revents & POLLIN) {
      std::uint64_t drained;
      while (read(wakeFd_, &drained, sizeof drained) < 0 && errno == EINTR) {
      }
    }
    if (fd < 0) {
      if (!GoneLocked()) {
        receiveCut = ReceiveLocked(lock);
        SendLocked();
      }
    } else if (count == 2) {
      const short events = fds[1].revents;
      if ((events & (POLLHUP | POLLERR)) && !(events & POLLNVAL) &&
          backend_->DeliversBeforeHangUp()) {
        // The far end is gone, but what it sent before is still to be read; the reads end
        // with the hang-up. Only a full queue leaves some in the kernel for later.
        if (link_ < LinkState::kPeerGone) MoveLinkLocked(LinkState::kPeerGone);
        if (write_.active) FinishWriteLocked(ERROR_INVALID_HANDLE);
        ReceiveLocked(lock);
        if (!GoneLocked() && RoomLocked() >= kMinRoom) HangUpLocked();
      } else if (events & (POLLHUP | POLLERR | POLLNVAL)) {
        HangUpLocked();
      } else {
        if (events & POLLIN) ReceiveLocked(lock);
        if (events & POLLOUT) {
          SendLocked();
          SendOwnOutputLocked();
        }
      }
    }
    if (giveUpAt && Clock::now() >= *giveUpAt) SendOwnOutputLocked();
    if (!GoneLocked()) TakeModemEventsLocked();  // a backend's own thread may have woken us
    CheckDeadlinesLocked();
  }
}

}  // namespace platform::serial
