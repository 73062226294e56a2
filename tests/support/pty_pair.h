// A kernel pseudo-terminal pair for tests: the slave's path is what the component opens; the
// test plays the far end of the line on the master.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

class PtyPair {
 public:
  // How the line is left for the code under test. Termios calls on a master reach its slave,
  // so there is only the one setting: the slave's. The master's own side is raw for good
  // (the kernel sets it so and no call can change it): what the slave's settings let through
  // reaches Receive unchanged, and Send's bytes reach the slave's settings unchanged.
  enum class Start {
    kKernelDefaults,  // as openpty leaves it, like a just-plugged adapter: echo, line
                      // editing, CR/LF mapping and XON/XOFF on; the port must set its mode
    kRaw,             // cfmakeraw applied: for a peer that does not set its own mode
  };

  // Opens a pair; the slave is opened once and closed again so the path exists and is free
  // for the code under test (the master keeps it alive). Fails the current test on error.
  // The master is non-blocking, so no wait on it can outlast its limit: a test that uses
  // MasterFd directly polls before it reads or writes.
  explicit PtyPair(Start start = Start::kKernelDefaults);
  ~PtyPair();  // closes the master (the far end hangs up) if still open
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int MasterFd() const { return master_; }

  // How long Send waits for the line to take a byte before it gives up: far longer than any
  // reader that is still reading needs.
  static constexpr int kStallLimitMs = 10000;

  // Writes all bytes to the line (from the far end). When the line takes nothing for
  // kStallLimitMs (the code under test stopped reading), fails the current test saying how
  // far it got and returns false. Any thread may call it.
  bool Send(const std::vector<std::uint8_t>& bytes);
  bool Send(const std::string& bytes);
  // Reads from the far end until `count` bytes have come, or nothing came for `timeoutMs`, or
  // the line was hung up; returns what arrived.
  std::vector<std::uint8_t> Receive(std::size_t count, int timeoutMs = 10000);
  // The far end hangs up.
  void CloseMaster();

  // The slave's termios flags as the kernel has them now (read through the master), to check
  // what the code under test left the line at. All zero when they cannot be read.
  struct Modes {
    unsigned iflag = 0, oflag = 0, cflag = 0, lflag = 0;
  };
  Modes SlaveModes() const;

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace test
