// Platform calls failing at random points of an opening's life, on the simulated device: any
// call kind, after a random number of good calls, once or from then on. Whatever fails,
// OpenPort reports it (true, false or ECommsError), ClosePort returns, the component can be
// destroyed, and no block, handle, window or thread is left. The run's seed is printed.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>

#include <sstream>

#include "proof_support.h"
#include "support/pump.h"

namespace {

using platform::testing::Fault;
using platform::testing::FaultKind;

const FaultKind kKinds[] = {
    FaultKind::CreateEvent,       FaultKind::LocalAlloc,   FaultKind::PostMessage,
    FaultKind::PostThreadMessage, FaultKind::CreateThread, FaultKind::Wait,
    FaultKind::FormatMessage,     FaultKind::GetCommState, FaultKind::SetCommState,
    FaultKind::SetCommTimeouts,   FaultKind::SetCommMask,  FaultKind::WaitCommEvent,
    FaultKind::ReadFile,          FaultKind::WriteFile,    FaultKind::GetOverlappedResult,
    FaultKind::ClearCommError,    FaultKind::PurgeComm,
};
const DWORD kErrors[] = {ERROR_GEN_FAILURE, ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
                         ERROR_OPERATION_ABORTED};

TEST(InjectedFaults, AnyPlatformCallFailingLeavesNothingBehind) {
  const int runs = static_cast<int>(proof::Sized(60, 1000));
  proof::Random random(proof::Seed("injected faults"));
  const proof::Holdings before = proof::Holdings::Baseline();
  const DWORD ui = GetCurrentThreadId();
  int opened = 0, refused = 0, fired = 0;

  for (int run = 0; run < runs; ++run) {
    Fault fault{kKinds[random.Next() % std::size(kKinds)]};
    fault.error = kErrors[random.Next() % std::size(kErrors)];
    fault.skip = static_cast<int>(random.Between(0, 4));
    fault.times = random.Next() % 3 == 0 ? -1 : 1;
    fault.waitResult = random.Next() % 2 ? WAIT_FAILED : 77;
    // The user-interface thread's own waits (the test's pump, ClosePort's waits for the
    // threads) stay whole: a closing that cannot wait is bounded by minutes, not by this test.
    if (fault.kind == FaultKind::Wait) {
      fault.onThread = [ui] { return GetCurrentThreadId() != ui; };
    }
    // A port that refuses every mask change or every purge cannot end the read thread's
    // pending event wait or read, so its closing leaves the thread behind by design (after
    // ClosePort's bounded wait); once is what the thread must survive.
    if (fault.kind == FaultKind::SetCommMask || fault.kind == FaultKind::PurgeComm) {
      fault.times = 1;
    }
    SCOPED_TRACE(::testing::Message() << "run " << run << ": kind " << static_cast<int>(fault.kind)
                                      << ", skip " << fault.skip << ", times " << fault.times);
    {
      auto device = platform::sim::SimDevice::Register("sim:proof");
      TSerialLine line(nullptr);
      line.SetCommPort("sim:proof");
      std::uint64_t received = 0;
      line.SetOnReceiveData([&](void*, std::uint16_t n) { received += n; });
      int hangups = 0;
      line.SetOnRequestHangup([&](TObject*) { ++hangups; });
      platform::testing::InjectFault(fault);
      bool open = false;
      try {
        open = line.OpenPort();
      } catch (const ECommsError&) {
        ++refused;
      }
      if (open) {
        ++opened;
        std::vector<std::uint8_t> block(random.Between(0, 4096), 0x42);
        line.SendData(block.data(), static_cast<std::uint16_t>(block.size()));
        device->Feed(std::vector<std::uint8_t>(2048, 0x17));
        if (random.Next() % 2) device->RaiseLineError(CE_FRAME);
        // Either the traffic gets through or the line gives up and asks for the hang-up.
        test::PumpUntil([&] { return received >= 2048 || hangups > 0; }, 2000);
        device->WaitForWritten(block.size(), hangups > 0 ? 0 : 1000);
      }
      line.ClosePort();
      fired += platform::testing::FaultsFired();
      platform::testing::ClearFaults();
      EXPECT_FALSE(line.IsOpen());
    }
    proof::DrainMessages();
    const proof::Holdings now = proof::Holdings::NowWithThreadsAtMost(before.threads);
    EXPECT_EQ(now.localBlocks, before.localBlocks);
    EXPECT_EQ(now.handles, before.handles);
    EXPECT_EQ(now.windows, before.windows);
    EXPECT_EQ(now.threads, before.threads);
    EXPECT_EQ(now.descriptors, before.descriptors);
    EXPECT_EQ(TSerialLine::ThreadsLeftBehind(), 0u);
    if (HasFailure()) return;
  }
  std::ostringstream figures;
  figures << "injected faults: " << runs << " runs, " << fired << " failed calls, " << opened
          << " openings succeeded, " << refused << " refused with ECommsError";
  proof::Report(figures.str());
}

// A start report that cannot be posted is a thread that will never report: the opening gives
// up with its error instead of waiting for ever.
TEST(InjectedFaults, AStartReportThatCannotBePostedEndsTheOpening) {
  const proof::Holdings before = proof::Holdings::Baseline();
  const std::function<bool()> threads[] = {
      TSerialLine::OnReadThread,
      TSerialLine::OnWriteThread,
  };
  for (const auto& onThread : threads) {
    {
      auto device = platform::sim::SimDevice::Register("sim:report");
      TSerialLine line(nullptr);
      line.SetCommPort("sim:report");
      // The thread's first post is its start report (nothing has arrived to deliver).
      platform::testing::InjectFault(
          Fault{FaultKind::PostMessage, ERROR_NOT_ENOUGH_QUOTA, 0, 1, WAIT_FAILED, onThread});
      try {
        line.OpenPort();
        ADD_FAILURE() << "opened without a start report";
      } catch (const ECommsError& e) {
        EXPECT_EQ(e.Message.rfind("Unable to start the Comm threads: the ", 0), 0u) << e.Message;
        EXPECT_NE(e.Message.find(" thread could not post its start report"), std::string::npos)
            << e.Message;
        EXPECT_EQ(e.ErrorCode, static_cast<DWORD>(ERROR_NOT_ENOUGH_QUOTA));
      }
      EXPECT_EQ(platform::testing::FaultsFired(), 1);
      platform::testing::ClearFaults();
      EXPECT_FALSE(line.IsOpen());
      EXPECT_NO_THROW(line.ClosePort());
    }
    proof::DrainMessages();
    const proof::Holdings now = proof::Holdings::NowWithThreadsAtMost(before.threads);
    EXPECT_EQ(now.localBlocks, before.localBlocks);
    EXPECT_EQ(now.handles, before.handles);
    EXPECT_EQ(now.threads, before.threads);
  }
}

// The read thread's shutdown ends its comm-event wait by changing the mask; one refusal of
// that change no longer leaves the thread (and the port) behind.
TEST(InjectedFaults, AShutdownWhoseFirstMaskChangeIsRefusedStillEnds) {
  const proof::Holdings before = proof::Holdings::Baseline();
  {
    auto device = platform::sim::SimDevice::Register("sim:mask");
    TSerialLine line(nullptr);
    line.SetCommPort("sim:mask");
    ASSERT_TRUE(line.OpenPort());
    ASSERT_TRUE(device->WaitForCommEventPending(10000));
    // The opening's own mask was the first call; the shutdown's is the next one.
    platform::testing::InjectFault(Fault{FaultKind::SetCommMask, ERROR_GEN_FAILURE});
    line.ClosePort();
    EXPECT_EQ(platform::testing::FaultsFired(), 1);
    platform::testing::ClearFaults();
    EXPECT_EQ(TSerialLine::ThreadsLeftBehind(), 0u);
  }
  proof::DrainMessages();
  const proof::Holdings now = proof::Holdings::NowWithThreadsAtMost(before.threads);
  EXPECT_EQ(now.handles, before.handles);
  EXPECT_EQ(now.threads, before.threads);
  EXPECT_EQ(now.localBlocks, before.localBlocks);
}

}  // namespace
