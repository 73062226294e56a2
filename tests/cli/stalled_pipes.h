// The console program with standard output and error on pipes the test may leave unread, as a
// pager the user paused or a pipe nobody reads would: each pipe holds one page, and a stalled
// one can start full, so the program's first write to it finds no room. Killed (SIGKILL) and
// reaped if still running when the object goes.
//
// Also the far end of a line that sends without waiting on the program: a thread writes to a
// pseudo-terminal master until told to stop or until it has sent what it was given.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test {

class StalledPipes {
 public:
  enum class Pipe { kRead, kStalled, kStalledFull };

  StalledPipes(const std::vector<std::string>& args, Pipe out, Pipe err);
  ~StalledPipes();
  StalledPipes(const StalledPipes&) = delete;
  StalledPipes& operator=(const StalledPipes&) = delete;

  void Signal(int signal);
  // Starts reading a stalled standard output (its filler included) from now on.
  void ReadStdout() { outStalled_ = false; }
  // Waits (in poll, with a bound) reading the pipes that are read; false on time-out.
  bool WaitForStderr(const std::string& text, int timeoutMs = 10000);
  bool WaitForStdoutBytes(std::size_t count, int timeoutMs = 10000);
  bool WaitForStdout(const std::function<bool(const std::string&)>& done, int timeoutMs);
  // The exit status (128 + N when killed by signal N), or nothing when not ended in time.
  std::optional<int> WaitForExit(int timeoutMs = 10000);
  // Waits until the program has written to a stalled standard output, leaving it unread.
  bool WaitForStdoutWritten(int timeoutMs = 10000);
  // Reads what a stalled pipe holds now, without waiting.
  std::string TakeStderr();

  const std::string& Stdout() const { return out_; }
  const std::string& Stderr() const { return err_; }

 private:
  template <class Done>
  bool WaitUntil(Done done, int timeoutMs);
  bool ReadSome(int timeoutMs);

  pid_t pid_ = -1;
  int pidFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool outStalled_ = false;
  bool errStalled_ = false;
  std::optional<int> status_;
  std::string out_;
  std::string err_;
};

class Sender {
 public:
  // Sends `bytes` once, or again and again with `repeat`, until stopped. Makes the master
  // non-blocking, so that a stop is seen while the line holds.
  Sender(int master, std::string bytes, bool repeat);
  ~Sender();  // stops and joins
  // Waits until everything was sent (never, when repeating); false on time-out.
  bool WaitUntilSent(int timeoutMs);
  std::size_t Sent() const { return sent_; }

 private:
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::atomic<std::size_t> sent_{0};
  std::thread thread_;
};

}  // namespace test
