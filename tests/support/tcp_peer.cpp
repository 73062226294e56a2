/*
 * Plays one end of a loopback TCP connection with blocking sockets and poll. The constructor binds
 * and listens, Accept takes a connection from the listener, and the sending and receiving methods
 * then work on connection_, so Accept must have succeeded before they are called. One accepted
 * connection is held at a time, and it can be closed and replaced while the listener and its port
 * stay the same.
 */
#include "support/tcp_peer.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace test {
namespace {

// Returns a bound socket that is not listening yet, or -1 with nothing left open. The caller owns
// it. Port 0 lets the kernel choose, and getsockname writes the choice back into the same address.
int BoundLoopbackSocket(std::uint16_t* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

TcpPeer::TcpPeer() {
  listener_ = BoundLoopbackSocket(&port_);
  if (listener_ < 0 || listen(listener_, 4) != 0) ADD_FAILURE() << "cannot listen on 127.0.0.1";
}

TcpPeer::~TcpPeer() {
  CloseConnection();
  if (listener_ >= 0) close(listener_);
}

std::string TcpPeer::Url(const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_);
}

bool TcpPeer::Accept(int timeoutMs) {
  pollfd p{listener_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) != 1) return false;
  // The old connection is dropped only once a new one is pending, so a timeout leaves it usable.
  CloseConnection();
  connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  return connection_ >= 0;
}

void TcpPeer::Send(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail with an error instead of ending the
    // test process with SIGPIPE. send may take only part of the bytes, hence the loop.
    ssize_t n = send(connection_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ADD_FAILURE() << "send to the port failed: " << errno;
      return;
    }
    done += static_cast<std::size_t>(n);
  }
}

void TcpPeer::Send(const std::string& bytes) {
  Send(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::vector<std::uint8_t> TcpPeer::Receive(std::size_t count, int timeoutMs) {
  std::vector<std::uint8_t> got;
  while (got.size() < count) {
    pollfd p{connection_, POLLIN, 0};
    // The timeout starts afresh for each piece, so the whole call may last longer than timeoutMs.
    if (poll(&p, 1, timeoutMs) != 1) break;
    std::uint8_t buffer[4096];
    // Never asks for more than is still wanted: further bytes stay in the socket for the next
    // call.
    ssize_t n = recv(connection_, buffer, std::min(sizeof buffer, count - got.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.insert(got.end(), buffer, buffer + n);
  }
  return got;
}

std::vector<std::uint8_t> TcpPeer::ReceiveSome(int timeoutMs) {
  std::vector<std::uint8_t> got(64 * 1024);
  for (;;) {
    pollfd p{connection_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return {};
    const ssize_t n = recv(connection_, got.data(), got.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    got.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return got;
  }
}

std::uint64_t TcpPeer::Flood(const std::function<void(std::vector<std::uint8_t>*)>& next,
                             const std::atomic<bool>& stop) {
  std::uint64_t sent = 0;
  std::vector<std::uint8_t> chunk;
  std::size_t at = 0;
  while (!stop) {
    // A new chunk is made only when the last one has gone out whole, so a partial send loses
    // nothing. An empty chunk from next ends the flood.
    if (at == chunk.size()) {
      chunk.clear();
      next(&chunk);
      at = 0;
      if (chunk.empty()) return sent;
    }
    pollfd p{connection_, POLLOUT, 0};
    const int ready = poll(&p, 1, 50);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return sent;
    if (ready == 0) continue;
    // Poll promises only some room. Without MSG_DONTWAIT the send could block until the whole
    // chunk fits, and stop would not be looked at meanwhile.
    const ssize_t n =
        send(connection_, chunk.data() + at, chunk.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return sent;
    at += static_cast<std::size_t>(n);
    sent += static_cast<std::uint64_t>(n);
  }
  return sent;
}

void TcpPeer::CloseConnection() {
  if (connection_ >= 0) close(connection_);
  // The -1 makes a repeated call harmless, as when the destructor follows an explicit close.
  connection_ = -1;
}

TcpPeer::RefusingPort::RefusingPort() {
  fd_ = BoundLoopbackSocket(&port_);
  if (fd_ < 0) ADD_FAILURE() << "cannot bind on 127.0.0.1";
}

TcpPeer::RefusingPort::~RefusingPort() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace test
