// A peer program for end-to-end tests (socat, a pyserial script), started with its standard
// output and error piped back so the test can wait for what it prints. Ended (by its own pid)
// when the object goes.
#pragma once

#include <string>
#include <vector>

namespace test {

class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits (in poll, with a bound) until `text` has appeared in the output (stdout and stderr
  // together).
  bool WaitForOutput(const std::string& text, int timeoutMs);
  const std::string& Output() const { return output_; }

 private:
  int pid_ = -1;
  int out_ = -1;
  std::string output_;
};

}  // namespace test
