// The opening against far ends that do not wait for it, on socket:// and rfc2217:// to the
// tests' own TCP peer: one that floods from the moment it is connected, one that greets and
// leaves at once. OpenPort's answer follows the threads' start reports, whatever the far end
// does meanwhile.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/testing.h>
#include <platform/vcl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/rfc2217_script.h"
#include "support/pump.h"
#include "support/tcp_peer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::testing::Fault;
using platform::testing::FaultKind;
using platform::testing::InjectFault;

const char* const kSchemes[] = {"socket", "rfc2217"};

// The flood's byte at `offset`: a period no block length divides, so a block lost, doubled or
// out of order shows. 255 never occurs, so the RFC 2217 stream carries it unescaped too.
std::uint8_t FloodByte(std::uint64_t offset) {
  return static_cast<std::uint8_t>(offset % 251);
}

class Latch {
 public:
  void Set() {
    {
      std::lock_guard lock(mu_);
      set_ = true;
    }
    changed_.notify_all();
  }
  bool WaitFor(std::chrono::milliseconds bound) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, bound, [this] { return set_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool set_ = false;  // guarded by mu_
};

// A far end on its own thread: it accepts, answers an RFC 2217 client's opening where the
// scheme has one, then acts.
class FarEnd {
 public:
  FarEnd(std::string scheme, std::function<void(test::TcpPeer&)> act)
      : scheme_(std::move(scheme)), thread_([this, act] {
          if (!peer_.Accept()) return;
          if (scheme_ == "rfc2217" && !AnswerTheOpening()) return;
          act(peer_);
        }) {}
  ~FarEnd() { thread_.join(); }
  std::string Url() const { return peer_.Url(scheme_); }

 private:
  bool AnswerTheOpening() {
    peer_.Send(serial_test::AcceptingServer());
    if (!serial_test::ReceiveUntilTheSettingsAreAsked(peer_)) return false;
    Bytes answers;
    serial_test::AppendLineAnswers({0, 0, 0x25, 0x80}, &answers);
    peer_.Send(answers);
    return true;
  }

  std::string scheme_;
  test::TcpPeer peer_;
  std::thread thread_;
};

// Holds the opening where it makes its read thread (the port is connected, no thread runs yet)
// until `ready` is set: what the far end has done by then meets the threads' first steps.
void HoldTheThreadsUntil(Latch& ready) {
  Fault f{FaultKind::CreateThread};
  f.onThread = [&ready] {
    ready.WaitFor(std::chrono::seconds(10));
    return false;  // the thread is made all the same
  };
  InjectFault(f);
}

// The far end floods from the first moment, so every read of the read thread finds a full
// buffer waiting. The opening still ends while the flood goes on, and every byte then comes,
// in order, with the blocks in flight within the delivery credit's bound.
TEST(OpeningFarEnd, AFloodFromTheFirstMomentDoesNotHoldTheOpening) {
  for (const std::string scheme : kSchemes) {
    SCOPED_TRACE(scheme);
    // More than the read thread's first reads take, waiting before its first step.
    constexpr std::uint64_t kWaitingAtStart = 192 * 1024;
    Latch waiting;
    std::atomic<bool> stop{false};
    std::atomic<bool> floodEnded{false};
    FarEnd far(scheme, [&](test::TcpPeer& peer) {
      std::uint64_t offset = 0;
      // A generous bound: a flood the opening cannot end within it fails the test, not hangs it.
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      peer.Flood(
          [&](Bytes* chunk) {
            if (offset >= kWaitingAtStart) waiting.Set();
            if (std::chrono::steady_clock::now() >= end) return;
            chunk->resize(64 * 1024);
            for (std::uint8_t& b : *chunk) b = FloodByte(offset++);
          },
          stop);
      floodEnded = true;
      waiting.Set();
    });

    TSerialLine line(nullptr);
    bool opening = true;
    std::uint64_t received = 0;
    std::uint64_t receivedInside = 0;
    std::uint64_t firstMismatch = UINT64_MAX;
    std::int64_t peakBlocks = 0;
    int hangups = 0;
    line.SetOnReceiveData([&](void* buffer, std::uint16_t n) {
      const auto* bytes = static_cast<const std::uint8_t*>(buffer);
      for (std::uint16_t i = 0; i < n && firstMismatch == UINT64_MAX; ++i) {
        if (bytes[i] != FloodByte(received + i)) firstMismatch = received + i;
      }
      received += n;
      if (opening) receivedInside += n;
      peakBlocks = std::max(peakBlocks, platform::testing::LiveLocalBlocks());
    });
    line.SetOnRequestHangup([&](TObject*) { ++hangups; });
    line.SetCommPort(far.Url());
    HoldTheThreadsUntil(waiting);

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(line.OpenPort());
    const double tookMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    opening = false;
    EXPECT_FALSE(floodEnded.load()) << "OpenPort returned only once the flood had ended";
    std::printf(
        "[ figure   ] %s: OpenPort under a flood from the first moment took %.1f ms, "
        "%llu bytes delivered inside it\n",
        scheme.c_str(), tookMs, static_cast<unsigned long long>(receivedInside));

    // What was queued at the end of the wait, and the flood after it, keep coming.
    const std::uint64_t atReturn = received;
    EXPECT_TRUE(test::PumpUntil([&] { return received >= atReturn + (8u << 20); }, 20000));
    stop = true;
    line.ClosePort();
    EXPECT_EQ(firstMismatch, UINT64_MAX) << "a byte lost, doubled or out of order";
    EXPECT_EQ(hangups, 0);
    EXPECT_LE(peakBlocks, TSerialLine::kMaxBlocksInFlight + 16)
        << "blocks in flight past the bound";
  }
  test::PumpUntil([] { return false; }, 0);
}

// The far end greets and closes before the threads' first steps: the read thread meets the end
// among its first reads, after its comm-event wait is set up. The line has opened: OpenPort
// returns true, the greeting comes, then the one hang-up request, after OpenPort. (On socket://:
// an RFC 2217 server that answers SetCommState, greets and closes at once sometimes leaves the
// port with neither the greeting nor the end, a fault of that backend's own.)
TEST(OpeningFarEnd, AFarEndThatGreetsAndLeavesAtOnceGivesAnOpenedLineThenItsHangUp) {
  {
    Latch left;
    FarEnd far("socket", [&](test::TcpPeer& peer) {
      peer.Send("hello\r\n");
      peer.CloseConnection();
      left.Set();
    });
    TSerialLine line(nullptr);
    bool returned = false;
    std::string greeting;
    std::vector<std::string> events;
    line.SetOnReceiveData([&](void* buffer, std::uint16_t n) {
      greeting.append(static_cast<const char*>(buffer), n);
      if (events.empty() || events.back() != "data") events.push_back("data");
    });
    line.SetOnRequestHangup(
        [&](TObject*) { events.push_back(returned ? "hangup after" : "hangup inside"); });
    line.SetCommPort(far.Url());
    HoldTheThreadsUntil(left);

    bool opened = false;
    try {
      opened = line.OpenPort();
    } catch (const ECommsError& e) {
      ADD_FAILURE() << e.Message;
    }
    returned = true;
    ASSERT_TRUE(opened);
    ASSERT_TRUE(test::PumpUntil([&] { return !events.empty() && events.back() != "data"; }));
    test::PumpUntil([] { return false; }, 0);  // a second request would be queued by now
    EXPECT_EQ(greeting, "hello\r\n");
    EXPECT_EQ(events, (std::vector<std::string>{"data", "hangup after"}));
    EXPECT_TRUE(line.IsOpen()) << "open until ClosePort";
    line.ClosePort();
  }
}

// A connection the read thread finds closed at its first step (its event mask refused as a
// closed port refuses it): the opening gives up and says so in its error, without a code.
TEST(OpeningFarEnd, AConnectionClosedBeforeTheThreadsStartIsTheReasonGiven) {
  for (const std::string scheme : kSchemes) {
    SCOPED_TRACE(scheme);
    Latch done;
    FarEnd far(scheme, [&](test::TcpPeer&) { done.WaitFor(std::chrono::seconds(10)); });
    TSerialLine line(nullptr);
    line.SetCommPort(far.Url());
    InjectFault(Fault{FaultKind::SetCommMask, ERROR_INVALID_HANDLE});
    try {
      line.OpenPort();
      ADD_FAILURE() << "opened";
    } catch (const ECommsError& e) {
      EXPECT_EQ(e.Message,
                "Unable to start the Comm threads: the far end closed the connection during the "
                "opening");
      EXPECT_EQ(e.ErrorCode, 0u);
    }
    platform::testing::ClearFaults();
    EXPECT_FALSE(line.IsOpen());
    done.Set();
  }
  test::PumpUntil([] { return false; }, 0);
}

}  // namespace
