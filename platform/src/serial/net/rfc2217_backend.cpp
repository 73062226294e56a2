#include "serial/net/rfc2217_backend.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "errno_map.h"
#include "serial/line_settings.h"
#include "serial/modem_status.h"
#include "serial/net/raw_stream_backend.h"

namespace platform::serial::net {
namespace {

// COM-PORT-OPTION commands, client to server; the server answers with 100 more.
constexpr std::uint8_t kSetBaudRate = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                       kSetControl = 5, kNotifyLineState = 6, kNotifyModemState = 7,
                       kSetLineStateMask = 10, kSetModemStateMask = 11, kPurgeData = 12;
constexpr std::uint8_t kServer = 100;

// NOTIFY-LINESTATE bits that are line errors.
constexpr std::uint8_t kLineOverrun = 0x02, kLineParity = 0x04, kLineFraming = 0x08,
                       kLineBreak = 0x10;
constexpr std::uint8_t kLineErrorMask = kLineOverrun | kLineParity | kLineFraming | kLineBreak;

// SET-CONTROL values: flow control (outbound, or both ways), DTR and RTS.
constexpr std::uint8_t kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3, kDtrOn = 8, kRtsOn = 11;
// Break and DTR and RTS requests beside those; an answer says the state the line now has.
constexpr std::uint8_t kBreakOn = 5, kBreakOff = 6, kDtrOff = 9, kRtsOff = 12;

// NOTIFY-MODEMSTATE: the lines' state (high nibble) and what changed since the last one.
constexpr std::uint8_t kModemDcd = 0x80, kModemRi = 0x40, kModemDsr = 0x20, kModemCts = 0x10,
                       kDeltaDcd = 0x08, kRingEnded = 0x04, kDeltaDsr = 0x02, kDeltaCts = 0x01;
constexpr std::uint8_t kEveryModemState = 0xFF;

// PURGE-DATA: the server's buffer of bytes from the device (1) or to it (2), or both (3).
constexpr std::uint8_t kPurgeFromDevice = 1, kPurgeToDevice = 2, kPurgeBoth = 3;

// Source bytes encoded at once: at most twice as many on the connection.
constexpr std::size_t kChunk = 4096;
constexpr std::size_t kReadChunk = 4096;

std::uint8_t ParityCode(BYTE parity) {
  return static_cast<std::uint8_t>(parity + 1);  // NOPARITY..SPACEPARITY -> 1..5
}
std::uint8_t StopCode(BYTE stopBits) {
  switch (stopBits) {
    case ONE5STOPBITS:
      return 3;
    case TWOSTOPBITS:
      return 2;
    default:
      return 1;
  }
}
bool ParityFromCode(std::uint8_t code, BYTE* parity) {
  if (code < 1 || code > 5) return false;
  *parity = static_cast<BYTE>(code - 1);
  return true;
}
bool StopFromCode(std::uint8_t code, BYTE* stopBits) {
  switch (code) {
    case 1:
      *stopBits = ONESTOPBIT;
      return true;
    case 2:
      *stopBits = TWOSTOPBITS;
      return true;
    case 3:
      *stopBits = ONE5STOPBITS;
      return true;
    default:
      return false;
  }
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

}  // namespace

Rfc2217Backend::Rfc2217Backend(int fd) : fd_(fd), line_(DefaultDcb()) {}

Rfc2217Backend::~Rfc2217Backend() {
  Close();
}

std::unique_ptr<Rfc2217Backend> Rfc2217Backend::Open(int fd, DWORD* error) {
  std::unique_ptr<Rfc2217Backend> backend(new Rfc2217Backend(fd));
  Rfc2217Backend& b = *backend;
  std::unique_lock lock(b.recvMu_);
  std::vector<std::uint8_t> offers;
  b.session_.Start(&offers);
  b.SendControl(offers);
  // The outcome follows from what the server said, never from how its bytes were cut: a
  // refusal anywhere in the opening refuses it, even after the option was taken.
  const auto refused = [&] { return b.session_.ComPortRefused(); };
  const auto deadline = Clock::now() + kNegotiationTimeout;
  Await outcome = b.AwaitLocked(
      [&] {
        return refused() || b.session_.Ours(telnet::kComPort) != TelnetSession::Option::kWanted;
      },
      deadline);
  if (outcome == Await::kDone && !refused() &&
      b.session_.Ours(telnet::kComPort) == TelnetSession::Option::kYes) {
    b.SendQueries();
    b.SendFlowControl(b.line_);
    b.opened_ = true;
    const std::uint8_t dtrOn = kDtrOn, rtsOn = kRtsOn;
    b.SendComPort(kSetControl, &dtrOn, 1);
    b.SendComPort(kSetControl, &rtsOn, 1);
    outcome = b.AwaitLocked([&] { return refused() || b.answers_.Complete(); }, deadline);
  }
  if (refused() || (outcome == Await::kDone && !b.answers_.Complete())) {
    *error = ERROR_BAD_NET_RESP;
    return nullptr;
  }
  if (outcome != Await::kDone) {
    *error = outcome == Await::kLost ? ERROR_NETNAME_DELETED : ERROR_TIMEOUT;
    return nullptr;
  }
  return backend;
}

// ---------------------------------------------------------------------------------------------
// Receiving

long Rfc2217Backend::ReadAndDecodeLocked(std::uint8_t* raw, std::size_t count, std::uint8_t* data,
                                         std::size_t* dataCount, DWORD* errors) {
  CheckRecvLockHeld();
  ssize_t n;
  do {
    n = read(fd_, raw, count);
  } while (n < 0 && errno == EINTR);
  *dataCount = 0;
  if (n <= 0) return n;
  *dataCount = DecodeLocked(raw, static_cast<std::size_t>(n), data, errors);
  return n;
}

std::size_t Rfc2217Backend::DecodeLocked(const std::uint8_t* raw, std::size_t count,
                                         std::uint8_t* data, DWORD* errors) {
  CheckRecvLockHeld();
  const std::size_t dataCount = session_.Feed(raw, count, data, &replies_, &messages_);
  HandleMessagesLocked(errors);
  const bool binary = session_.Ours(telnet::kBinary) == TelnetSession::Option::kYes;
  if (!replies_.empty() || binary != binaryOut_) {
    std::lock_guard sendLock(sendMu_);
    binaryOut_ = binary;
    if (!replies_.empty()) {
      if (!HoldsInputLocked()) lastSent_ = Clock::now();  // a stall is counted from here
      out_.insert(out_.end(), replies_.begin(), replies_.end());
      appended_ += replies_.size();
      replies_.clear();
      int ignored = 0;
      FlushOutLocked(&ignored);  // a lost connection shows on the read side
    }
  }
  return dataCount;
}

void Rfc2217Backend::HandleMessagesLocked(DWORD* errors) {
  CheckRecvLockHeld();
  for (const ComPortMessage& m : messages_) {
    const std::size_t size = m.value.size();
    switch (m.code) {
      case kServer + kSetBaudRate:
        if (size >= 4) {
          answers_.baud = (std::uint32_t{m.value[0]} << 24) | (std::uint32_t{m.value[1]} << 16) |
                          (std::uint32_t{m.value[2]} << 8) | m.value[3];
          if (*answers_.baud != 0) line_.BaudRate = *answers_.baud;
        }
        break;
      case kServer + kSetDataSize:
        if (size >= 1) {
          answers_.dataSize = m.value[0];
          if (m.value[0] >= 5 && m.value[0] <= 8) line_.ByteSize = m.value[0];
        }
        break;
      case kServer + kSetParity:
        if (size >= 1) {
          answers_.parity = m.value[0];
          ParityFromCode(m.value[0], &line_.Parity);
        }
        break;
      case kServer + kSetStopSize:
        if (size >= 1) {
          answers_.stopSize = m.value[0];
          StopFromCode(m.value[0], &line_.StopBits);
        }
        break;
      case kServer + kNotifyLineState:
        if (size >= 1) {
          const std::uint8_t state = m.value[0];
          if (state & kLineOverrun) *errors |= CE_OVERRUN;
          if (state & kLineParity) *errors |= CE_RXPARITY;
          if (state & kLineFraming) *errors |= CE_FRAME;
          if (state & kLineBreak) *errors |= CE_BREAK;
        }
        break;
      case kServer + kPurgeData:
        purgeAnswered_ = true;
        break;
      case kServer + kNotifyModemState:
        if (size >= 1) NoteModemStateLocked(m.value[0]);
        break;
      case kServer + kSetControl:
        if (size >= 1) {
          const std::uint8_t state = m.value[0];
          NoteControlAnswerLocked(state);
          if (state == kDtrOn || state == kDtrOff) dtrOn_ = state == kDtrOn;
          if (state == kRtsOn || state == kRtsOff) rtsOn_ = state == kRtsOn;
        }
        break;
      default:  // mask answers: nothing to do
        break;
    }
  }
  messages_.clear();
}

template <class Done>
Rfc2217Backend::Await Rfc2217Backend::AwaitLocked(Done done, Clock::time_point deadline) {
  CheckRecvLockHeld();
  std::uint8_t raw[kReadChunk];
  std::uint8_t data[kReadChunk];
  while (!done()) {
    // Checked before every poll: a connection that always has more to read must not keep the
    // wait going past its deadline.
    if (Clock::now() >= deadline) return Await::kTimedOut;
    // Requests queued behind a full send buffer must leave while we wait for their answers:
    // the engine cannot send them, the port's lock is held for the whole wait.
    bool unsent = false, holding = false;
    {
      std::lock_guard send(sendMu_);
      unsent = outPos_ < out_.size();
      holding = HoldsInputLocked();
    }
    // With as much kept as allowed (or owed), the connection is left unread: TCP then holds
    // the server back, and nothing is dropped. A purge's wait keeps nothing before its answer.
    const bool full = !discarding_ && kept_.size() - keptTaken_ >= kMaxKept;
    const bool takeIn = !holding && !full;
    pollfd p{fd_, static_cast<short>((takeIn ? POLLIN : 0) | (unsent ? POLLOUT : 0)), 0};
    const int ready = poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Await::kLost;
    if (ready == 0) return Await::kTimedOut;
    if (p.revents & POLLOUT) {
      std::lock_guard send(sendMu_);
      int ignored = 0;
      FlushOutLocked(&ignored);  // a lost connection shows on the read side
    }
    if (!takeIn) {
      if (p.revents & (POLLHUP | POLLERR)) return Await::kLost;
      continue;
    }
    if (!(p.revents & (POLLIN | POLLHUP | POLLERR))) continue;
    ssize_t n;
    do {
      n = read(fd_, raw, sizeof raw);
    } while (n < 0 && errno == EINTR);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return Await::kLost;
    for (std::size_t at = 0; at < static_cast<std::size_t>(std::max<ssize_t>(n, 0));) {
      // While a receive purge is unanswered, what comes before the answer is what it purged:
      // decode a byte at a time so the cut falls exactly at the answer.
      const std::size_t step = discarding_ ? 1 : static_cast<std::size_t>(n) - at;
      const std::size_t dataCount = DecodeLocked(raw + at, step, data, &keptErrors_);
      at += step;
      if (discarding_) {
        if (purgeAnswered_) discarding_ = false;
        continue;
      }
      kept_.insert(kept_.end(), data, data + dataCount);
    }
  }
  return Await::kDone;
}

ReceiveResult Rfc2217Backend::Receive(std::uint8_t* out, std::size_t room) {
  ReceiveResult result;
  if (room < 2) return result;
  std::lock_guard lock(recvMu_);
  const std::size_t ask = std::min(room - 1, kReadChunk);
  if (keptTaken_ < kept_.size() || keptErrors_ != 0) {
    const std::size_t n = std::min(ask, kept_.size() - keptTaken_);
    if (n > 0) std::memcpy(out, kept_.data() + keptTaken_, n);  // none: only errors were kept
    keptTaken_ += n;
    if (keptTaken_ == kept_.size()) {
      kept_.clear();
      keptTaken_ = 0;
    }
    result.status = IoStatus::kProgress;
    result.bytes = n;
    result.lineErrors = keptErrors_;
    keptErrors_ = 0;
    return result;  // not drained: the descriptor may hold more
  }
  {
    std::lock_guard send(sendMu_);
    if (HoldsInputLocked()) {  // the engine leaves the connection unwatched meanwhile
      result.drained = true;
      return result;
    }
  }
  std::size_t dataCount = 0;
  DWORD errors = 0;
  const long n = ReadAndDecodeLocked(out, ask, out, &dataCount, &errors);
  if (n == 0) {
    result.status = IoStatus::kHungUp;
    return result;
  }
  if (n < 0) {
    result.status = StatusOfFailure(errno, true, &result.error);
    result.drained = result.status == IoStatus::kWouldBlock;
    return result;
  }
  result.status = IoStatus::kProgress;
  result.bytes = dataCount;
  result.lineErrors = errors;
  result.drained = static_cast<std::size_t>(n) < ask;
  return result;
}

std::size_t Rfc2217Backend::PendingInput() {
  std::lock_guard lock(recvMu_);
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0) n = 0;  // Telnet commands counted too
  return kept_.size() - keptTaken_ + static_cast<std::size_t>(n);
}

// ---------------------------------------------------------------------------------------------
// Sending

Rfc2217Backend::Out Rfc2217Backend::FlushOutLocked(int* error) {
  CheckSendLockHeld();
  while (outPos_ < out_.size()) {
    const ssize_t n = send(fd_, out_.data() + outPos_, out_.size() - outPos_, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      if (errno == EAGAIN) return Out::kOk;
      *error = errno;
      return ConnectionLost(errno) ? Out::kLost : Out::kFailed;
    }
    outPos_ += static_cast<std::size_t>(n);
    sent_ += static_cast<std::uint64_t>(n);
    lastSent_ = Clock::now();
  }
  out_.clear();
  outPos_ = 0;
  return Out::kOk;
}

void Rfc2217Backend::SendControl(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(sendMu_);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  appended_ += bytes.size();
  int ignored = 0;
  FlushOutLocked(&ignored);  // a lost connection shows on the read side
}

void Rfc2217Backend::SendComPort(std::uint8_t code, const std::uint8_t* value, std::size_t count) {
  std::vector<std::uint8_t> bytes;
  TelnetSession::EncodeComPort(code, value, count, &bytes);
  SendControl(bytes);
}

void Rfc2217Backend::SendQueries() {
  const std::uint8_t zero[4] = {0, 0, 0, 0};
  SendComPort(kSetBaudRate, zero, 4);
  SendComPort(kSetDataSize, zero, 1);
  SendComPort(kSetParity, zero, 1);
  SendComPort(kSetStopSize, zero, 1);
  const std::uint8_t lineMask = kLineErrorMask;
  SendComPort(kSetLineStateMask, &lineMask, 1);
  const std::uint8_t modemMask = kEveryModemState;  // the far line's state as it changes
  SendComPort(kSetModemStateMask, &modemMask, 1);
}

void Rfc2217Backend::SendLineSettings(const DCB& dcb) {
  const std::uint8_t baud[4] = {
      static_cast<std::uint8_t>(dcb.BaudRate >> 24), static_cast<std::uint8_t>(dcb.BaudRate >> 16),
      static_cast<std::uint8_t>(dcb.BaudRate >> 8), static_cast<std::uint8_t>(dcb.BaudRate)};
  const std::uint8_t dataSize = dcb.ByteSize;
  const std::uint8_t parity = ParityCode(dcb.Parity);
  const std::uint8_t stop = StopCode(dcb.StopBits);
  SendComPort(kSetBaudRate, baud, 4);
  SendComPort(kSetDataSize, &dataSize, 1);
  SendComPort(kSetParity, &parity, 1);
  SendComPort(kSetStopSize, &stop, 1);
  SendFlowControl(dcb);
}

void Rfc2217Backend::SendFlowControl(const DCB& dcb) {
  CheckRecvLockHeld();
  const std::uint8_t flow =
      dcb.fOutxCtsFlow ? kFlowHardware : (dcb.fOutX || dcb.fInX ? kFlowXonXoff : kFlowNone);
  // The open's request stands for the first setting that keeps it (the component's opening
  // sets the line right after); every later setting carries its own.
  const bool askedByTheOpen = openFlow_ == flow;
  openFlow_ = opened_ ? std::nullopt : std::optional<std::uint8_t>(flow);
  if (askedByTheOpen) return;
  SendComPort(kSetControl, &flow, 1);
}

SendResult Rfc2217Backend::Send(const std::uint8_t* bytes, std::size_t count) {
  SendResult result;
  std::lock_guard lock(sendMu_);
  if (!chunkOpen_) {
    chunkSource_ = std::min(count, kChunk);
    const std::size_t before = out_.size();
    TelnetSession::EncodeData(bytes, chunkSource_, binaryOut_, &out_);
    appended_ += out_.size() - before;
    chunkEnd_ = appended_;
    chunkOpen_ = true;
  }
  int error = 0;
  switch (FlushOutLocked(&error)) {
    case Out::kOk:
      break;
    case Out::kLost:
      result.status = IoStatus::kHungUp;
      return result;
    case Out::kFailed:
      result.status = IoStatus::kFailed;
      result.error = detail::ErrorFromErrno(error);
      return result;
  }
  if (sent_ < chunkEnd_) return result;  // would block: the engine waits for room
  chunkOpen_ = false;
  result.status = IoStatus::kProgress;
  result.bytes = chunkSource_;
  return result;
}

OwnOutput Rfc2217Backend::OwnOutputState() {
  std::lock_guard lock(sendMu_);
  OwnOutput own;
  if (fd_ < 0 || outPos_ == out_.size()) return own;
  own.pending = true;
  own.holdsInput = HoldsInputLocked();
  if (own.holdsInput) own.giveUpAt = lastSent_ + kStalledPeerTimeout;
  return own;
}

IoStatus Rfc2217Backend::SendOwnOutput() {
  std::lock_guard lock(sendMu_);
  if (fd_ < 0) return IoStatus::kWouldBlock;
  int error = 0;
  if (FlushOutLocked(&error) == Out::kLost) return IoStatus::kHungUp;
  // It asks and asks, and takes none of the answers: as good as gone.
  if (HoldsInputLocked() && Clock::now() >= lastSent_ + kStalledPeerTimeout) {
    return IoStatus::kHungUp;
  }
  return outPos_ < out_.size() ? IoStatus::kWouldBlock : IoStatus::kProgress;
}

void Rfc2217Backend::WriteEnded() {
  // The write ended (aborted, or the line went): its chunk is no longer anyone's to count.
  std::lock_guard lock(sendMu_);
  chunkOpen_ = false;
}

// ---------------------------------------------------------------------------------------------
// Settings and purges

DWORD Rfc2217Backend::GetLine(DCB* line) {
  std::lock_guard lock(recvMu_);
  *line = line_;
  // On only once the server has said so.
  line->fDtrControl = dtrOn_ == true ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
  line->fRtsControl = rtsOn_ == true ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
  return ERROR_SUCCESS;
}

DWORD Rfc2217Backend::SetLine(const DCB& dcb) {
  std::lock_guard lock(recvMu_);
  answers_ = Answers{};
  SendLineSettings(dcb);
  const Await outcome =
      AwaitLocked([&] { return answers_.Complete(); }, Clock::now() + kNegotiationTimeout);
  if (outcome == Await::kLost) return ERROR_INVALID_HANDLE;
  // An answer is what the line now has (line_ took it already): another value than the one
  // asked for means the device cannot take it, whatever else went unanswered.
  BYTE parity = 0, stop = 0;
  const bool differs =
      (answers_.baud && *answers_.baud != dcb.BaudRate) ||
      (answers_.dataSize && *answers_.dataSize != dcb.ByteSize) ||
      (answers_.parity && !(ParityFromCode(*answers_.parity, &parity) && parity == dcb.Parity)) ||
      (answers_.stopSize && !(StopFromCode(*answers_.stopSize, &stop) && stop == dcb.StopBits));
  if (differs) return ERROR_INVALID_PARAMETER;
  if (outcome == Await::kTimedOut) return ERROR_TIMEOUT;  // line_ keeps what was confirmed
  line_.fOutxCtsFlow = dcb.fOutxCtsFlow;
  line_.fOutX = dcb.fOutX;
  line_.fInX = dcb.fInX;
  line_.XonChar = dcb.XonChar;
  line_.XoffChar = dcb.XoffChar;
  return ERROR_SUCCESS;
}

void Rfc2217Backend::Flush(bool input, bool output) {
  if (!input && !output) return;
  std::lock_guard lock(recvMu_);
  if (input) {
    kept_.clear();
    keptTaken_ = 0;
  }
  purgeAnswered_ = false;
  const std::uint8_t which =
      input && output ? kPurgeBoth : (input ? kPurgeFromDevice : kPurgeToDevice);
  SendComPort(kPurgeData, &which, 1);
  if (!purgeUnanswered_) {
    // Done when the server says so, as a driver's purge is done when the call returns: what
    // the device sends after it is kept, what came before it is dropped.
    discarding_ = input;
    if (AwaitLocked([&] { return purgeAnswered_; }, Clock::now() + kPurgeTimeout) ==
        Await::kTimedOut) {
      purgeUnanswered_ = true;  // a server that does not answer purges is not waited for again
    }
    discarding_ = false;
    return;
  }
  if (input) DropArrivedLocked();
}

// Without answers, what has reached us already is dropped, like a driver's queue; only that:
// a server that keeps sending would otherwise hold the purge (and a closing) for as long.
void Rfc2217Backend::DropArrivedLocked() {
  CheckRecvLockHeld();
  int arrived = 0;
  if (ioctl(fd_, FIONREAD, &arrived) != 0 || arrived <= 0) return;
  std::uint8_t raw[kReadChunk];
  for (std::size_t left = static_cast<std::size_t>(arrived); left > 0;) {
    std::size_t dataCount = 0;
    const long n =
        ReadAndDecodeLocked(raw, std::min(left, sizeof raw), raw, &dataCount, &keptErrors_);
    if (n <= 0) break;
    left -= std::min(left, static_cast<std::size_t>(n));
  }
}

// ---------------------------------------------------------------------------------------------
// Modem lines

void Rfc2217Backend::NoteModemStateLocked(std::uint8_t state) {
  CheckRecvLockHeld();
  DWORD status = 0;
  if (state & kModemCts) status |= MS_CTS_ON;
  if (state & kModemDsr) status |= MS_DSR_ON;
  if (state & kModemRi) status |= MS_RING_ON;
  if (state & kModemDcd) status |= MS_RLSD_ON;
  // The first report tells the state, not a change of it; its delta bits still say changes.
  DWORD events = modemStatus_ ? EventsOfChange(*modemStatus_, status) : 0;
  if (state & kDeltaCts) events |= EV_CTS;
  if (state & kDeltaDsr) events |= EV_DSR;
  if (state & kDeltaDcd) events |= EV_RLSD;
  if (state & kRingEnded) events |= EV_RING;
  modemStatus_ = status;
  modemEvents_ |= events & modemWatched_;
}

Rfc2217Backend::ControlRequests* Rfc2217Backend::RequestsOfLocked(ControlLine line) {
  CheckRecvLockHeld();
  switch (line) {
    case ControlLine::kDtr:
      return &dtr_;
    case ControlLine::kRts:
      return &rts_;
    case ControlLine::kBreak:
      return &break_;
  }
  return &break_;
}

void Rfc2217Backend::NoteControlAnswerLocked(std::uint8_t value) {
  CheckRecvLockHeld();
  ControlRequests* requests = nullptr;
  if (value == kBreakOn || value == kBreakOff) {
    requests = &break_;
  } else if (value == kDtrOn || value == kDtrOff) {
    requests = &dtr_;
  } else if (value == kRtsOn || value == kRtsOff) {
    requests = &rts_;
  } else {
    return;  // flow control: the settings' business
  }
  ++requests->answered;
  if (value == requests->wanted) requests->wantedAnswered = true;
}

DWORD Rfc2217Backend::SetControlLine(ControlLine line, bool on) {
  std::lock_guard lock(recvMu_);
  ControlRequests& r = *RequestsOfLocked(line);
  const std::uint8_t value = line == ControlLine::kDtr   ? (on ? kDtrOn : kDtrOff)
                             : line == ControlLine::kRts ? (on ? kRtsOn : kRtsOff)
                                                         : (on ? kBreakOn : kBreakOff);
  ++r.asked;
  r.answeredAtAsk = r.answered;
  r.wanted = value;
  r.wantedAnswered = false;
  SendComPort(kSetControl, &value, 1);
  // Done at the state asked for, or once every request of the line has its answer.
  const Await outcome = AwaitLocked([&] { return r.wantedAnswered || r.answered >= r.asked; },
                                    Clock::now() + kNegotiationTimeout);
  if (r.wantedAnswered) return ERROR_SUCCESS;
  if (outcome == Await::kLost) return ERROR_INVALID_HANDLE;
  // Answered with the other state: the device cannot do it. Not answered: nothing is known.
  return r.answered > r.answeredAtAsk ? ERROR_NOT_SUPPORTED : ERROR_TIMEOUT;
}

DWORD Rfc2217Backend::GetModemStatus(DWORD* status) {
  std::lock_guard lock(recvMu_);
  if (!modemStatus_) return ERROR_NOT_READY;  // the server has not reported the lines yet
  *status = *modemStatus_;
  return ERROR_SUCCESS;
}

DWORD Rfc2217Backend::WatchModemLines(DWORD events, bool, DWORD* seen) {
  std::lock_guard lock(recvMu_);
  *seen = modemEvents_ & modemWatched_;
  modemEvents_ = 0;
  modemWatched_ = events;
  return ERROR_SUCCESS;
}

DWORD Rfc2217Backend::TakeModemEvents() {
  std::lock_guard lock(recvMu_);
  const DWORD events = modemEvents_ & modemWatched_;
  modemEvents_ = 0;
  return events;
}

void Rfc2217Backend::Close() {
  if (fd_ < 0) return;
  close(fd_);
  fd_ = -1;
}

}  // namespace platform::serial::net
