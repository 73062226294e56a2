// A kernel pseudo-terminal pair for tests: the slave's path is what the component opens; the
// test plays the far end of the line on the master.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

class PtyPair {
 public:
  // Opens a pair; the slave is opened once and closed again so the path exists and is free
  // for the code under test (the master keeps it alive). Fails the current test on error.
  PtyPair();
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

 private:
  int master_ = -1;
  std::string slavePath_;
};

}  // namespace test
