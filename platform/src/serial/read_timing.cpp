/*
 * Turns a COMMTIMEOUTS into deadlines and tests a read's progress against them, keeping nothing
 * between calls. BeginRead's result is handed back with each ReadProgress to FilledBy, TimedOut
 * and ReadDeadline. TimedOut and ReadDeadline must apply the same two rules, or a caller that
 * sleeps until the deadline would wake to a read that has not ended.
 */
#include "serial/read_timing.h"

#include <cstdint>

namespace platform::serial {
namespace {
constexpr DWORD kMaxDword = 0xFFFFFFFF;
}  // namespace

ReadLimits BeginRead(const COMMTIMEOUTS& t, DWORD count, ReadClock::time_point now) {
  ReadLimits limits;
  if (t.ReadIntervalTimeout == kMaxDword) {
    if (t.ReadTotalTimeoutMultiplier == 0 && t.ReadTotalTimeoutConstant == 0) {
      limits.returnsAtOnce = true;
      return limits;
    }
    // Other combinations fall through to the plain totals: MAXDWORD/0/500 gives a 500 ms deadline
    // and no interval.
    if (t.ReadTotalTimeoutMultiplier == kMaxDword && t.ReadTotalTimeoutConstant != 0 &&
        t.ReadTotalTimeoutConstant != kMaxDword) {
      limits.firstByteEnds = true;
      limits.totalDeadline = now + std::chrono::milliseconds(t.ReadTotalTimeoutConstant);
      return limits;
    }
  }
  // Widened first, because a DWORD product would wrap: multiplier 10, count 100 and constant 500
  // give 1500 ms.
  const std::uint64_t total =
      std::uint64_t{t.ReadTotalTimeoutMultiplier} * count + t.ReadTotalTimeoutConstant;
  if (total != 0) limits.totalDeadline = now + std::chrono::milliseconds(total);
  return limits;
}

std::optional<std::chrono::milliseconds> IntervalOf(const COMMTIMEOUTS& t) {
  if (t.ReadIntervalTimeout == 0 || t.ReadIntervalTimeout == kMaxDword) return std::nullopt;
  return std::chrono::milliseconds(t.ReadIntervalTimeout);
}

bool FilledBy(const ReadLimits& limits, const ReadProgress& read) {
  // A read of zero bytes is full from the start, as 0 == 0.
  return read.got == read.want || (limits.firstByteEnds && read.got > 0);
}

bool TimedOut(const ReadLimits& limits, std::optional<std::chrono::milliseconds> interval,
              const ReadProgress& read, ReadClock::time_point now) {
  if (limits.totalDeadline && now >= *limits.totalDeadline) return true;
  // The bound is inclusive: with a 20 ms interval and a last byte at 100 ms, the read runs on at
  // 119 and ends at 120.
  return interval && read.got > 0 && now - read.lastArrival >= *interval;
}

std::optional<ReadClock::time_point> ReadDeadline(const ReadLimits& limits,
                                                  std::optional<std::chrono::milliseconds> interval,
                                                  const ReadProgress& read) {
  std::optional<ReadClock::time_point> deadline = limits.totalDeadline;
  // An empty read has no interval running; lastArrival may then date from before it began.
  if (interval && read.got > 0) {
    const ReadClock::time_point end = read.lastArrival + *interval;
    if (!deadline || end < *deadline) deadline = end;
  }
  return deadline;
}

std::optional<ReadClock::time_point> YoungBytesDeadline(
    std::optional<std::chrono::milliseconds> interval, ReadClock::time_point lastArrival,
    ReadClock::time_point now) {
  if (!interval) return std::nullopt;
  const ReadClock::time_point end = lastArrival + *interval;
  if (end <= now) return std::nullopt;
  return end;
}

}  // namespace platform::serial
