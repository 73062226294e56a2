// The far end of a TCP connection for tests: a listener on 127.0.0.1 with a port the kernel
// picks, one accepted connection, and bounded waits on poll() for what arrives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test {

class TcpPeer {
 public:
  TcpPeer();  // listening; fails the current test on error
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  std::uint16_t Port() const { return port_; }
  std::string Url(const std::string& scheme) const;  // scheme://127.0.0.1:PORT

  // Waits (bounded) for the connection; false when none came.
  bool Accept(int timeoutMs = 10000);
  void Send(const std::vector<std::uint8_t>& bytes);
  void Send(const std::string& bytes);
  // Reads until `count` bytes have come or `timeoutMs` passed without anything arriving.
  std::vector<std::uint8_t> Receive(std::size_t count, int timeoutMs = 10000);
  // What one read takes once anything has come (at most 64 KiB); empty after `timeoutMs` with
  // nothing, or at the end of the connection.
  std::vector<std::uint8_t> ReceiveSome(int timeoutMs = 10000);
  // Sends what `next` makes, again and again, until `stop` is set or the connection fails (the
  // port closed it: no test failure). Returns the bytes sent. A far end that stops reading
  // holds it in a bounded wait, so `stop` is seen within 50 ms.
  std::uint64_t Flood(const std::function<void(std::vector<std::uint8_t>*)>& next,
                      const std::atomic<bool>& stop);
  // Ends the connection (the listener stays).
  void CloseConnection();

  // A port on 127.0.0.1 that is bound and not listening while the object lives: connecting
  // to it is refused.
  class RefusingPort {
   public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    std::uint16_t Port() const { return port_; }

   private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
  };

 private:
  int listener_ = -1;
  int connection_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace test
