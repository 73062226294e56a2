// The count of bytes received and not yet delivered (the burst in progress) and of bytes a
// closing discards, on kernel pseudo-terminals; and that asking for the count never takes a
// line error away from the read thread's report.
#include <comm/CommEventText.h>
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/vcl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PortStatusGate.h"
#include "ReadThread.h"
#include "support/pty_pair.h"
#include "support/pump.h"

namespace {

using platform::testing::ClearFaults;
using platform::testing::Fault;
using platform::testing::FaultKind;
using platform::testing::InjectFault;

// The count has no event of its own: it is looked at between short waits for queue input,
// within a bound.
bool PollUntil(const std::function<bool()>& done, DWORD timeoutMs = 10000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    Application->ProcessMessages();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 2, QS_ALLINPUT);
  }
}

// A read interval longer than any wait of these tests: only a full read buffer or a closing
// ends a burst, so however slowly this machine runs, the bytes sent stay in progress.
constexpr DWORD kEndlessIntervalMs = 3600000;

class BytesInProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line.SetCommPort(pty.SlavePath());
    line.SetReadInterval(kEndlessIntervalMs);
    line.SetOnReceiveData([this](void*, std::uint16_t n) {
      delivered += n;
      ++bursts;
    });
  }
  void TearDown() override {
    line.ClosePort();
    test::PumpUntil([] { return false; }, 0);
  }
  // The far end sends `count` bytes one at a time, each once the one before is counted: as
  // many arrivals as bytes, all within one burst.
  bool SendOneByOne(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if (!pty.Send(std::string(1, static_cast<char>('a' + i % 26)))) return false;
      if (!PollUntil([&] { return line.BytesInProgress() >= i + 1; })) {
        ADD_FAILURE() << "byte " << i + 1 << " never counted; in progress "
                      << line.BytesInProgress();
        return false;
      }
    }
    return true;
  }

  test::PtyPair pty;
  TSerialLine line{nullptr};
  std::size_t delivered = 0;
  int bursts = 0;
};

TEST_F(BytesInProgressTest, TheBurstInProgressIsCountedUntilItIsDelivered) {
  EXPECT_EQ(line.BytesInProgress(), 0u) << "closed";
  ASSERT_TRUE(line.OpenPort());
  EXPECT_EQ(line.BytesInProgress(), 0u) << "nothing received yet";
  // While the bytes keep coming the read runs on, holding them: they are in progress.
  const std::size_t firstPart = 40;
  ASSERT_TRUE(SendOneByOne(firstPart));
  EXPECT_EQ(line.BytesInProgress(), firstPart);
  EXPECT_EQ(delivered, 0u) << "none of the burst delivered yet";
  // The rest of a full read ends the burst.
  const std::size_t full = 2048;  // one full read
  ASSERT_TRUE(pty.Send(std::string(full - firstPart, 'z')));
  ASSERT_TRUE(test::PumpUntil([&] { return delivered >= full; })) << delivered << " delivered";
  EXPECT_EQ(delivered, full);
  EXPECT_EQ(bursts, 1);
  EXPECT_EQ(line.BytesInProgress(), 0u) << "the burst has been delivered";
  line.ClosePort();
  EXPECT_EQ(line.BytesDiscardedAtClose(), 0u);
  EXPECT_EQ(line.BytesInProgress(), 0u) << "closed";
}

TEST_F(BytesInProgressTest, AClosingInTheMiddleOfABurstCountsWhatItDiscards) {
  ASSERT_TRUE(line.OpenPort());
  const std::size_t sent = 30;
  ASSERT_TRUE(SendOneByOne(sent));
  // The read is still waiting for more of its burst.
  line.ClosePort();
  test::PumpUntil([] { return false; }, 0);
  EXPECT_EQ(delivered, 0u);
  EXPECT_EQ(line.BytesDiscardedAtClose(), sent) << "every byte of the burst counted once";

  // The next opening counts only its own closing.
  ASSERT_TRUE(line.OpenPort());
  line.ClosePort();
  EXPECT_EQ(line.BytesDiscardedAtClose(), 0u);
}

// The closing and the read thread's own shutdown both purge, at nearly the same moment. Here
// the read thread asks for the count just as the closing's purge is about to run: the bytes a
// pending read holds are still counted once.
TEST(BytesDiscardedTest, TwoPurgesAtOnceCountEachByteOnce) {
  test::PtyPair pty;
  HANDLE port = CreateFileA(pty.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  COMMTIMEOUTS untilFull{};  // the read runs on until its buffer is full
  ASSERT_TRUE(SetCommTimeouts(port, &untilFull));
  PortStatusGate gate;
  std::latch readStarted(1);
  std::latch readerGo(1);
  std::mutex mutex;
  std::condition_variable changed;
  bool readerAsked = false;  // guarded by mutex
  std::thread::id readerId;

  std::thread reader([&] {
    BYTE buffer[2048];
    OVERLAPPED record{};
    record.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    EXPECT_FALSE(gate.StartRead(port, buffer, sizeof buffer, &count, &record));
    readStarted.count_down();
    readerGo.wait();
    gate.PurgeCounting(port, PURGE_RXABORT | PURGE_RXCLEAR);
    EXPECT_FALSE(GetOverlappedResult(port, &record, &count, TRUE)) << "aborted by a purge";
    gate.ReadRecordGone();
    CloseHandle(record.hEvent);
  });
  readerId = reader.get_id();
  readStarted.wait();
  pty.Send("0123456789");
  DWORD inProgress = 0;
  ASSERT_TRUE(
      PollUntil([&] { return gate.BytesNotPosted(port, &inProgress) && inProgress >= 10; }));
  ASSERT_EQ(inProgress, 10u);

  // The hooks only watch (they let every call through). The closing's purge lets the read
  // thread go first and gives it a moment to ask for the count: where counting and purging
  // are one step, it cannot until the purge is done.
  const std::thread::id closingId = std::this_thread::get_id();
  InjectFault({.kind = FaultKind::ClearCommError, .times = -1, .onThread = [&] {
                 if (std::this_thread::get_id() == readerId) {
                   std::lock_guard<std::mutex> lock(mutex);
                   readerAsked = true;
                   changed.notify_all();
                 }
                 return false;
               }});
  InjectFault({.kind = FaultKind::PurgeComm, .times = -1, .onThread = [&] {
                 if (std::this_thread::get_id() == closingId) {
                   readerGo.count_down();
                   std::unique_lock<std::mutex> lock(mutex);
                   changed.wait_for(lock, std::chrono::milliseconds(500),
                                    [&] { return readerAsked; });
                 }
                 return false;
               }});
  gate.PurgeCounting(port, PURGE_RXABORT | PURGE_RXCLEAR);
  reader.join();
  ClearFaults();
  EXPECT_EQ(gate.Discarded(), 10u);
  CloseHandle(port);
}

// The read thread is caught just as it asks the port for the errors of an EV_ERR while the
// user-interface thread asks for the count: the errors still reach the report.
TEST(BytesInProgressErrors, AskingForTheCountLeavesTheLineErrorsToTheReport) {
  auto device = platform::sim::SimDevice::Register("sim:errors");
  TSerialLine line(nullptr);
  line.SetCommPort("sim:errors");
  std::vector<std::string> texts;
  line.SetOnReceiveData(
      [&](void* b, std::uint16_t n) { texts.emplace_back(static_cast<char*>(b), n); });
  ASSERT_TRUE(line.OpenPort());

  std::mutex mutex;
  std::condition_variable changed;
  bool readerAsking = false;  // guarded by mutex
  bool countAsked = false;    // guarded by mutex
  bool once = false;          // the read thread's own
  Fault watch{FaultKind::ClearCommError};
  watch.times = 0;  // fails nothing: the filter holds the read thread at its call
  watch.onThread = [&] {
    if (dynamic_cast<TReadThread*>(TThread::Current()) == nullptr || once) return false;
    once = true;
    std::unique_lock<std::mutex> lock(mutex);
    readerAsking = true;
    changed.notify_all();
    // Let the count be asked first if it can be: a count that could take the errors now
    // would leave the read thread none. (Bounded: a count that must wait for it never comes.)
    changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return countAsked; });
    return false;
  };
  InjectFault(watch);
  device->RaiseLineError(CE_FRAME);
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return readerAsking; }));
  }
  line.BytesInProgress();
  {
    std::lock_guard<std::mutex> lock(mutex);
    countAsked = true;
    changed.notify_all();
  }
  ASSERT_TRUE(test::PumpUntil([&] { return !texts.empty(); }));
  ClearFaults();
  EXPECT_EQ(texts.front(), CommEventText(CE_FRAME));
  line.ClosePort();
  test::PumpUntil([] { return false; }, 0);
}

}  // namespace
