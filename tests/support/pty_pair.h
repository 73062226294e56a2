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
  explicit PtyPair(Start start = Start::kKernelDefaults);
  ~PtyPair();  // closes the master (the far end hangs up) if still open
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& SlavePath() const { return slavePath_; }
  int MasterFd() const { return master_; }

  // Writes all bytes to the line (from the far end).
  void Send(const std::vector<std::uint8_t>& bytes);
  void Send(const std::string& bytes);
  // Reads from the far end until `count` bytes have come or `timeoutMs` passed without poll()
  // reporting anything; returns what arrived.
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
