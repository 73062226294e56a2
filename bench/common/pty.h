// Pseudo-terminal pairs for the benchmarks, and the plainest reader of one.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// Raw mode as a plain program sets it: cfmakeraw, reads return at the first byte.
void MakeRaw(int fd);

// A pseudo-terminal pair in raw mode. The benchmark's reader opens the slave by name; one
// descriptor on the slave stays open so the line stays up between openers.
class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int Master() const { return master_; }
  const std::string& Slave() const { return slave_; }
  // Opens the slave as a plain program would (blocking unless told, raw).
  int OpenSlave(int extraFlags = 0) const;
  // Closes the master: every opener of the slave sees the line hang up.
  void HangUp();

 private:
  int master_ = -1;
  int keepOpen_ = -1;
  std::string slave_;
};

// A blocking read() loop of `block`-byte reads until `total` bytes came or the line ended;
// returns the bytes read.
std::size_t ReadAll(int fd, std::size_t total, std::size_t block = 2048);

// Waits until `fd` is readable, at most `timeoutMs`.
bool WaitReadable(int fd, int timeoutMs = 5000);

}  // namespace bench
