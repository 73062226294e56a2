// The simulated device: a script a test drives, behind the same SerialPort as a real tty.
//
// Design: bytes and line errors the test feeds go to a backlog, as they would to the kernel,
// and the port takes them at once on the feeding thread (before an open: at the open); when
// its queue is full the rest waits there for the engine. Everything the port writes is
// recorded. The port calls the backend under its own lock; the backend then takes
// the device's lock (order: port, device). Test-side calls take only the device's lock and
// call into the port after letting it go.
#include <platform/sim_device.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "serial/device_script.h"
#include "serial/line_settings.h"
#include "serial/modem_status.h"
#include "serial/serial_port.h"
#include "serial/sim_registry.h"

namespace platform::sim {

// State shared by the test's SimDevice and the SimBackend given to the port. Both hold it by
// shared_ptr, so an open port keeps working after the test drops its device. The test side writes
// the script (backlog, failures, holds) and the backend writes what is observed (written, calls,
// pending flags).
struct SimDevice::Impl {
  // One Feed call or one line error. `taken` counts the bytes already delivered: 10 bytes read
  // with room for 4 go out as 4, 4 and 2, and then the chunk is dropped.
  struct Chunk {
    std::vector<std::uint8_t> bytes;
    std::size_t taken = 0;
    DWORD lineErrors = 0;
  };

  explicit Impl(std::string deviceName) : name(std::move(deviceName)) {}

  const std::string name;
  mutable std::mutex mu;  // guards everything below
  // Wakes WaitUntil, whose predicates read written, calls, the pending flags and open. A predicate
  // on another field needs that field's writers to notify too.
  mutable std::condition_variable changed;

  // Weak because the port owns the backend and the backend holds this Impl: a strong pointer would
  // close a cycle.
  std::weak_ptr<serial::SerialPort> port;  // while open
  // Set before `port` is, so a second open is refused while the first is still being built.
  bool open = false;
  bool hungUp = false;
  std::deque<Chunk> backlog;
  // Holds one mask: a later CompleteCommEvent before the open overwrites it.
  std::optional<DWORD> commEventBeforeOpen;

  bool holdWrites = false;
  // Used up by the next write that is not held; 0 is a valid limit, hence the optional.
  std::optional<DWORD> shortNextWrite;
  // By call name, the (error, pending) pairs still to hand out, oldest first.
  std::map<std::string, std::deque<std::pair<DWORD, bool>>> failures;
  std::optional<bool> zeroNextRead;  // value: pending

  std::vector<std::uint8_t> written;
  std::vector<Call> calls;
  bool readPending = false;
  bool writePending = false;
  bool commPending = false;
  DCB dcb = serial::DefaultDcb();
  COMMTIMEOUTS timeouts{};

  DWORD modemIn = 0;       // MS_* bits the test set
  DWORD modemWatched = 0;  // EV_* bits the port counts
  DWORD modemEvents = 0;   // counted, not yet taken
  bool modemWaiting = false;
  ControlLines controls;

  // Returns a strong pointer with the mutex already released, so the caller can enter the port
  // without breaking the lock order.
  std::shared_ptr<serial::SerialPort> Port() {
    std::lock_guard lock(mu);
    return port.lock();
  }

  template <class Pred>
  bool WaitUntil(DWORD timeoutMs, Pred pred) const {
    std::unique_lock lock(mu);
    // Checks the predicate before sleeping and once more at the timeout, so a condition already
    // met returns at once, even with a timeout of 0. The predicate runs with mu held and must not
    // lock it again.
    return changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), pred);
  }
};

namespace {

using Impl = SimDevice::Impl;
using ControlLines = SimDevice::ControlLines;

// The port's side of the device. Each override takes the device's mutex for its whole body and
// none calls back into the port, which is what keeps the lock order.
class SimBackend final : public serial::PortBackend, public serial::DeviceScript {
 public:
  explicit SimBackend(std::shared_ptr<Impl> device) : device_(std::move(device)) {}

  serial::ReceiveResult Receive(std::uint8_t* out, std::size_t room) override {
    std::lock_guard lock(device_->mu);
    serial::ReceiveResult result;
    // Tested before the backlog, so bytes still waiting at a hang-up are not delivered.
    if (device_->hungUp) {
      result.status = serial::IoStatus::kHungUp;
      return result;
    }
    auto& backlog = device_->backlog;
    if (backlog.empty()) {
      result.drained = true;
      return result;
    }
    // One burst at a time, so each keeps its own arrival time.
    Impl::Chunk& chunk = backlog.front();
    // With 10 bytes, 4 taken and room for 20, n is 6: the rest of this chunk, even if another
    // follows. For a line error n is 0.
    std::size_t n = std::min(room, chunk.bytes.size() - chunk.taken);
    std::copy_n(chunk.bytes.begin() + static_cast<std::ptrdiff_t>(chunk.taken), n, out);
    chunk.taken += n;
    // Progress even with no bytes, since a line error travels in an empty chunk.
    result.status = serial::IoStatus::kProgress;
    result.bytes = n;
    result.lineErrors = chunk.lineErrors;
    // Cleared so that a chunk read in several pieces reports its error once.
    chunk.lineErrors = 0;
    if (chunk.taken == chunk.bytes.size()) backlog.pop_front();
    result.drained = backlog.empty();
    return result;
  }

  serial::SendResult Send(const std::uint8_t* bytes, std::size_t count) override {
    std::lock_guard lock(device_->mu);
    serial::SendResult result;
    if (device_->hungUp) {
      result.status = serial::IoStatus::kHungUp;
      return result;
    }
    // Would block, like a line held by flow control: as told, or by CTS low under RTS/CTS.
    const bool ctsHolds = device_->dcb.fOutxCtsFlow && !(device_->modemIn & MS_CTS_ON);
    // Returns before shortNextWrite is looked at, so a held write does not use up the scripted
    // short one.
    if (device_->holdWrites || ctsHolds) return result;
    std::size_t n = count;
    if (device_->shortNextWrite) {
      // A limit of 4 cuts a 10-byte write to 4; a limit of 20 leaves it whole, though endNow is
      // still set.
      n = std::min<std::size_t>(count, *device_->shortNextWrite);
      device_->shortNextWrite.reset();
      result.endNow = true;
    }
    device_->written.insert(device_->written.end(), bytes, bytes + n);
    device_->changed.notify_all();
    result.status = serial::IoStatus::kProgress;
    result.bytes = n;
    return result;
  }

  DWORD GetLine(DCB* line) override {
    std::lock_guard lock(device_->mu);
    if (device_->hungUp) return ERROR_INVALID_HANDLE;
    *line = device_->dcb;
    return ERROR_SUCCESS;
  }

  // Takes any settings as given, where TtyBackend reads them back and may refuse them.
  DWORD SetLine(const DCB& dcb) override {
    std::lock_guard lock(device_->mu);
    if (device_->hungUp) return ERROR_INVALID_HANDLE;
    device_->dcb = dcb;
    return ERROR_SUCCESS;
  }

  // Drops line errors not yet delivered along with the bytes. Output needs nothing, because Send
  // moves bytes straight to `written` and queues none.
  void Flush(bool input, bool) override {
    std::lock_guard lock(device_->mu);
    if (input) device_->backlog.clear();
  }

  DWORD SetControlLine(serial::ControlLine line, bool on) override {
    std::lock_guard lock(device_->mu);
    if (device_->hungUp) return ERROR_INVALID_HANDLE;
    ControlLines& c = device_->controls;
    (line == serial::ControlLine::kDtr ? c.dtr
                                       : (line == serial::ControlLine::kRts ? c.rts : c.breakOn)) =
        on;
    device_->changed.notify_all();
    return ERROR_SUCCESS;
  }

  DWORD GetModemStatus(DWORD* status) override {
    std::lock_guard lock(device_->mu);
    if (device_->hungUp) return ERROR_INVALID_HANDLE;
    *status = device_->modemIn;
    return ERROR_SUCCESS;
  }

  DWORD WatchModemLines(DWORD events, bool waiting, DWORD* seen) override {
    std::lock_guard lock(device_->mu);
    *seen = device_->modemEvents & device_->modemWatched;
    // The old mask's events were collected above, before they are cleared and the mask replaced;
    // otherwise a change between two watches would be lost.
    device_->modemEvents = 0;
    device_->modemWatched = events;
    device_->modemWaiting = waiting;
    device_->changed.notify_all();
    return ERROR_SUCCESS;
  }

  DWORD TakeModemEvents() override {
    std::lock_guard lock(device_->mu);
    const DWORD events = device_->modemEvents & device_->modemWatched;
    device_->modemEvents = 0;
    return events;
  }

  // Resets what belongs to one open. The record, line settings, backlog and unused script entries
  // stay, so a test can inspect them after the close and a reopen finds them.
  void Close() override {
    std::lock_guard lock(device_->mu);
    device_->open = false;
    device_->controls = {};
    device_->modemWatched = device_->modemEvents = 0;
    device_->modemWaiting = false;
    device_->port.reset();
    device_->readPending = device_->writePending = device_->commPending = false;
    device_->changed.notify_all();
  }

  void Record(const char* call, DWORD arg) override {
    std::lock_guard lock(device_->mu);
    device_->calls.push_back(Call{call, arg});
    device_->changed.notify_all();
  }

  bool TakeFailure(const char* call, DWORD* error, bool* pending) override {
    std::lock_guard lock(device_->mu);
    auto it = device_->failures.find(call);
    // An entry stays in the map after its last failure is taken, so an empty queue also means
    // none. The outputs are then left untouched.
    if (it == device_->failures.end() || it->second.empty()) return false;
    *error = it->second.front().first;
    *pending = it->second.front().second;
    it->second.pop_front();
    return true;
  }

  bool TakeZeroRead(bool* pending) override {
    std::lock_guard lock(device_->mu);
    if (!device_->zeroNextRead) return false;
    *pending = *device_->zeroNextRead;
    device_->zeroNextRead.reset();
    return true;
  }

  void PendingChanged(bool read, bool write, bool commEvent) override {
    std::lock_guard lock(device_->mu);
    device_->readPending = read;
    device_->writePending = write;
    device_->commPending = commEvent;
    device_->changed.notify_all();
  }

  void TimeoutsChanged(const COMMTIMEOUTS& timeouts) override {
    std::lock_guard lock(device_->mu);
    device_->timeouts = timeouts;
  }

 private:
  std::shared_ptr<Impl> device_;
};

// Names to devices. The pointers are weak, so being registered does not keep a device alive.
struct Registry {
  std::mutex mu;
  std::map<std::string, std::weak_ptr<Impl>> devices;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;  // never destroyed: ports may outlive main's statics
  return *registry;
}

}  // namespace

std::shared_ptr<SimDevice> SimDevice::Register(const std::string& name) {
  auto impl = std::make_shared<Impl>(name);
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  registry.devices[name] = impl;  // a newer device of the same name replaces the older
  return std::shared_ptr<SimDevice>(new SimDevice(impl));
}

SimDevice::SimDevice(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

SimDevice::~SimDevice() {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mu);
  auto it = registry.devices.find(impl_->name);
  // After a second Register of the same name the entry belongs to the newer device, and the older
  // one's destructor must leave it there.
  if (it != registry.devices.end() && it->second.lock() == impl_) registry.devices.erase(it);
}

namespace {

// What the test feeds is in the open port's queue (or its pending read, or its error word)
// when the feeding call returns, so a test never races the engine to see it; the engine is
// woken too, to time a read that has now begun receiving.
void TakeIntoPort(Impl& device) {
  // The device's mutex must be free here: ReceiveNow comes back through SimBackend::Receive, which
  // locks it, and it is not recursive.
  if (auto port = device.Port()) {
    port->ReceiveNow();
    port->Wake();
  }
}

}  // namespace

void SimDevice::Feed(const std::vector<std::uint8_t>& bytes) {
  // An empty chunk would reach the port as progress with neither bytes nor an error.
  if (bytes.empty()) return;
  {
    std::lock_guard lock(impl_->mu);
    impl_->backlog.push_back(Impl::Chunk{bytes, 0, 0});
  }
  TakeIntoPort(*impl_);
}

void SimDevice::Feed(const std::string& bytes) {
  Feed(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

void SimDevice::RaiseLineError(DWORD ceBits) {
  {
    std::lock_guard lock(impl_->mu);
    // Queued in line with the bytes, so an error raised between two feeds reaches the port between
    // them.
    impl_->backlog.push_back(Impl::Chunk{{}, 0, ceBits});
  }
  TakeIntoPort(*impl_);
}

void SimDevice::RaiseBreak() {
  RaiseLineError(CE_BREAK);
}

void SimDevice::SetModemLines(DWORD modemStatus) {
  constexpr DWORD kInputs = MS_CTS_ON | MS_DSR_ON | MS_RING_ON | MS_RLSD_ON;
  std::shared_ptr<serial::SerialPort> port;
  {
    std::lock_guard lock(impl_->mu);
    const DWORD now = modemStatus & kInputs;
    // Compares with the old modemIn, so it must come before the assignment. Events add up over
    // several calls until the port takes them; changes on lines not watched are not remembered.
    impl_->modemEvents |= serial::EventsOfChange(impl_->modemIn, now) & impl_->modemWatched;
    impl_->modemIn = now;
    port = impl_->port.lock();
  }
  if (port) {
    port->ModemLinesChanged();
    port->Wake();  // a write CTS held may go now
  }
}

SimDevice::ControlLines SimDevice::Controls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->controls;
}

bool SimDevice::ModemWaitPending() const {
  std::lock_guard lock(impl_->mu);
  return impl_->modemWaiting;
}

void SimDevice::CompleteCommEvent(DWORD mask) {
  std::shared_ptr<serial::SerialPort> port;
  {
    std::lock_guard lock(impl_->mu);
    port = impl_->port.lock();
    // OpenSimDevice publishes the port and collects this mask under the same lock, so an event
    // racing an open is either stored in time or goes straight to the port.
    if (!port) impl_->commEventBeforeOpen = mask;
  }
  if (port) port->CompleteCommEvent(mask);
}

void SimDevice::HoldWrites(bool hold) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->holdWrites = hold;
  }
  // Needed on release: a write that found the line held is tried again only once something wakes
  // the engine.
  if (auto port = impl_->Port()) port->Wake();
}

void SimDevice::ShortenNextWrite(DWORD bytes) {
  std::lock_guard lock(impl_->mu);
  impl_->shortNextWrite = bytes;
}

void SimDevice::FailNext(const std::string& call, DWORD error, bool pending) {
  std::lock_guard lock(impl_->mu);
  // Calls add up: two for the same name fail the next two such calls in order. The name must match
  // exactly what the port passes to TakeFailure.
  impl_->failures[call].emplace_back(error, pending);
}

void SimDevice::ZeroNextRead(bool pending) {
  std::lock_guard lock(impl_->mu);
  // Does not add up: a second call before the read replaces the first.
  impl_->zeroNextRead = pending;
}

void SimDevice::HangUp() {
  std::shared_ptr<serial::SerialPort> port;
  {
    std::lock_guard lock(impl_->mu);
    // Set before the port is told, so any backend call its HangUp leads to already sees the line
    // gone.
    impl_->hungUp = true;
    port = impl_->port.lock();
  }
  if (port) port->HangUp();
}

std::vector<std::uint8_t> SimDevice::Written() const {
  std::lock_guard lock(impl_->mu);
  return impl_->written;
}

bool SimDevice::WaitForWritten(std::size_t bytes, DWORD timeoutMs) const {
  // Counts from registration, as `written` is not cleared: after 5 bytes, waiting for 3 more means
  // asking for 8.
  return impl_->WaitUntil(timeoutMs, [&] { return impl_->written.size() >= bytes; });
}

std::vector<Call> SimDevice::Calls() const {
  std::lock_guard lock(impl_->mu);
  return impl_->calls;
}

bool SimDevice::WaitForCalls(const std::string& name, std::size_t count, DWORD timeoutMs) const {
  return impl_->WaitUntil(timeoutMs, [&] {
    // Also a running total, including calls made during earlier opens.
    return static_cast<std::size_t>(std::count_if(impl_->calls.begin(), impl_->calls.end(),
                                                  [&](const Call& c) { return c.name == name; })) >=
           count;
  });
}

bool SimDevice::ReadPending() const {
  std::lock_guard lock(impl_->mu);
  return impl_->readPending;
}
bool SimDevice::WritePending() const {
  std::lock_guard lock(impl_->mu);
  return impl_->writePending;
}
bool SimDevice::CommEventPending() const {
  std::lock_guard lock(impl_->mu);
  return impl_->commPending;
}
bool SimDevice::WaitForReadPending(DWORD timeoutMs) const {
  // Looks at the flag as it is now: a read that went pending and finished before the check is not
  // noticed.
  return impl_->WaitUntil(timeoutMs, [&] { return impl_->readPending; });
}
bool SimDevice::WaitForWritePending(DWORD timeoutMs) const {
  return impl_->WaitUntil(timeoutMs, [&] { return impl_->writePending; });
}
bool SimDevice::WaitForCommEventPending(DWORD timeoutMs) const {
  return impl_->WaitUntil(timeoutMs, [&] { return impl_->commPending; });
}
bool SimDevice::IsOpen() const {
  std::lock_guard lock(impl_->mu);
  return impl_->open;
}
bool SimDevice::WaitForClosed(DWORD timeoutMs) const {
  // True at once for a device that was never opened.
  return impl_->WaitUntil(timeoutMs, [&] { return !impl_->open; });
}
DCB SimDevice::State() const {
  std::lock_guard lock(impl_->mu);
  return impl_->dcb;
}
COMMTIMEOUTS SimDevice::Timeouts() const {
  std::lock_guard lock(impl_->mu);
  return impl_->timeouts;
}

}  // namespace platform::sim

namespace platform::serial {

// Claims the device, builds the port unlocked, then publishes it. The registry's mutex is released
// before the device's is taken, so the two are never nested.
std::shared_ptr<SerialPort> OpenSimDevice(const std::string& name, bool* found) {
  std::shared_ptr<sim::SimDevice::Impl> device;
  {
    sim::Registry& registry = sim::TheRegistry();
    std::lock_guard lock(registry.mu);
    auto it = registry.devices.find(name);
    // Fails to lock if the device is already gone, which then counts as not found.
    if (it != registry.devices.end()) device = it->second.lock();
  }
  *found = device != nullptr;
  if (!device) return nullptr;
  {
    std::lock_guard lock(device->mu);
    // Comes before the open check, so a hung-up device whose port is still open reports
    // ERROR_FILE_NOT_FOUND.
    if (device->hungUp) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    if (device->open) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return nullptr;
    }
    device->open = true;
    device->controls = {.dtr = true, .rts = true};  // as a tty's opening raises them
  }
  // Runs without the device's mutex, since the backend methods take it themselves; the open flag
  // set above keeps other opens out meanwhile.
  auto port = SerialPort::Open(std::make_unique<sim::SimBackend>(device));
  std::optional<DWORD> commEvent;
  {
    std::lock_guard lock(device->mu);
    if (!port) {
      // Gives the claim back, so a later open can try again.
      device->open = false;
      device->controls = {};
      return nullptr;
    }
    // From here test-side calls reach the port. A Feed that came earlier found none and left its
    // bytes in the backlog, which the ReceiveNow below collects.
    device->port = port;
    commEvent = device->commEventBeforeOpen;
    device->commEventBeforeOpen.reset();
    device->changed.notify_all();
  }
  if (commEvent) port->CompleteCommEvent(*commEvent);
  port->ReceiveNow();  // bytes and errors fed before the open are there when it returns
  return port;
}

}  // namespace platform::serial
