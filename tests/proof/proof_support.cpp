// See proof_support.h.
#include "proof_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <platform/testing.h>
#include <platform/vcl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

namespace proof {

namespace {

// The result is never null, so LongRun can hand it to strcmp and Sized to strtod without a check.
const char* ScaleText() {
  const char* text = std::getenv("COMUNICACAO_PROOF_SCALE");
  return text ? text : "";
}

// The field name must include its colon: the number is parsed from the character right after it,
// with strtol skipping the blanks and stopping at the unit. "Threads:" followed by a tab and 3
// gives 3. A file that cannot be read or a field that is absent gives -1.
long StatusKb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
  }
  return -1;
}

int CountDescriptors() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (dirent* entry = readdir(dir)) {
    // The "." and ".." entries are not descriptors.
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory's own descriptor
}

}  // namespace

bool LongRun() {
  return std::strcmp(ScaleText(), "long") == 0;
}

// "long" wins outright; otherwise the text is read as a share of longValue, with shortValue as the
// floor. For Sized(20, 500), a share of 0.5 gives 250, while 0.01 gives 5 and so returns 20.
std::uint64_t Sized(std::uint64_t shortValue, std::uint64_t longValue) {
  if (LongRun()) return longValue;
  char* end = nullptr;
  const double share = std::strtod(ScaleText(), &end);
  // Text with no leading number ("short" included), trailing characters after the number, and zero
  // or negative shares all fall back to the short size. Writing the test as !(share > 0.0) rejects
  // NaN too.
  if (end == ScaleText() || *end != '\0' || !(share > 0.0)) return shortValue;
  const auto scaled = static_cast<std::uint64_t>(share * static_cast<double>(longValue));
  return scaled > shortValue ? scaled : shortValue;
}

std::uint64_t Seed(const std::string& what) {
  std::uint64_t seed = 0;
  if (const char* fixed = std::getenv("COMUNICACAO_PROOF_SEED")) {
    // Base 0 accepts both the decimal form printed below and a hexadecimal value with 0x.
    seed = std::strtoull(fixed, nullptr, 0);
  } else {
    std::random_device device;
    seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }
  std::printf("proof: %s seed %llu (COMUNICACAO_PROOF_SEED=%llu repeats it)\n", what.c_str(),
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
  // Flushed at once so that the seed is already out if the process dies during the test.
  std::fflush(stdout);
  return seed;
}

std::uint64_t Random::Next() {
  // The state only moves by a fixed odd step, wrapping at 64 bits; the lines below scramble a copy
  // and leave the state alone.
  std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

std::uint64_t Random::Between(std::uint64_t low, std::uint64_t high) {
  // Needs low <= high and a range narrower than all 64-bit values, since the span would otherwise
  // wrap to 0 and be used as a divisor. Between(1, 4096) is 1 + Next() % 4096.
  return low + Next() % (high - low + 1);
}

void ByteStream::Fill(std::uint8_t* out, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    // A partly used word carries over to the next call, so the way a stream is cut does not change
    // its bytes: filling 3 and then 5 gives the same as filling 8. This lets a reader check chunks
    // of other sizes than the writer sent.
    if (left_ == 0) {
      word_ = random_.Next();
      left_ = 8;
    }
    out[i] = static_cast<std::uint8_t>(word_);
    word_ >>= 8;
    --left_;
  }
}

void Hash::Feed(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    value_ ^= bytes[i];
    value_ *= 0x100000001b3ull;
  }
}

void StreamChecker::Take(const std::uint8_t* bytes, std::size_t count) {
  scratch_.resize(count);
  // The expected stream advances for every chunk, even after a mismatch, to stay level with
  // count_.
  expected_.Fill(scratch_.data(), count);
  if (Intact() && std::memcmp(scratch_.data(), bytes, count) != 0) {
    std::size_t i = 0;
    while (scratch_[i] == bytes[i]) ++i;
    // count_ still excludes this chunk here, which makes the offset absolute: after 2048 good
    // bytes, a difference at index 5 is recorded as 2053.
    firstMismatch_ = count_ + i;
  }
  hash_.Feed(bytes, count);
  count_ += count;
}

Holdings Holdings::Now() {
  Holdings h;
  h.descriptors = CountDescriptors();
  h.threads = static_cast<int>(StatusKb("Threads:"));
  h.residentKb = StatusKb("VmRSS:");
  h.peakResidentKb = StatusKb("VmHWM:");
  h.localBlocks = platform::testing::LiveLocalBlocks();
  h.handles = platform::testing::LiveHandles();
  h.windows = platform::testing::LiveWindows();
  return h;
}

Holdings Holdings::Baseline() {
  // Read before the extra thread starts, so that the wait below aims for the count without it.
  const int threads = static_cast<int>(StatusKb("Threads:"));
  std::thread([] {}).join();
  // The joined thread may still count for a moment; a helper thread the runtime started for
  // it stays (then this waits its second out).
  return NowWithThreadsAtMost(threads);
}

Holdings Holdings::NowWithThreadsAtMost(int threads) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (StatusKb("Threads:") > threads && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  return Now();
}

std::string Holdings::Describe() const {
  std::ostringstream out;
  out << descriptors << " descriptors, " << threads << " threads, " << residentKb
      << " KB resident (peak " << peakResidentKb << " KB), " << localBlocks << " local blocks, "
      << handles << " handles, " << windows << " windows";
  return out.str();
}

void DrainMessages() {
  Application->ProcessMessages();
}

void Wake(DWORD uiThreadId) {
  PostThreadMessageA(uiThreadId, WM_NULL, 0, 0);
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t count, const std::atomic<bool>& stop) {
  // Non-blocking, so a write bigger than the room poll() reported cannot block past `stop`.
  const int flags = fcntl(fd, F_GETFL);
  // The flag stays set on the descriptor after the return.
  if (flags >= 0 && !(flags & O_NONBLOCK)) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::size_t done = 0;
  while (done < count) {
    if (stop.load(std::memory_order_relaxed)) return false;
    pollfd p{fd, POLLOUT, 0};
    // The timeout bounds how long a set `stop` can go unnoticed; running out of time just goes
    // round again.
    int ready = poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return false;
    if (ready == 0) continue;
    if (p.revents & (POLLERR | POLLNVAL)) return false;
    ssize_t n = write(fd, bytes + done, count - done);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return false;
    // A write may take only part: if 1000 of 4096 bytes go, the next round offers the remaining
    // 3096.
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::size_t ReadSome(int fd, std::uint8_t* out, std::size_t room, const std::atomic<bool>& stop) {
  bool sawEio = false;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return 0;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, 100);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return 0;
    if (ready == 0) continue;
    // A hang-up is not tested here, because the read below can still collect bytes the line holds.
    if (p.revents & POLLNVAL) return 0;
    ssize_t n = read(fd, out, room);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // A master whose slave has just closed reports EIO once, then hands over what it still
    // holds; a second EIO in a row means the line is gone.
    if (n < 0 && errno == EIO && !sawEio) {
      sawEio = true;
      continue;
    }
    if (n <= 0) return 0;
    return static_cast<std::size_t>(n);
  }
}

void DrainMaster(int fd) {
  std::uint8_t buffer[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A zero timeout makes this return as soon as nothing is waiting.
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
  }
}

void Report(const std::string& line) {
  std::printf("proof: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace proof
