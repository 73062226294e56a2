// Scripted RFC 2217 servers for the URL-port suites: the bytes a server sends to take the
// option and answer the line settings, and an open against a test's TCP peer.
#pragma once

#include <platform/winapi.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "serial/net/telnet_session.h"
#include "serial/overlapped_op.h"
#include "support/tcp_peer.h"

namespace serial_test {

using Bytes8 = std::vector<std::uint8_t>;
using platform::serial::net::TelnetSession;
namespace telnet = platform::serial::net::telnet;

// A server's answers to the four line settings: `speed` (four bytes, network order), 8 data
// bits, no parity, 1 stop bit.
inline void AppendLineAnswers(const Bytes8& speed, Bytes8* s) {
  auto answer = [&](std::uint8_t code, Bytes8 value) {
    TelnetSession::EncodeComPort(code, value.data(), value.size(), s);
  };
  answer(101, speed);
  answer(102, {8});
  answer(103, {1});
  answer(104, {1});
}

// What a server says to take the option and answer the open's four questions with 9600 8N1.
inline Bytes8 AcceptingServer() {
  Bytes8 s = {telnet::kIac,    telnet::kDo,  telnet::kComPort, telnet::kIac,   telnet::kDo,
              telnet::kBinary, telnet::kIac, telnet::kWill,    telnet::kBinary};
  AppendLineAnswers({0, 0, 0x25, 0x80}, &s);
  return s;
}

// Reads what the client sends until its stop-bits request, the last of the four settings,
// has come; false when the connection went quiet first.
inline bool ReceiveUntilTheSettingsAreAsked(test::TcpPeer& peer) {
  const Bytes8 stop = {telnet::kIac, telnet::kSb, telnet::kComPort, 4, 1, telnet::kIac};
  Bytes8 tail;
  while (std::search(tail.begin(), tail.end(), stop.begin(), stop.end()) == tail.end()) {
    const Bytes8 more = peer.ReceiveSome();
    if (more.empty()) return false;
    tail.erase(tail.begin(), tail.end() - std::min<std::size_t>(tail.size(), stop.size()));
    tail.insert(tail.end(), more.begin(), more.end());
  }
  return true;
}

// Opens the URL while the peer, on its own thread, accepts and sends `script`.
inline DWORD OpenAgainst(test::TcpPeer& peer, const Bytes8& script, HANDLE* port, bool closeAfter) {
  std::thread server([&] {
    if (!peer.Accept()) return;
    peer.Send(script);
    if (closeAfter) peer.CloseConnection();
  });
  *port = OpenPort(peer.Url("rfc2217"));
  const DWORD error = GetLastError();
  server.join();
  return *port == INVALID_HANDLE_VALUE ? error : ERROR_SUCCESS;
}

}  // namespace serial_test
