// A peer program for end-to-end tests (socat, mosquitto, a pyserial script), started with its
// standard output and error piped back so the test can wait for what it prints.
//
// Its output is read all the time, on a thread of its own: a peer the test is not waiting on
// never blocks writing into a full pipe (it would stop doing its work, and not end when asked).
// Every wait has a bound, and a failed wait says what it waited for and what the peer printed.
//
// Ended when the object goes, or by End: asked first (SIGTERM), its output still read while it
// ends, killed (SIGKILL) after the grace, and reaped within a bound.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace test {

class PeerProcess {
 public:
  // What the destructor gives a peer between SIGTERM and SIGKILL.
  static constexpr std::chrono::milliseconds kDefaultGrace{2000};
  // How long a killed peer may take to be reaped before that is a failure of its own.
  static constexpr std::chrono::milliseconds kReapLimit{10000};

  explicit PeerProcess(const std::vector<std::string>& argv);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits (with a bound) until `text` has appeared in the output (stdout and stderr together).
  ::testing::AssertionResult WaitForOutput(const std::string& text, int timeoutMs);
  // Waits (with a bound) until `done` holds for the output; looked at whenever output came.
  // `what` names the wait in the failure.
  ::testing::AssertionResult WaitUntil(const std::function<bool(const std::string&)>& done,
                                       int timeoutMs, const std::string& what);
  // Waits (with a bound) until the output has `said` followed by digits and their end (a
  // listening peer's "listening 40123\n"), and gives the digits in *number.
  ::testing::AssertionResult WaitForNumberAfter(const std::string& said, int timeoutMs,
                                                std::string* number);
  // Waits (with a bound) until its output has ended: it has ended, or closed both.
  ::testing::AssertionResult WaitForOutputEnd(int timeoutMs);
  // What it printed so far (a copy: the reader thread appends on).
  std::string Output() const;

  struct Ending {
    std::optional<int> status;  // 128 + N when killed by signal N; nothing when not reaped
    bool killed = false;        // it had not ended within the grace after SIGTERM
  };
  // Asks it to end and waits for that (see above). Only the first call acts; later calls,
  // and a peer that ended by itself, give what is known.
  Ending End(std::chrono::milliseconds grace = kDefaultGrace);

 private:
  void ReadOutput();
  // Waits until the process has ended, at most `limit`; true when it has (not reaped yet).
  bool WaitForProcessEnd(std::chrono::milliseconds limit) const;

  std::string name_;  // the program, for messages
  pid_t pid_ = -1;
  int pidFd_ = -1;
  int out_ = -1;
  int stopReading_ = -1;  // an eventfd: the reader thread ends when it is signalled
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;  // guarded by mutex_
  bool outputEnded_ = false;
  bool ended_ = false;
  Ending ending_;
};

}  // namespace test
