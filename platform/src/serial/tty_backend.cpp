#include "serial/tty_backend.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "errno_map.h"
#include "serial/read_into.h"

namespace platform::serial {
namespace {
constexpr std::size_t kRawChunk = 16 * 1024 - 1;

// A driver that cannot take a setting says so by changing it, not by failing: a speed it
// cannot reach, a frame it has no hardware for, a field locked (TIOCSLCKTRMIOS). What it
// reports afterwards must be what was asked. A pseudo-terminal has no data bits or parity
// (`withFrame` false); the rest it keeps as asked.
// USB adapters set the nearest rate their divisors reach and report that one. Within 2% the
// two ends still understand each other, so the line is usable: it keeps the driver's rate and
// GetCommState tells it. Further off, the speed was not taken.
bool CloseEnough(DWORD asked, DWORD now) {
  const std::uint64_t diff = asked > now ? asked - now : now - asked;
  return diff * 50 <= asked;
}

bool TookLine(const DCB& asked, const DCB& now, bool withFrame) {
  if (!CloseEnough(asked.BaudRate, now.BaudRate)) return false;
  if ((now.fOutxCtsFlow != 0) != (asked.fOutxCtsFlow != 0)) return false;
  if ((now.fOutX != 0) != (asked.fOutX != 0) || (now.fInX != 0) != (asked.fInX != 0)) {
    return false;
  }
  if (now.XonChar != asked.XonChar || now.XoffChar != asked.XoffChar) return false;
  // One stop bit or more: 1.5 and 2 are one flag, named by the data bits.
  if ((now.StopBits == ONESTOPBIT) != (asked.StopBits == ONESTOPBIT)) return false;
  if (!withFrame) return true;
  return now.ByteSize == asked.ByteSize && now.Parity == asked.Parity &&
         now.StopBits == asked.StopBits;
}

}  // namespace

TtyBackend::TtyBackend(int fd)
    : fd_(fd),
      raw_(std::make_unique_for_overwrite<std::uint8_t[]>(kRawChunk)),
      unmarked_(std::make_unique_for_overwrite<std::uint8_t[]>(MaxUnmarkedSize(kRawChunk))),
      virtualFrame_(tty::IsPseudoTerminal(fd)),
      modemIo_(tty::ModemIoForNewTty()) {
  DCB line{};
  bool parityOn = false;
  tty::ReadLine(fd_, &line, &parityOn);
  parityOn_ = parityOn;
  // Ptys and many USB adapters keep no counters (ENOTTY): then overruns cannot be seen.
  hasCounters_ = tty::ReadCounters(fd_, &counters_) == 0;
  // A pseudo-terminal has no modem lines (ENOTTY): the port opens all the same.
  hasModemLines_ = modemIo_->Read(fd_, &lastLook_) == 0;
}

TtyBackend::~TtyBackend() {
  Close();
}

ReceiveResult TtyBackend::Receive(std::uint8_t* out, std::size_t room) {
  ReceiveArea area;
  area.Add(out, room);
  return ReceiveInto(area);
}

ReceiveResult TtyBackend::ReceiveInto(const ReceiveArea& area) {
  ReceiveResult result;
  const std::size_t room = area.Room();
  if (room < 2) return result;
  // Unmarked streams land straight in the area (one readv); marked ones go through the
  // un-marking, which may hold a 0xFF back and so writes at most one byte more than it reads.
  std::size_t ask = room - 1;
  ssize_t n;
  if (virtualFrame_) {
    n = ReadInto(fd_, area, ask);
  } else {
    ask = std::min(ask, kRawChunk);
    do {
      n = read(fd_, raw_.get(), ask);
    } while (n < 0 && errno == EINTR);
  }
  if (n == 0) {  // poll said readable and there is nothing: the line was hung up
    result.status = IoStatus::kHungUp;
    return result;
  }
  if (n < 0) {
    if (errno == EAGAIN) {
      result.drained = true;
    } else if (errno == EIO) {
      result.status = IoStatus::kHungUp;
    } else {
      result.status = IoStatus::kFailed;
      result.error = detail::ErrorFromErrno(errno);
    }
    return result;
  }
  result.status = IoStatus::kProgress;
  result.drained = static_cast<std::size_t>(n) < ask;
  if (virtualFrame_) {
    result.bytes = static_cast<std::size_t>(n);
    return result;
  }
  UnmarkCounts marks;
  const std::size_t got = static_cast<std::size_t>(n);
  if (MaxUnmarkedSize(got) <= area.runs[0].size) {
    result.bytes = Unmark(unmark_, raw_.get(), got, area.runs[0].at, &marks);
  } else {
    result.bytes = Unmark(unmark_, raw_.get(), got, unmarked_.get(), &marks);
    std::size_t at = 0;
    for (int i = 0; i < area.count && at < result.bytes; ++i) {
      const std::size_t part = std::min(result.bytes - at, area.runs[i].size);
      std::memcpy(area.runs[i].at, unmarked_.get() + at, part);
      at += part;
    }
  }
  result.lineErrors = ClassifyErrors(marks);
  return result;
}

std::size_t TtyBackend::PendingInput() {
  int n = 0;
  if (ioctl(fd_, FIONREAD, &n) != 0 || n < 0) return 0;  // a hung-up line holds nothing
  return static_cast<std::size_t>(n);
}

DWORD TtyBackend::ClassifyErrors(const UnmarkCounts& marks) {
  DWORD errors = 0;
  if (hasCounters_) {
    tty::LineCounters now;
    if (tty::ReadCounters(fd_, &now) == 0) {
      if (now.frame != counters_.frame) errors |= CE_FRAME;
      if (now.parity != counters_.parity) errors |= CE_RXPARITY;
      if (now.brk != counters_.brk) errors |= CE_BREAK;
      if (now.overrun != counters_.overrun) errors |= CE_OVERRUN;
      if (now.bufOverrun != counters_.bufOverrun) errors |= CE_RXOVER;
      counters_ = now;
    }
  }
  // Without counters (or when they lag) the marks decide: the stream cannot tell a framing
  // from a parity error, so with parity on it is taken for a parity error.
  if (marks.breaks > 0 && !(errors & (CE_BREAK | CE_FRAME))) errors |= CE_BREAK;
  if (marks.charErrors > 0 && !(errors & (CE_FRAME | CE_RXPARITY))) {
    errors |= parityOn_ ? CE_RXPARITY : CE_FRAME;
  }
  return errors;
}

SendResult TtyBackend::Send(const std::uint8_t* bytes, std::size_t count) {
  SendResult result;
  ssize_t n;
  do {
    n = write(fd_, bytes, count);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) {
    result.status = IoStatus::kProgress;
    result.bytes = static_cast<std::size_t>(n);
  } else if (errno == EAGAIN) {
    result.status = IoStatus::kWouldBlock;
  } else if (errno == EIO) {
    result.status = IoStatus::kHungUp;
  } else {
    result.status = IoStatus::kFailed;
    result.error = detail::ErrorFromErrno(errno);
  }
  return result;
}

DWORD TtyBackend::GetLine(DCB* line) {
  bool parityOn = false;
  int e = tty::ReadLine(fd_, line, &parityOn);
  if (e != 0) return detail::ErrorFromErrno(e);
  parityOn_ = parityOn;
  // The kernel holds 8 data bits whatever was asked, so its second stop bit means what it
  // would with the data bits asked: 1.5 with 5.
  if (virtualFrame_ && line->StopBits != ONESTOPBIT)
    line->StopBits = askedByteSize_ == 5 ? ONE5STOPBITS : TWOSTOPBITS;
  return ERROR_SUCCESS;
}

DWORD TtyBackend::SettableParams() const {
  // Measured on a pseudo-terminal: TCSETS2 keeps the speed and CSTOPB and drops CSIZE to CS8
  // and PARENB to off.
  return virtualFrame_ ? SP_BAUD | SP_STOPBITS : SP_BAUD | SP_DATABITS | SP_PARITY | SP_STOPBITS;
}

DWORD TtyBackend::SetLine(const DCB& dcb) {
  tty::SavedTermios before{};
  if (int e = tty::Save(fd_, &before)) return detail::ErrorFromErrno(e);
  if (int e = tty::ApplyLine(fd_, dcb)) {
    tty::Restore(fd_, before);  // TCSETS2 is all or nothing; this only makes sure
    return detail::ErrorFromErrno(e);
  }
  DCB after{};
  if (int e = tty::ReadLine(fd_, &after, nullptr)) return detail::ErrorFromErrno(e);
  if (!TookLine(dcb, after, !virtualFrame_)) {
    tty::Restore(fd_, before);  // the driver cannot: leave the line as it was
    return ERROR_INVALID_PARAMETER;
  }
  askedByteSize_ = dcb.ByteSize;
  parityOn_ = after.Parity != NOPARITY;
  return ERROR_SUCCESS;
}

void TtyBackend::Flush(bool input, bool output) {
  tty::Flush(fd_, input, output);  // a hung-up line has nothing to flush: result not needed
}

// ---------------------------------------------------------------------------------------------
// Modem lines

namespace {

DWORD ModemError(int e) {
  if (e == 0) return ERROR_SUCCESS;
  if (e == ENOTTY || e == EINVAL) return ERROR_NOT_SUPPORTED;  // the driver has no such line
  return detail::ErrorFromErrno(e);  // EIO: the line was hung up (ERROR_INVALID_HANDLE)
}

}  // namespace

DWORD TtyBackend::SetControlLine(ControlLine line, bool on) {
  return ModemError(modemIo_->SetControl(fd_, line, on));
}

DWORD TtyBackend::GetModemStatus(DWORD* status) {
  tty::ModemSnapshot now;
  if (int e = modemIo_->Read(fd_, &now)) return ModemError(e);
  *status = now.status;
  return ERROR_SUCCESS;
}

DWORD TtyBackend::LookAtModemLines(DWORD* events) {
  *events = 0;
  modemHeard_ = false;
  tty::ModemSnapshot now;
  if (int e = modemIo_->Read(fd_, &now)) return ModemError(e);
  *events = tty::EventsBetween(lastLook_, now) & modemWatched_;
  lastLook_ = now;
  return ERROR_SUCCESS;
}

DWORD TtyBackend::WatchModemLines(DWORD events, bool waiting, DWORD* seen) {
  *seen = 0;
  if (!hasModemLines_) return ERROR_SUCCESS;  // nothing to hear: a wait waits for the rest
  const DWORD error = LookAtModemLines(seen);
  modemWatched_ = events;
  if (error != ERROR_SUCCESS || !waiting || events == 0) {
    if (watcher_) watcher_->Stop();
    return error;
  }
  if (!watcher_) {
    watcher_ = std::make_unique<ModemWatcher>(modemIo_, fd_, [this] {
      modemHeard_ = true;
      if (waker_) waker_();
    });
  }
  return watcher_->Start(events) ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

DWORD TtyBackend::TakeModemEvents() {
  if (!modemHeard_.load()) return 0;
  DWORD events = 0;
  if (LookAtModemLines(&events) != ERROR_SUCCESS) return 0;  // a hang-up shows on the descriptor
  // The driver said a watched line changed, and without its counts a line that went and came
  // back looks unchanged: then which one cannot be known, and every watched one is reported.
  if (events == 0 && !lastLook_.counted) events = modemWatched_;
  return events;
}

void TtyBackend::Close() {
  watcher_.reset();  // joined before its descriptor closes
  if (fd_ < 0) return;
  tty::SetExclusive(fd_, false);
  close(fd_);  // also releases the flock
  fd_ = -1;
}

}  // namespace platform::serial
