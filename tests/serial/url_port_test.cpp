// Ports named by URL at the platform level: loop:// and socket:// moving bytes, and every way
// a URL name can fail to open, each with its own last error and a text for it.
#include <gtest/gtest.h>
#include <platform/winapi.h>

#include <string>
#include <thread>
#include <utility>

#include "serial/url_io.h"
#include "support/tcp_peer.h"

using namespace serial_test;

namespace {

// Owns one open handle and closes it on scope exit, so a failed ASSERT that returns early still
// frees the port. Keep it uncopied: a copy would close the same handle a second time.
class Port {
 public:
  // Reads the last error straight after the open, before another call can replace it. The code
  // means something only when Ok() is false, since a successful open need not reset it.
  explicit Port(const std::string& name) : handle_(OpenPort(name)), error_(GetLastError()) {}
  ~Port() {
    if (Ok()) CloseHandle(handle_);
  }
  bool Ok() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return handle_; }
  DWORD Error() const { return error_; }

 private:
  // Must stay declared before error_: members are initialised in declaration order, and the error
  // has to be read after the open.
  HANDLE handle_;
  DWORD error_;
};

TEST(LoopPort, WhatIsWrittenComesBackAsOneRead) {
  Port port("loop://");
  ASSERT_TRUE(port.Ok()) << port.Error();
  EXPECT_EQ(GetFileType(port.Get()), FILE_TYPE_CHAR);
  ASSERT_TRUE(SetIntervalTimeouts(port.Get(), 250));
  const std::vector<std::uint8_t> sent = AllByteValues();
  // The write ends before any read is issued, so the line itself has to hold the whole block of 4
  // * (256 + 9) = 1060 bytes.
  ASSERT_TRUE(WriteAll(port.Get(), sent));
  // One read larger than the block: it ends 250 ms after the last byte, with all of them.
  std::vector<std::uint8_t> buffer(sent.size() + 100);
  OverlappedOp op;
  DWORD n = 0;
  if (!ReadFile(port.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, &op.ov)) {
    ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
    ASSERT_TRUE(op.WaitEnded());
    n = ResultOf(port.Get(), op).count;
  }
  buffer.resize(n);
  EXPECT_EQ(buffer, sent);
}

TEST(LoopPort, MoreThanThePipeHoldsComesBackWhole) {
  Port port("loop://");
  ASSERT_TRUE(port.Ok());
  ASSERT_TRUE(SetIntervalTimeouts(port.Get(), 250));
  std::vector<std::uint8_t> sent(1 << 20);
  // The i / 251 term breaks the 256-byte period of i * 31, so a lost or repeated block shows.
  // Index 0 gives 0, while index 256 gives 7936 + 1, which is 1 as a byte.
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
  std::vector<std::uint8_t> got;
  // The reader has to run beside the write, which cannot end until someone makes room. Only this
  // thread touches `got` until the join.
  std::thread reader([&] { got = ReadAll(port.Get(), sent.size()); });
  // EXPECT and not ASSERT: returning here would destroy a joinable thread, which terminates the
  // program.
  EXPECT_TRUE(WriteAll(port.Get(), sent)) << "the write waits for room, then ends";
  reader.join();
  EXPECT_TRUE(got == sent) << got.size();
}

TEST(LoopPort, SettingsAreKeptAndPurgeDropsWhatCameBack) {
  Port port("loop://");
  ASSERT_TRUE(port.Ok());
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port.Get(), &dcb));
  dcb.BaudRate = 18200;
  dcb.ByteSize = 7;
  dcb.Parity = MARKPARITY;
  dcb.StopBits = TWOSTOPBITS;
  ASSERT_TRUE(SetCommState(port.Get(), &dcb));
  DCB back{};
  ASSERT_TRUE(GetCommState(port.Get(), &back));
  EXPECT_EQ(back.BaudRate, 18200u);
  EXPECT_EQ(back.ByteSize, 7);
  EXPECT_EQ(back.Parity, MARKPARITY);
  EXPECT_EQ(back.StopBits, TWOSTOPBITS);
  // The other fields still hold values the port has just accepted, so only the byte size can cause
  // the refusal.
  dcb.ByteSize = 9;
  EXPECT_FALSE(SetCommState(port.Get(), &dcb)) << "the port's own checks still hold";

  ASSERT_TRUE(SetIntervalTimeouts(port.Get(), 250));
  ASSERT_TRUE(WriteAll(port.Get(), Bytes("stale")));
  // Both words have five letters, so if the purge left the first one behind, the five-byte read
  // below would return it in place of the second.
  ASSERT_TRUE(PurgeComm(port.Get(), PURGE_RXCLEAR));
  ASSERT_TRUE(WriteAll(port.Get(), Bytes("fresh")));
  EXPECT_EQ(ReadAll(port.Get(), 5), Bytes("fresh"));

  // Opened while the first port is still open, so the shared name must not count as a sharing
  // violation.
  Port other("loop://");
  ASSERT_TRUE(other.Ok()) << "each loop:// is a line of its own";
  ASSERT_TRUE(SetIntervalTimeouts(other.Get(), 250));
  ASSERT_TRUE(WriteAll(other.Get(), Bytes("x")));
  EXPECT_EQ(ReadAll(other.Get(), 1), Bytes("x"));
}

TEST(SocketPort, BytesGoBothWaysUnchangedAndSettingsAreKept) {
  test::TcpPeer peer;
  // The open runs on this thread ahead of Accept, so it has to succeed before the peer has
  // accepted the connection.
  Port port(peer.Url("socket"));
  ASSERT_TRUE(port.Ok()) << port.Error();
  ASSERT_TRUE(peer.Accept());
  ASSERT_TRUE(SetIntervalTimeouts(port.Get(), 250));
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port.Get(), &dcb));
  dcb.BaudRate = 115200;
  EXPECT_TRUE(SetCommState(port.Get(), &dcb)) << "nothing to negotiate: kept";

  const std::vector<std::uint8_t> all = AllByteValues();
  // The block has runs of 0xFF and carriage returns, which a Telnet layer would escape. Here they
  // must arrive as they are, neither doubled nor padded.
  ASSERT_TRUE(WriteAll(port.Get(), all));
  EXPECT_EQ(peer.Receive(all.size()), all);
  peer.Send(all);
  EXPECT_EQ(ReadAll(port.Get(), all.size()), all);
  // Its hang-up is the port contract's (contract_test.cpp).
}

// A device server that sends its last bytes and closes at once: every byte is read, and only
// then is it a hang-up.
class SocketEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(port_.Ok()) << port_.Error();
    ASSERT_TRUE(peer_.Accept());
  }
  void SendAllAndClose() {
    peer_.Send(all_);
    peer_.CloseConnection();
  }
  // Reads of `chunk` bytes until one fails; what they brought and the error that ended them.
  std::pair<std::vector<std::uint8_t>, DWORD> ReadUntilFailure(DWORD chunk) {
    std::vector<std::uint8_t> got;
    for (;;) {
      std::vector<std::uint8_t> buffer(chunk);
      OverlappedOp op;
      DWORD n = 0;
      if (!ReadFile(port_.Get(), buffer.data(), chunk, &n, &op.ov)) {
        if (GetLastError() != ERROR_IO_PENDING) return {got, GetLastError()};
        // WAIT_TIMEOUT marks a read that never ended, so the caller's comparison with the expected
        // port error fails and the test does not hang.
        if (!op.WaitEnded()) return {got, WAIT_TIMEOUT};
        const Outcome r = ResultOf(port_.Get(), op);
        if (!r.ok) return {got, r.error};
        // A read that succeeds with no bytes does not stop the loop; it takes a failure or an
        // expired wait.
        n = r.count;
      }
      got.insert(got.end(), buffer.begin(), buffer.begin() + n);
    }
  }

  // Must stay declared before port_, whose initialiser asks this peer for the URL to connect to.
  test::TcpPeer peer_;
  Port port_{peer_.Url("socket")};
  const std::vector<std::uint8_t> all_ = AllByteValues();
};

TEST_F(SocketEndTest, ReadsTakeEverythingSentBeforeTheCloseThenFail) {
  // No read time-outs: a read ends full or at the end of the stream, never by the clock. Small
  // reads leave most bytes queued when the end is seen, the last one ends short.
  COMMTIMEOUTS none{};
  ASSERT_TRUE(SetCommTimeouts(port_.Get(), &none));
  SendAllAndClose();
  // 1060 bytes in sevens make 151 full reads and a last one of 3. That short read must succeed,
  // and the error comes only with the read after it.
  auto [got, error] = ReadUntilFailure(7);
  EXPECT_EQ(got, all_);
  EXPECT_EQ(error, DWORD{ERROR_INVALID_HANDLE});
  auto [more, again] = ReadUntilFailure(static_cast<DWORD>(all_.size()));
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(again, DWORD{ERROR_INVALID_HANDLE}) << "the hang-up stays";
  EXPECT_FALSE(WriteAll(port_.Get(), Bytes("late")));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(SocketEndTest, APendingReadEndsWithTheLastBytesBeforeTheEventWaitLearnsOfTheEnd) {
  COMMTIMEOUTS none{};
  ASSERT_TRUE(SetCommTimeouts(port_.Get(), &none));
  // Arriving bytes do not raise EV_ERR, so the event wait below can end only through the hang-up.
  ASSERT_TRUE(SetCommMask(port_.Get(), EV_ERR));
  // With 100 bytes more than will be sent and no time-outs, the read can neither fill nor expire:
  // only the end of the stream completes it.
  std::vector<std::uint8_t> buffer(all_.size() + 100);
  OverlappedOp read, event;
  DWORD n = 0, mask = 0;
  ASSERT_FALSE(
      ReadFile(port_.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_FALSE(WaitCommEvent(port_.Get(), &mask, &event.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  SendAllAndClose();
  ASSERT_TRUE(read.WaitEnded());
  const Outcome r = ResultOf(port_.Get(), read);
  ASSERT_TRUE(r.ok) << r.error;
  buffer.resize(r.count);
  EXPECT_EQ(buffer, all_) << "the end of the stream ends the read with what it holds";
  EXPECT_FALSE(event.Signalled()) << "a read thread woken by both would drop the bytes";
  // The bytes have been handed over, so this read is the first to report the hang-up. The event
  // wait is waited for afterwards and must end with the same error.
  EXPECT_FALSE(ReadFile(port_.Get(), buffer.data(), 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  ASSERT_TRUE(event.WaitEnded());
  EXPECT_EQ(ResultOf(port_.Get(), event).error, ERROR_INVALID_HANDLE);
}

TEST_F(SocketEndTest, AReaderWokenByEvRxcharTakingLittleAtATimeGetsEveryByte) {
  COMMTIMEOUTS now{0xFFFFFFFF, 0, 0, 0, 0};  // a read returns what is there
  ASSERT_TRUE(SetCommTimeouts(port_.Get(), &now));
  ASSERT_TRUE(SetCommMask(port_.Get(), EV_RXCHAR));
  SendAllAndClose();
  std::vector<std::uint8_t> got;
  DWORD error = 0;
  for (;;) {
    OverlappedOp event;
    DWORD mask = 0;
    // Each pass takes at most 5 of the 1060 bytes, and all may have arrived before the first wait.
    // The wait must therefore also end for bytes already queued, not just for new arrivals, or the
    // loop would stall.
    if (!WaitCommEvent(port_.Get(), &mask, &event.ov)) {
      if (GetLastError() != ERROR_IO_PENDING) {
        error = GetLastError();
        break;
      }
      ASSERT_TRUE(event.WaitEnded()) << "bytes are left, so the wait must end: " << got.size();
      const Outcome r = ResultOf(port_.Get(), event);
      if (!r.ok) {
        error = r.error;
        break;
      }
    }
    EXPECT_EQ(mask, DWORD{EV_RXCHAR});
    std::uint8_t buffer[5];
    DWORD n = 0;
    ASSERT_TRUE(ReadFile(port_.Get(), buffer, sizeof buffer, &n, nullptr)) << GetLastError();
    got.insert(got.end(), buffer, buffer + n);
  }
  EXPECT_EQ(got, all_);
  EXPECT_EQ(error, DWORD{ERROR_INVALID_HANDLE});
}

TEST(UrlNames, WhatCannotBeOpenedSaysWhy) {
  // Must outlive the loop, as the two refused cases use its port number.
  test::TcpPeer::RefusingPort refusing;
  const std::string refused = "socket://127.0.0.1:" + std::to_string(refusing.Port());
  // Valid port numbers run from 1 to 65535, so 0 and 65536 fall just outside. An IPv6 host needs
  // both brackets, or its colons cannot be told from the one before the port.
  struct Case {
    std::string name;
    DWORD error;
  } cases[] = {
      {"loop://anything", ERROR_INVALID_NETNAME},
      {"socket://127.0.0.1", ERROR_INVALID_NETNAME},
      {"socket://127.0.0.1:", ERROR_INVALID_NETNAME},
      {"socket://:4000", ERROR_INVALID_NETNAME},
      {"socket://127.0.0.1:0", ERROR_INVALID_NETNAME},
      {"socket://127.0.0.1:65536", ERROR_INVALID_NETNAME},
      {"rfc2217://127.0.0.1:40x", ERROR_INVALID_NETNAME},
      {"rfc2217://127.0.0.1:4000/path", ERROR_INVALID_NETNAME},
      {"rfc2217://[::1:4000", ERROR_INVALID_NETNAME},
      {"socket://::1:4000", ERROR_INVALID_NETNAME},
      {"telnet://127.0.0.1:23", ERROR_NOT_SUPPORTED},
      {"http://example.org:80", ERROR_NOT_SUPPORTED},
      {"socket://no-such-host.invalid:4000", WSAHOST_NOT_FOUND},
      {"rfc2217://no-such-host.invalid:4000", WSAHOST_NOT_FOUND},
      {refused, ERROR_CONNECTION_REFUSED},
      {"rfc2217://127.0.0.1:" + std::to_string(refusing.Port()), ERROR_CONNECTION_REFUSED},
  };
  for (const Case& c : cases) {
    // Neighbouring cases expect the same code, so one left over from the case before could pass
    // for this one's.
    SetLastError(0);
    Port port(c.name);
    EXPECT_FALSE(port.Ok()) << c.name;
    EXPECT_EQ(port.Error(), c.error) << c.name;
    char text[256];
    // FormatMessageA returns the length of the text, and 0 when it has none for the code.
    EXPECT_GT(
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, c.error, 0, text, sizeof text, nullptr),
        0u)
        << c.name << ": every code has an English text";
  }
}

}  // namespace
