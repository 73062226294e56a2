// When a ReadFile ends: the time-out rules of COMMTIMEOUTS as the port applies them.
//
// Forms: ReadIntervalTimeout (0: unused) ends a read that has bytes when that long passes
// after the last one arrived; the read totals (Multiplier * count + Constant, 0: none) end it
// at a deadline from its start; MAXDWORD/0/0 returns at once with what is there, even nothing;
// MAXDWORD/MAXDWORD/c (0 < c < MAXDWORD) ends with the first byte or after c ms. The interval
// is taken from the time-outs in force, so a change reaches a read already running; the rest
// is fixed when the read begins.
//
// Pure: no locks, no clock reads; every time is an argument.
#pragma once

#include <platform/winapi.h>

#include <chrono>
#include <optional>

namespace platform::serial {

using ReadClock = std::chrono::steady_clock;

// What a read's time-outs make of it, fixed when it begins.
struct ReadLimits {
  bool returnsAtOnce = false;  // MAXDWORD/0/0
  bool firstByteEnds = false;  // MAXDWORD/MAXDWORD/c
  std::optional<ReadClock::time_point> totalDeadline;
};

ReadLimits BeginRead(const COMMTIMEOUTS& timeouts, DWORD count, ReadClock::time_point now);

// The interval rule in force, if any (ReadIntervalTimeout 0 and MAXDWORD have none).
std::optional<std::chrono::milliseconds> IntervalOf(const COMMTIMEOUTS& timeouts);

// What a read holds now: `got` of `want` bytes, the last of them arrived at `lastArrival`.
struct ReadProgress {
  DWORD got = 0;
  DWORD want = 0;
  ReadClock::time_point lastArrival{};
};

// The bytes it holds end it: it is full, or its first byte ends it.
bool FilledBy(const ReadLimits& limits, const ReadProgress& read);
// Its time is up at `now`: its total deadline passed, or the interval after its last byte.
bool TimedOut(const ReadLimits& limits, std::optional<std::chrono::milliseconds> interval,
              const ReadProgress& read, ReadClock::time_point now);
// When it would time out if nothing more arrives (none: it waits for bytes without limit).
std::optional<ReadClock::time_point> ReadDeadline(const ReadLimits& limits,
                                                  std::optional<std::chrono::milliseconds> interval,
                                                  const ReadProgress& read);

// Bytes queued with no read pending stay young for the interval after the last arrival: a
// read that takes them then ends by the interval. Their deadline while still ahead of `now`.
std::optional<ReadClock::time_point> YoungBytesDeadline(
    std::optional<std::chrono::milliseconds> interval, ReadClock::time_point lastArrival,
    ReadClock::time_point now);

}  // namespace platform::serial
