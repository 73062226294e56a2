// The serial engine's checked rules, each broken on purpose in a child process and seen
// caught: its *Locked members need the port's lock, an operation begins only when none of its
// kind is pending and ends only while pending, arrivals fit the queue, one receiver at a time,
// the link's and the engine's states move only as they may;
// the RFC 2217 backend's members need their own locks.
#include <gtest/gtest.h>
#include <platform/checks.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/winapi.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

#include "kernel_object.h"
#include "serial/net/rfc2217_backend.h"
#include "serial/overlapped_op.h"
#include "serial/serial_port.h"
#include "support/rule_caught.h"

namespace platform::serial {

// Drives a live serial port and an RFC 2217 backend into states their own checks forbid, and
// expects each breach to be reported with the text of the rule it broke. A probe function first
// brings the object to a legal state next to the forbidden one, usually under the lock and with an
// operation begun, so that the intended rule trips and not an earlier one. The test bodies supply
// the object and hand the probe call to EXPECT_RULE_CAUGHT. Since the breach happens in a child
// process, the parent's object stays usable for the next expectation.
struct SerialPortRuleProbe {
  static void CallLockedWithoutLock(SerialPort& port) { port.WantOutLocked(); }
  static void FinishWhatIsNotPending(SerialPort& port) {
    // The lock is taken so that the lock rule holds; no read was begun, which leaves the missing
    // operation as the only breach.
    std::lock_guard lock(port.mu_);
    port.FinishReadLocked(ERROR_SUCCESS);
  }
  static void BeginASecondRead(SerialPort& port, OVERLAPPED* ov) {
    std::lock_guard lock(port.mu_);
    port.BeginLocked(port.read_, ov);
    // The first call made the read pending, so this one breaks the rule even though it passes the
    // same OVERLAPPED.
    port.BeginLocked(port.read_, ov);
  }
  static void EndWithPending(SerialPort& port, OVERLAPPED* ov) {
    std::lock_guard lock(port.mu_);
    port.BeginLocked(port.write_, ov);
    // ERROR_IO_PENDING means "still running", so it cannot be the outcome of an ended write. The
    // write is begun first to satisfy the rule that only a pending operation ends.
    port.FinishWriteLocked(ERROR_IO_PENDING);
  }
  static void ReadBeyondItsCount(SerialPort& port, OVERLAPPED* ov) {
    std::lock_guard lock(port.mu_);
    port.BeginLocked(port.read_, ov);
    port.read_.want = 1;
    // Two bytes received for a read that wants one: the smallest excess the check must notice.
    port.read_.got = 2;
    port.FinishReadLocked(ERROR_SUCCESS);
  }
  static void WriteBeyondItsSize(SerialPort& port, OVERLAPPED* ov) {
    std::lock_guard lock(port.mu_);
    port.BeginLocked(port.write_, ov);
    port.write_.size = 1;
    port.write_.done = 2;
    port.FinishWriteLocked(ERROR_SUCCESS);
  }
  static void DeliverMoreThanTheQueueHolds(SerialPort& port) {
    // One byte more than the whole queue, so the arrivals cannot fit even when the queue is empty.
    std::vector<std::uint8_t> flood(SerialPort::kReceiveQueueBytes + 1, 'x');
    std::lock_guard lock(port.mu_);
    port.PlaceLocked(flood.data(), flood.size());
  }
  static void MoveTheLinkBack(SerialPort& port) {
    std::lock_guard lock(port.mu_);
    port.MoveLinkLocked(SerialPort::LinkState::kHungUp);
    // The link already counts as hung up, and the end of the stream is an earlier state than that.
    port.MoveLinkLocked(SerialPort::LinkState::kStreamEnded);
  }
  static void PokeAnEngineThatIsNotPolling(SerialPort& port) {
    std::lock_guard lock(port.mu_);
    // Set directly, past MoveEngineLocked, so that the start is known whatever the engine was
    // doing: poked may follow polling, not awake.
    port.engineState_ = SerialPort::EngineState::kAwake;
    port.MoveEngineLocked(SerialPort::EngineState::kPoked);
  }
  static void ReceiveBesideTheEngine(SerialPort& port, OVERLAPPED* ov) {
    std::lock_guard lock(port.mu_);
    port.BeginLocked(port.read_, ov);
    // Marks a receive as already running outside the lock, so the caller's own receive would be a
    // second one on the same device.
    port.receive_ = SerialPort::ReceiveState::kOutsideLock;
    port.ReceiveInCallerLocked();
  }
};

namespace net {

struct Rfc2217BackendRuleProbe {
  static std::unique_ptr<Rfc2217Backend> Make(int fd) {
    return std::unique_ptr<Rfc2217Backend>(new Rfc2217Backend(fd));
  }
  static void ReceiveSideWithoutItsLock(Rfc2217Backend& backend) {
    DWORD errors = 0;
    backend.HandleMessagesLocked(&errors);
  }
  static void SendSideWithoutItsLock(Rfc2217Backend& backend) {
    int error = 0;
    backend.FlushOutLocked(&error);
  }
};

}  // namespace net
}  // namespace platform::serial

namespace {

using platform::serial::SerialPort;
using platform::serial::SerialPortRuleProbe;
using platform::serial::net::Rfc2217BackendRuleProbe;

class EngineRules : public ::testing::Test {
 protected:
  // A skip or a failed assertion returns from here early, and gtest still runs TearDown; that is
  // why TearDown tests the handle before closing it.
  void SetUp() override {
    if (!platform::checks::kEnabled) GTEST_SKIP() << "built without checks";
    // The threadsafe style starts the test binary afresh for each death test instead of only
    // forking, which matters in a process that runs threads. The child repeats SetUp and so opens
    // its own port.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    handle_ = serial_test::OpenPort("sim:rules");
    ASSERT_NE(handle_, INVALID_HANDLE_VALUE);
    port_ = platform::detail::LookupHandleAs<SerialPort>(handle_);
    ASSERT_NE(port_, nullptr);
  }
  void TearDown() override {
    if (handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr) CloseHandle(handle_);
  }

  // Initialised with the fixture, before SetUp runs, so the name is registered by the time
  // OpenPort asks for it.
  std::shared_ptr<platform::sim::SimDevice> device_ =
      platform::sim::SimDevice::Register("sim:rules");
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::shared_ptr<SerialPort> port_;
  serial_test::OverlappedOp op_;
};

TEST_F(EngineRules, ALockedMemberCalledWithoutThePortsLockIsCaught) {
  // In a death-test pattern a dot matches any one character, so it also covers one that would need
  // escaping.
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::CallLockedWithoutLock(*port_),
                     "SerialPort: a .Locked member runs with mu_ held");
}

TEST_F(EngineRules, ImpossibleOperationStatesAreCaught) {
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::FinishWhatIsNotPending(*port_),
                     "SerialPort: only a pending operation ends");
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::BeginASecondRead(*port_, &op_.ov),
                     "SerialPort: one operation of a kind at a time");
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::EndWithPending(*port_, &op_.ov),
                     "SerialPort: an operation ends with its outcome");
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::ReadBeyondItsCount(*port_, &op_.ov),
                     "SerialPort: a read never holds more than it asked");
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::WriteBeyondItsSize(*port_, &op_.ov),
                     "SerialPort: a write never moves more than it has");
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::MoveTheLinkBack(*port_),
                     "SerialPort: the link's state only moves on");
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::PokeAnEngineThatIsNotPolling(*port_),
                     "SerialPort: the engine moves awake, polling, poked, awake");
}

TEST_F(EngineRules, ArrivalsBeyondTheQueueAndASecondReceiverAreCaught) {
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::DeliverMoreThanTheQueueHolds(*port_),
                     "SerialPort: arrivals fit the receive queue");
  // Only a backend that lets readers receive themselves has the second road.
  const HANDLE loop = serial_test::OpenPort("loop://");
  ASSERT_NE(loop, INVALID_HANDLE_VALUE);
  auto loopPort = platform::detail::LookupHandleAs<SerialPort>(loop);
  EXPECT_RULE_CAUGHT(SerialPortRuleProbe::ReceiveBesideTheEngine(*loopPort, &op_.ov),
                     "SerialPort: one receiver of the device at a time");
  // TearDown closes only the fixture's own handle, so this one is closed here.
  CloseHandle(loop);
}

TEST(Rfc2217Rules, EachSideCalledWithoutItsLockIsCaught) {
  if (!platform::checks::kEnabled) GTEST_SKIP() << "built without checks";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int fds[2];
  // A connected pair gives the backend a real stream descriptor without any server. The backend is
  // built on fds[0]; the test keeps fds[1] as the far end.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  auto backend = Rfc2217BackendRuleProbe::Make(fds[0]);
  EXPECT_RULE_CAUGHT(Rfc2217BackendRuleProbe::ReceiveSideWithoutItsLock(*backend),
                     "Rfc2217Backend: a receive-side .Locked member runs with recvMu_ held");
  EXPECT_RULE_CAUGHT(Rfc2217BackendRuleProbe::SendSideWithoutItsLock(*backend),
                     "Rfc2217Backend: a send-side .Locked member runs with sendMu_ held");
  backend->Close();
  close(fds[1]);
}

}  // namespace
