// The five device backends behind one port contract, each with a far end a test can play:
// what it sends reaches the port's reads (Feed), what the port writes reaches it (Received).
// Capabilities say which parts of the contract a backend can show at all: only the simulated
// device moves a write short on request; Ready says the far end can be connected to before
// the port opens, Connect (after it) that it has been; a loop has no far end to hang up;
// exclusivity is a property of a device that is opened, not of a connection. Only the
// simulated device has modem lines the far end can set and read; a pseudo-terminal, a loop and a
// socket have none; ser2net's line is a pseudo-terminal, so what it says of lines it lacks is
// its own.
#pragma once

#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/winapi.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/url_io.h"
#include "support/pty_pair.h"
#include "support/ser2net_server.h"
#include "support/tcp_peer.h"

namespace contract {

using Bytes = std::vector<std::uint8_t>;

enum class ModemLines {
  kScripted,    // the far end sets CTS, DSR, DCD and RI and sees DTR, RTS and break
  kNone,        // the device has none
  kServersOwn,  // a device server's, whose line has none
};
struct Controls {
  bool dtr = false, rts = false, breakOn = false;
  bool operator==(const Controls&) const = default;
};

// A real tty: a kernel pseudo-terminal, the test on its master.
class TtyDevice {
 public:
  static constexpr ModemLines kModemLines = ModemLines::kNone;
  void SetModemInputs(DWORD) {}
  Controls ControlLines() const { return {}; }
  static constexpr bool kCanHangUp = true;
  static constexpr bool kExclusive = true;
  static constexpr bool kCanHoldWrites = true;  // the far end does not read
  static constexpr bool kCanShortenWrites = false;
  static constexpr std::size_t kHeldWriteBytes = 256 * 1024;

  std::string Name() const { return pty_.SlavePath(); }
  bool Ready() const { return true; }
  bool Connect(HANDLE) { return true; }
  void Feed(const Bytes& bytes) { pty_.Send(bytes); }
  Bytes Received(std::size_t count) { return pty_.Receive(count); }
  void HangUp() { pty_.CloseMaster(); }
  void HoldWrites() {}
  Bytes ReleaseWrites(HANDLE, std::size_t count) { return pty_.Receive(count); }
  void ShortenNextWrite(DWORD) {}

 private:
  test::PtyPair pty_{test::PtyPair::Start::kKernelDefaults};
};

// The in-process simulated device.
class SimulatedDevice {
 public:
  static constexpr ModemLines kModemLines = ModemLines::kScripted;
  void SetModemInputs(DWORD status) { device_->SetModemLines(status); }
  Controls ControlLines() const {
    const auto c = device_->Controls();
    return {c.dtr, c.rts, c.breakOn};
  }
  static constexpr bool kCanHangUp = true;
  static constexpr bool kExclusive = true;
  static constexpr bool kCanHoldWrites = true;  // as flow control would
  static constexpr bool kCanShortenWrites = true;
  static constexpr std::size_t kHeldWriteBytes = 64;

  std::string Name() const { return "sim:contract"; }
  bool Ready() const { return true; }
  bool Connect(HANDLE) { return true; }
  void Feed(const Bytes& bytes) { device_->Feed(bytes); }
  Bytes Received(std::size_t count) {
    device_->WaitForWritten(count, 10000);
    return device_->Written();
  }
  void HangUp() { device_->HangUp(); }
  void HoldWrites() { device_->HoldWrites(true); }
  Bytes ReleaseWrites(HANDLE, std::size_t count) {
    device_->HoldWrites(false);
    return Received(count);
  }
  void ShortenNextWrite(DWORD bytes) { device_->ShortenNextWrite(bytes); }

 private:
  std::shared_ptr<platform::sim::SimDevice> device_ =
      platform::sim::SimDevice::Register("sim:contract");
};

// loop://: its far end is itself, so what the test feeds it is written through the port, and
// what the port writes is read back through it.
class LoopDevice {
 public:
  static constexpr ModemLines kModemLines = ModemLines::kNone;
  void SetModemInputs(DWORD) {}
  Controls ControlLines() const { return {}; }
  static constexpr bool kCanHangUp = false;
  static constexpr bool kExclusive = false;
  static constexpr bool kCanHoldWrites = true;  // nobody reads the loop back
  static constexpr bool kCanShortenWrites = false;
  static constexpr std::size_t kHeldWriteBytes = 1024 * 1024;

  std::string Name() const { return "loop://"; }
  bool Ready() const { return true; }
  bool Connect(HANDLE port) {
    port_ = port;
    return true;
  }
  void Feed(const Bytes& bytes) { EXPECT_TRUE(serial_test::WriteAll(port_, bytes)); }
  Bytes Received(std::size_t count) { return serial_test::ReadAll(port_, count); }
  void HangUp() {}
  void HoldWrites() {}
  Bytes ReleaseWrites(HANDLE port, std::size_t count) { return serial_test::ReadAll(port, count); }
  void ShortenNextWrite(DWORD) {}

 private:
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

// socket://: a TCP connection to a peer of the test's that forwards bytes raw.
class SocketDevice {
 public:
  static constexpr ModemLines kModemLines = ModemLines::kNone;
  void SetModemInputs(DWORD) {}
  Controls ControlLines() const { return {}; }
  static constexpr bool kCanHangUp = true;
  static constexpr bool kExclusive = false;
  static constexpr bool kCanHoldWrites = true;  // beyond what both sockets buffer
  static constexpr bool kCanShortenWrites = false;
  static constexpr std::size_t kHeldWriteBytes = 32 * 1024 * 1024;

  std::string Name() const { return peer_.Url("socket"); }
  bool Ready() const { return true; }
  bool Connect(HANDLE) { return peer_.Accept(); }
  void Feed(const Bytes& bytes) { peer_.Send(bytes); }
  Bytes Received(std::size_t count) { return peer_.Receive(count); }
  void HangUp() { peer_.CloseConnection(); }
  void HoldWrites() {}
  Bytes ReleaseWrites(HANDLE, std::size_t count) { return peer_.Receive(count); }
  void ShortenNextWrite(DWORD) {}

 private:
  test::TcpPeer peer_;
};

// rfc2217://: Debian's ser2net serving a pseudo-terminal, the test on its master.
class Rfc2217Device {
 public:
  static constexpr ModemLines kModemLines = ModemLines::kServersOwn;
  void SetModemInputs(DWORD) {}
  Controls ControlLines() const { return {}; }
  static constexpr bool kCanHangUp = true;  // the server goes away
  static constexpr bool kExclusive = false;
  // ser2net's buffers between the connection and the line are its own; how much a write
  // holds there is not the port's to say.
  static constexpr bool kCanHoldWrites = false;
  static constexpr bool kCanShortenWrites = false;
  static constexpr std::size_t kHeldWriteBytes = 0;

  std::string Name() const { return server_.Url(); }
  bool Ready() const { return server_.Started(); }
  bool Connect(HANDLE) { return true; }
  void Feed(const Bytes& bytes) { pty_.Send(bytes); }
  Bytes Received(std::size_t count) { return pty_.Receive(count); }
  void HangUp() { server_.Kill(); }
  void HoldWrites() {}
  Bytes ReleaseWrites(HANDLE, std::size_t count) { return pty_.Receive(count); }
  void ShortenNextWrite(DWORD) {}

 private:
  test::PtyPair pty_;
  test::Ser2netServer server_{pty_.SlavePath()};
};

}  // namespace contract
