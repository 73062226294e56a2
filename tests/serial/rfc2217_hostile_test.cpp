// rfc2217:// against scripted servers that misbehave: floods of requests or data, silence where
// an answer is owed, a refusal cut anywhere. The port must keep its memory and its waits
// bounded, lose no data it kept, and decide by what the server said, never by timing.
#include <gtest/gtest.h>
#include <platform/winapi.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "serial/rfc2217_script.h"
#include "serial/url_io.h"
#include "support/resident_memory.h"
#include "support/tcp_peer.h"

using namespace serial_test;

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint8_t kNop = 241;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::size_t Occurrences(const Bytes8& in, const Bytes8& what) {
  std::size_t n = 0;
  for (auto at = in.begin(); (at = std::search(at, in.end(), what.begin(), what.end())) != in.end();
       at += static_cast<std::ptrdiff_t>(what.size())) {
    ++n;
  }
  return n;
}

// Reads what the client sends into *seen until `what` is in it; false when it went quiet first.
bool ReceiveUntil(test::TcpPeer& peer, const Bytes8& what, Bytes8* seen) {
  while (std::search(seen->begin(), seen->end(), what.begin(), what.end()) == seen->end()) {
    const Bytes8 more = peer.ReceiveSome();
    if (more.empty()) return false;
    seen->insert(seen->end(), more.begin(), more.end());
  }
  return true;
}

Bytes8 ComPort(std::uint8_t code, Bytes8 value) {
  Bytes8 s;
  TelnetSession::EncodeComPort(code, value.data(), value.size(), &s);
  return s;
}

// The flood's data: a counter that never makes 0xFF, so every byte lost or doubled shows.
std::uint8_t PatternAt(std::uint64_t i) {
  return static_cast<std::uint8_t>(i % 251);
}

// A server flooding on its own thread, after `first` (if any) has let it: until Stop, or until
// `cap` has passed (then Capped() says the port did not end its wait while the flood lasted).
class Flood {
 public:
  Flood(test::TcpPeer& peer, std::function<void(Bytes8*)> next, std::chrono::seconds cap,
        std::function<bool()> first = {})
      : thread_([this, &peer, next = std::move(next), cap, first = std::move(first)] {
          if (first && !first()) return;
          const auto end = Clock::now() + cap;
          sent_ = peer.Flood(
              [&](Bytes8* chunk) {
                if (Clock::now() >= end) {
                  capped_ = true;
                  return;
                }
                next(chunk);
                sending_ += chunk->size();
              },
              stop_);
        }) {}
  ~Flood() { Stop(); }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool Capped() const { return capped_; }
  std::uint64_t Made() const { return sending_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> capped_{false};
  std::atomic<std::uint64_t> sending_{0};
  std::uint64_t sent_ = 0;
  std::thread thread_;
};

// More than what is kept during a wait and both sockets' buffers hold: a flood that got this far
// was not held back.
constexpr std::uint64_t kHeldBack = 64 << 20;

// Pattern bytes in 64 KiB chunks, counted from the flood's first byte.
std::function<void(Bytes8*)> PatternChunks() {
  auto next = std::make_shared<std::uint64_t>(0);
  return [next](Bytes8* chunk) {
    chunk->resize(64 * 1024);
    for (auto& b : *chunk) b = PatternAt((*next)++);
  };
}

void ReportPeak(const char* attack, std::uint64_t beforeKib) {
  const std::uint64_t peak = test::PeakResidentKib();
  std::printf("[ peak     ] %s: VmHWM %llu KiB (%+lld KiB over the start)\n", attack,
              static_cast<unsigned long long>(peak),
              static_cast<long long>(peak) - static_cast<long long>(beforeKib));
}

// ---------------------------------------------------------------------------------------------
// What is owed to the server

TEST(TelnetRefusals, ARefusalIsOwedOncePerStateChange) {
  using namespace telnet;
  auto repeated = [](Bytes8 command, int times) {
    Bytes8 s;
    for (int i = 0; i < times; ++i) s.insert(s.end(), command.begin(), command.end());
    return s;
  };
  struct Case {
    const char* what;
    Bytes8 stream, reply;
  } cases[] = {
      {"a request for an unknown option, again and again",
       repeated({kIac, kDo, 99}, 1000),
       {kIac, kWont, 99}},
      {"an offer of an unknown option, again and again",
       repeated({kIac, kWill, 99}, 1000),
       {kIac, kDont, 99}},
      {"an offer refused, again and again",
       repeated({kIac, kWill, kEcho}, 50),
       {kIac, kDont, kEcho}},
      {"withdrawn between two requests: each is new",
       {kIac, kDo, 99, kIac, kDont, 99, kIac, kDo, 99},
       {kIac, kWont, 99, kIac, kWont, 99}},
      {"an option switched off and on: each change is answered",
       {kIac, kDo, kBinary, kIac, kDont, kBinary, kIac, kDo, kBinary},
       {kIac, kWont, kBinary, kIac, kWill, kBinary}},
  };
  for (const Case& c : cases) {
    TelnetSession session;
    Bytes8 offers, reply, data(c.stream.size());
    std::vector<platform::serial::net::ComPortMessage> messages;
    session.Start(&offers);
    session.Feed(c.stream.data(), c.stream.size(), data.data(), &reply, &messages);
    EXPECT_EQ(reply, c.reply) << c.what;
  }
}

TEST(Rfc2217Hostile, ARequestRepeatedWithoutEndIsRefusedOnce) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  Bytes8 requests;
  for (int i = 0; i < 100000; ++i) requests.insert(requests.end(), {telnet::kIac, telnet::kDo, 99});
  requests.push_back('m');
  std::thread server([&] { peer.Send(requests); });
  EXPECT_EQ(ReadAll(port, 1), Bytes("m"));  // all the requests before it are decoded
  server.join();
  ASSERT_TRUE(WriteAll(port, Bytes("end")));
  Bytes8 seen;
  ASSERT_TRUE(ReceiveUntil(peer, Bytes("end"), &seen));
  EXPECT_EQ(Occurrences(seen, {telnet::kIac, telnet::kWont, 99}), 1u);
  CloseHandle(port);
}

// Each request a change of state, so each is owed an answer, and the server reads none of them:
// once they have stopped going out for the bound the connection counts as failed.
TEST(Rfc2217Hostile, AServerThatKeepsAskingAndNeverReadsIsAHangUp) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  OverlappedOp read;
  std::uint8_t buffer[16];
  DWORD n = 0;
  ASSERT_FALSE(ReadFile(port, buffer, sizeof buffer, &n, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  const std::uint64_t before = test::PeakResidentKib();
  const auto start = Clock::now();
  Flood flood(
      peer,
      [](Bytes8* chunk) {
        for (int i = 0; i < 8192; ++i) {
          chunk->insert(chunk->end(), {telnet::kIac, telnet::kDont, telnet::kBinary, telnet::kIac,
                                       telnet::kDo, telnet::kBinary});
        }
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(read.WaitEnded(40000)) << "still open after " << flood.Made() << " bytes";
  EXPECT_EQ(ResultOf(port, read).error, ERROR_INVALID_HANDLE);
  std::printf("[ bound    ] hung up after %.1f s, %llu bytes of requests made\n",
              SecondsSince(start), static_cast<unsigned long long>(flood.Made()));
  flood.Stop();
  ReportPeak("requests never read", before);
  EXPECT_FALSE(flood.Capped());
  CloseHandle(port);
}

// ---------------------------------------------------------------------------------------------
// Waits for the server's answers under a flood of data

TEST(Rfc2217Hostile, AFloodDoesNotExtendTheOpeningsWait) {
  test::TcpPeer peer;
  const std::uint64_t before = test::PeakResidentKib();
  Flood flood(peer, PatternChunks(), std::chrono::seconds(8), [&] {
    if (!peer.Accept()) return false;
    peer.Send(Bytes8{telnet::kIac, telnet::kDo, telnet::kComPort});  // and never an answer
    return true;
  });
  const auto start = Clock::now();
  const HANDLE port = OpenPort(peer.Url("rfc2217"));
  const DWORD error = GetLastError();
  const double took = SecondsSince(start);
  const bool capped = flood.Capped();
  const std::uint64_t made = flood.Made();
  flood.Stop();
  EXPECT_EQ(port, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_TIMEOUT);
  EXPECT_FALSE(capped) << "the opening waited for the flood to end";
  EXPECT_LT(made, kHeldBack) << "the flood was not held back";
  EXPECT_LT(took, 6.0);
  std::printf("[ bound    ] the opening ended after %.2f s\n", took);
  ReportPeak("flood during the opening", before);
  if (port != INVALID_HANDLE_VALUE) CloseHandle(port);
}

TEST(Rfc2217Hostile, AFloodDuringASettingsWaitIsHeldBackAndDeliveredInFull) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  ASSERT_TRUE(SetIntervalTimeouts(port, 250));
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = 19200;
  const std::uint64_t before = test::PeakResidentKib();
  Flood flood(peer, PatternChunks(), std::chrono::seconds(8),
              [&] { return ReceiveUntilTheSettingsAreAsked(peer); });
  const auto start = Clock::now();
  EXPECT_FALSE(SetCommState(port, &dcb));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  const double took = SecondsSince(start);
  EXPECT_FALSE(flood.Capped()) << "the wait lasted as long as the flood";
  EXPECT_LT(flood.Made(), kHeldBack) << "the flood was not held back";
  EXPECT_LT(took, 6.0);
  std::printf("[ bound    ] SetCommState ended after %.2f s\n", took);
  ReportPeak("flood during a settings wait", before);
  // What came meanwhile and after, in order: nothing was dropped to keep the bound.
  const std::size_t want = 4 << 20;
  const Bytes8 got = ReadAll(port, want);
  flood.Stop();
  ASSERT_EQ(got.size(), want);
  std::size_t firstWrong = 0;
  while (firstWrong < got.size() && got[firstWrong] == PatternAt(firstWrong)) ++firstWrong;
  EXPECT_EQ(firstWrong, got.size()) << "the stream breaks at this byte";
  DCB back{};
  ASSERT_TRUE(GetCommState(port, &back));
  EXPECT_EQ(back.BaudRate, 9600u) << "the last speed the server confirmed";
  CloseHandle(port);
}

TEST(Rfc2217Hostile, PurgesEndWithinTheirBoundWhileTheServerFloodsAndNeverAnswers) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  Flood flood(peer, PatternChunks(), std::chrono::seconds(15));
  EXPECT_EQ(ReadAll(port, 1).size(), 1u);    // the flood has begun
  for (int round = 0; round < 3; ++round) {  // the first waits out its bound, the rest do not
    const auto start = Clock::now();
    EXPECT_TRUE(PurgeComm(port, PURGE_RXABORT | PURGE_RXCLEAR));
    const double took = SecondsSince(start);
    EXPECT_LT(took, 3.0) << round;
    std::printf("[ bound    ] purge %d ended after %.2f s\n", round, took);
  }
  EXPECT_FALSE(flood.Capped());
  flood.Stop();
  CloseHandle(port);
}

// ---------------------------------------------------------------------------------------------
// Data between commands

// A read thread's reads (2048 bytes, 250 ms interval) while commands pour in and a data byte
// comes every half second: each byte must end a read by the interval rule, not wait for the
// commands to pause. The bound is ten intervals, a hang guard; the byte used to come seconds late.
TEST(Rfc2217Hostile, DataBytesAmongAStreamOfCommandsEndTheReadsWhileItLasts) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  ASSERT_TRUE(SetIntervalTimeouts(port, 250));
  Bytes8 nops;
  for (int i = 0; i < 32 * 1024; ++i) nops.insert(nops.end(), {telnet::kIac, kNop});
  std::mutex mu;
  std::vector<Clock::time_point> madeAt;  // when each data byte went into the stream
  const auto start = Clock::now();
  Flood flood(
      peer,
      [&](Bytes8* chunk) {
        *chunk = nops;
        std::lock_guard lock(mu);
        const auto due = start + std::chrono::milliseconds(500) * (madeAt.size() + 1);
        if (Clock::now() < due) return;
        chunk->push_back('x');
        madeAt.push_back(Clock::now());
      },
      std::chrono::seconds(40));
  std::size_t taken = 0;
  double latest = 0;
  for (int round = 0; round < 8; ++round) {
    OverlappedOp read;
    std::uint8_t buffer[2048];
    DWORD n = 0;
    const BOOL done = ReadFile(port, buffer, sizeof buffer, &n, &read.ov);
    ASSERT_TRUE(done || GetLastError() == ERROR_IO_PENDING);
    ASSERT_TRUE(read.WaitEnded(20000)) << round << ": no byte while the commands kept coming";
    const auto ended = Clock::now();
    const Outcome outcome = ResultOf(port, read);
    ASSERT_FALSE(flood.Capped()) << round << ": the bytes came only once the commands stopped";
    ASSERT_TRUE(outcome.ok) << round;
    ASSERT_GT(outcome.count, 0u) << round;
    EXPECT_EQ(Bytes8(buffer, buffer + outcome.count), Bytes8(outcome.count, 'x')) << round;
    Clock::time_point firstMade;
    {
      std::lock_guard lock(mu);
      ASSERT_LT(taken, madeAt.size());
      firstMade = madeAt[taken];
    }
    taken += outcome.count;
    const double late = std::chrono::duration<double>(ended - firstMade).count();
    EXPECT_LT(late, 2.5) << round << ": the read ended this long after its first byte";
    latest = std::max(latest, late);
  }
  std::printf("[ bound    ] a read ended at most %.3f s after its first byte\n", latest);
  flood.Stop();
  CloseHandle(port);
}

// ---------------------------------------------------------------------------------------------
// Line errors and refusals

TEST(Rfc2217Hostile, ALineErrorReportedDuringASettingsWaitComesWithTheNextRead) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  ASSERT_TRUE(SetIntervalTimeouts(port, 250));
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = 19200;
  std::thread server([&] {
    if (!ReceiveUntilTheSettingsAreAsked(peer)) return;
    Bytes8 script = ComPort(106, {0x08});  // a framing error, before the answers
    AppendLineAnswers({0, 0, 0x4B, 0x00}, &script);
    peer.Send(script);
  });
  EXPECT_TRUE(SetCommState(port, &dcb)) << GetLastError();
  server.join();
  peer.Send("z");
  EXPECT_EQ(ReadAll(port, 1), Bytes("z"));
  DWORD errors = 0;
  ASSERT_TRUE(ClearCommError(port, &errors, nullptr));
  EXPECT_EQ(errors, static_cast<DWORD>(CE_FRAME));
  CloseHandle(port);
}

// The server takes the option and then refuses it, and its answers follow: however the stream
// is cut into writes, the opening is refused.
TEST(Rfc2217Hostile, ARefusalAfterTheOptionWasTakenRefusesTheOpeningHoweverItIsCut) {
  using namespace telnet;
  Bytes8 stream = {kIac, kDo, kComPort, kIac, kWill, kBinary, kIac, kDont, kComPort};
  AppendLineAnswers({0, 0, 0x25, 0x80}, &stream);
  const Bytes8 query = {kIac, kSb, kComPort, 1};
  for (std::size_t cut = 1; cut <= stream.size(); ++cut) {
    test::TcpPeer peer;
    std::thread server([&] {
      if (!peer.Accept()) return;
      peer.Send(Bytes8(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)));
      if (cut == stream.size()) return;
      // Once the option was taken, the rest waits for the client to act on it, so the two
      // parts are surely decoded apart.
      Bytes8 seen;
      if (cut >= 3 && !ReceiveUntil(peer, query, &seen)) return;
      peer.Send(Bytes8(stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end()));
    });
    const HANDLE port = OpenPort(peer.Url("rfc2217"));
    const DWORD error = GetLastError();
    server.join();
    EXPECT_EQ(port, INVALID_HANDLE_VALUE) << "cut after byte " << cut;
    if (port != INVALID_HANDLE_VALUE) {
      CloseHandle(port);
    } else {
      EXPECT_EQ(error, ERROR_BAD_NET_RESP) << "cut after byte " << cut;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The line's truth

TEST(Rfc2217Hostile, TheOpeningRaisesDtrAndRtsAndSettingsCarryTheFlowControl) {
  using namespace telnet;
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  Bytes8 seen;
  for (std::uint8_t control : {1, 8, 11}) {  // no flow control, DTR on, RTS on
    EXPECT_TRUE(ReceiveUntil(peer, ComPort(5, {control}), &seen)) << int{control};
  }
  struct Case {
    const char* what;
    BOOL cts, outX, inX;
    std::uint8_t control;
  } cases[] = {{"hardware", TRUE, FALSE, FALSE, 3},
               {"XON/XOFF out", FALSE, TRUE, FALSE, 2},
               {"XON/XOFF in", FALSE, FALSE, TRUE, 2},
               {"none", FALSE, FALSE, FALSE, 1}};
  for (const Case& c : cases) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.fOutxCtsFlow = c.cts;
    dcb.fOutX = c.outX;
    dcb.fInX = c.inX;
    bool asked = false;
    std::thread server([&] {
      Bytes8 request;
      asked = ReceiveUntil(peer, ComPort(5, {c.control}), &request);
      Bytes8 answers = ComPort(105, {c.control});
      AppendLineAnswers({0, 0, 0x25, 0x80}, &answers);
      peer.Send(answers);
    });
    EXPECT_TRUE(SetCommState(port, &dcb)) << c.what << " " << GetLastError();
    server.join();
    EXPECT_TRUE(asked) << c.what;
    DCB back{};
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.fOutxCtsFlow, static_cast<DWORD>(c.cts)) << c.what;
    EXPECT_EQ(back.fOutX, static_cast<DWORD>(c.outX)) << c.what;
  }
  CloseHandle(port);
}

// An opening as the component makes it: the open, then the settings with the flow control the
// open asked for. The server is asked for it once.
TEST(Rfc2217Hostile, AnOpeningAndTheSettingsAfterItAskForTheFlowControlOnce) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  DCB dcb{};
  ASSERT_TRUE(GetCommState(port, &dcb));
  dcb.BaudRate = 19200;
  Bytes8 seen;
  std::thread server([&] {
    if (!ReceiveUntil(peer, ComPort(4, {1}), &seen)) return;  // the stop bits: the last setting
    Bytes8 answers;
    AppendLineAnswers({0, 0, 0x4B, 0x00}, &answers);
    peer.Send(answers);
  });
  EXPECT_TRUE(SetCommState(port, &dcb)) << GetLastError();
  server.join();
  // Written after the settings, so it comes after all they sent.
  ASSERT_TRUE(WriteAll(port, {'x'}));
  ASSERT_TRUE(ReceiveUntil(peer, {'x'}, &seen));
  EXPECT_EQ(Occurrences(seen, ComPort(5, {1})), 1u) << "no flow control";
  EXPECT_EQ(Occurrences(seen, ComPort(5, {8})), 1u) << "DTR on";
  EXPECT_EQ(Occurrences(seen, ComPort(5, {11})), 1u) << "RTS on";
  CloseHandle(port);
}

// DTR and RTS are reported on only once the server has answered them on: by the time it has
// answered the settings asked after them, it has answered them or left them unanswered.
TEST(Rfc2217Hostile, DtrAndRtsAreOnOnlyAsTheServerAnswersThem) {
  struct Case {
    const char* what;
    Bytes8 answers;
    DWORD dtr, rts;
  } cases[] = {
      {"both answered on", {8, 11}, DTR_CONTROL_ENABLE, RTS_CONTROL_ENABLE},
      {"RTS unanswered", {8}, DTR_CONTROL_ENABLE, RTS_CONTROL_DISABLE},
      {"DTR answered off", {9, 11}, DTR_CONTROL_DISABLE, RTS_CONTROL_ENABLE},
      {"neither answered", {}, DTR_CONTROL_DISABLE, RTS_CONTROL_DISABLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TcpPeer peer;
    Bytes8 script = AcceptingServer();
    for (std::uint8_t state : c.answers) {
      const Bytes8 answer = ComPort(105, {state});
      script.insert(script.end(), answer.begin(), answer.end());
    }
    HANDLE port = INVALID_HANDLE_VALUE;
    ASSERT_EQ(OpenAgainst(peer, script, &port, false), ERROR_SUCCESS);
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    std::thread server([&] {
      Bytes8 seen;
      if (!ReceiveUntil(peer, ComPort(4, {1}), &seen)) return;
      Bytes8 answers;
      AppendLineAnswers({0, 0, 0x25, 0x80}, &answers);
      peer.Send(answers);
    });
    EXPECT_TRUE(SetCommState(port, &dcb)) << GetLastError();
    server.join();
    DCB back{};
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.fDtrControl, c.dtr);
    EXPECT_EQ(back.fRtsControl, c.rts);
    CloseHandle(port);
  }
}

TEST(Rfc2217Hostile,
     SettingsTheServerSetsOtherwiseOrLeavesUnansweredFailAndTheLineSaysWhatIsKnown) {
  test::TcpPeer peer;
  HANDLE port = INVALID_HANDLE_VALUE;
  ASSERT_EQ(OpenAgainst(peer, AcceptingServer(), &port, false), ERROR_SUCCESS);
  struct Case {
    const char* what;
    Bytes8 answers;
    DWORD error;
    DWORD speedAfter;
    BYTE sizeAfter;
  } cases[] = {
      {"answers nothing", {}, ERROR_TIMEOUT, 9600, 8},
      {"answers another speed and nothing else", ComPort(101, {0, 0, 0x12, 0xC0}),
       ERROR_INVALID_PARAMETER, 4800, 8},
      {"answers the speed and data bits only",
       [] {
         Bytes8 s = ComPort(101, {0, 0, 0x4B, 0x00});
         const Bytes8 size = ComPort(102, {7});
         s.insert(s.end(), size.begin(), size.end());
         return s;
       }(),
       ERROR_TIMEOUT, 19200, 7},
  };
  for (const Case& c : cases) {
    DCB dcb{};
    ASSERT_TRUE(GetCommState(port, &dcb));
    dcb.BaudRate = 19200;
    dcb.ByteSize = 7;
    std::thread server([&] {
      if (ReceiveUntilTheSettingsAreAsked(peer) && !c.answers.empty()) peer.Send(c.answers);
    });
    EXPECT_FALSE(SetCommState(port, &dcb)) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    server.join();
    DCB back{};
    ASSERT_TRUE(GetCommState(port, &back));
    EXPECT_EQ(back.BaudRate, c.speedAfter) << c.what;
    EXPECT_EQ(back.ByteSize, c.sizeAfter) << c.what;
  }
  CloseHandle(port);
}

}  // namespace
