// Debian's ser2net as a real RFC 2217 device server for tests: it serves one device (the slave
// of a test's pseudo-terminal) on 127.0.0.1, on a port the kernel picks. Started with a config
// of its own in a temporary directory; ready once its pid file is written (it writes that after
// it listens), which is waited for on an inotify event beside its exit (a pidfd), never by
// sleeping. Killed by its own pid
// when the object goes, or earlier by Kill (the server going away).
#pragma once

#include <cstdint>
#include <string>

#include "support/files.h"

namespace test {

class Ser2netServer {
 public:
  // `accepter` is the gensio accepter stack in front of TCP: "telnet(rfc2217)" or "" (raw).
  explicit Ser2netServer(const std::string& devicePath,
                         const std::string& accepter = "telnet(rfc2217)");
  ~Ser2netServer();
  Ser2netServer(const Ser2netServer&) = delete;
  Ser2netServer& operator=(const Ser2netServer&) = delete;

  // Listening: Port() is valid. Otherwise Output() says why.
  bool Started() const { return port_ != 0; }
  std::uint16_t Port() const { return port_; }
  // rfc2217://127.0.0.1:PORT (socket:// for a raw accepter).
  std::string Url() const;
  // What ser2net has printed (to a file in its directory, so it never blocks on a full pipe).
  std::string Output() const;
  // The server ends at once (SIGKILL): the kernel closes its connections.
  void Kill();

 private:
  bool WaitUntilListening(int inotifyFd, int exitFd, int timeoutMs);
  std::uint16_t FindListeningPort() const;

  TempDir dir_;
  std::string accepter_;
  int pid_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test
