// Shared by the proof suites: how big a run is, seeded byte streams both ends can reproduce,
// the process's own counts of what it holds, and the far end of a pseudo-terminal line driven
// from a thread of its own.
//
// Size: COMUNICACAO_PROOF_SCALE unset (or "short") gives the short sizes that run with every
// test command; "long" gives the full sizes; a number between 0 and 1 gives that share of the
// full sizes (never less than the short ones). Seeds: COMUNICACAO_PROOF_SEED fixes them;
// otherwise each run draws one and prints it, so any failure can be run again.
#pragma once

#include <platform/winapi.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace proof {

bool LongRun();
std::uint64_t Sized(std::uint64_t shortValue, std::uint64_t longValue);
// A seed for `what`, printed with it.
std::uint64_t Seed(const std::string& what);

// Small, fast generator (splitmix64): the same seed gives the same numbers on every thread.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform in [low, high].
  std::uint64_t Between(std::uint64_t low, std::uint64_t high);

 private:
  std::uint64_t state_;
};

// An endless stream of pseudo-random bytes; two streams with one seed give the same bytes.
class ByteStream {
 public:
  explicit ByteStream(std::uint64_t seed) : random_(seed) {}
  void Fill(std::uint8_t* out, std::size_t count);

 private:
  Random random_;
  std::uint64_t word_ = 0;
  int left_ = 0;  // bytes of word_ not handed out yet
};

// 64-bit FNV-1a over everything fed to it, in order.
class Hash {
 public:
  void Feed(const std::uint8_t* bytes, std::size_t count);
  std::uint64_t Value() const { return value_; }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ull;
};

// Checks arriving bytes against the stream they must be: counts them, hashes them and keeps
// the offset of the first byte that differs.
class StreamChecker {
 public:
  explicit StreamChecker(std::uint64_t seed) : expected_(seed) {}
  void Take(const std::uint8_t* bytes, std::size_t count);
  std::uint64_t Count() const { return count_; }
  std::uint64_t Hash() const { return hash_.Value(); }
  bool Intact() const { return firstMismatch_ == kNone; }
  std::uint64_t FirstMismatch() const { return firstMismatch_; }

  static constexpr std::uint64_t kNone = ~0ull;

 private:
  ByteStream expected_;
  proof::Hash hash_;
  std::uint64_t count_ = 0;
  std::uint64_t firstMismatch_ = kNone;
  std::vector<std::uint8_t> scratch_;
};

// What the process holds, from /proc/self and the platform's own counts.
struct Holdings {
  int descriptors = 0;
  int threads = 0;
  long residentKb = 0;
  long peakResidentKb = 0;
  std::int64_t localBlocks = 0;
  std::int64_t handles = 0;
  std::int64_t windows = 0;

  static Holdings Now();
  // What to compare with later: taken after one thread has come and gone, so helper threads a
  // runtime starts with the first thread (ThreadSanitizer's) are counted already.
  static Holdings Baseline();
  // The same, once the thread count has come down to `threads` (a thread that has been
  // joined still counts for a moment while the kernel finishes its exit), or after a second.
  static Holdings NowWithThreadsAtMost(int threads);
  std::string Describe() const;
};

// Lets the user-interface thread's own messages run until nothing is waiting, so blocks
// posted by threads that have ended are freed.
void DrainMessages();

// Wakes the user-interface thread from its wait for queue input (a thread message it ignores),
// for a waiter whose condition another thread changes.
void Wake(DWORD uiThreadId);

// Far-end helpers on a pseudo-terminal master. Each returns false when the line is gone
// (hang-up, error) or `stop` was set; it never blocks longer than 100 ms without looking at
// `stop`.
bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count, const std::atomic<bool>& stop);
// Reads whatever comes (up to `room` bytes) once the line is readable; 0 on hang-up, error or
// stop.
std::size_t ReadSome(int fd, std::uint8_t* out, std::size_t room, const std::atomic<bool>& stop);
// Throws away everything the master holds now, without waiting.
void DrainMaster(int fd);

// Figures for bench/README.md: one "proof:" line on standard output.
void Report(const std::string& line);

}  // namespace proof
