// The read thread on a simulated device: every road of its main wait and of its steps, with
// the log lines and the posts (data, texts, hang-ups, start report) each road gives.
#include <comm/CommEventText.h>

#include <algorithm>
#include <atomic>
#include <functional>

#include "thread_harness.h"

namespace {

using platform::testing::DebugOutputCapture;
using platform::testing::Fault;
using platform::testing::FaultKind;
using platform::testing::InjectFault;
using test::kInvalidHandleText;
using test::OnReadThread;
using test::ThreadHarness;
using Lines = std::vector<std::string>;

// Runs a TReadThread inside a ThreadHarness and compares the exact sequence of its log lines and
// window posts. The simulated device supplies data, line errors and hang-ups, and injected faults
// make single system calls fail. Single tests cover the roads on which the thread keeps reading,
// and the hung-up device; the kRoads table feeds one parameterized test with the roads that end
// the thread by themselves. Posts are recorded while the test pumps messages but log lines come
// straight from the thread, so several tests wait for both before they stop it.
const std::string kWaitEvent = "Waiting for a CommEvent (Error) to occur.";
const std::string kWaitData = "Waiting for data from comm connection.";
const std::string kGot = "Got something from Comm port!!!";
const std::string kShutdown = "Read thread shutting down";

TEST(CommEventText, NamesTheErrorBitsInAFixedOrder) {
  struct Case {
    DWORD errors;
    std::string text;
  };
  // The names come in the order frame, overrun, parity, whatever the bit values: 12 is 8 + 4 and
  // gives CE_FRAME and CE_RXPARITY. Bits without a name of their own, such as 1 and 16, share a
  // single "Unknown" entry at the end, as 31 shows. The number is printed as signed, so 0xFFFFFFFF
  // reads -1.
  const std::vector<Case> cases = {
      {0, "Comm Event: NULL Error, EvtMask = 0"},
      {CE_RXOVER, "Comm Event: EV_ERR Unknown EvtMask, EvtMask = 1"},
      {CE_FRAME, "Comm Event: CE_FRAME, EvtMask = 8"},
      {CE_FRAME | CE_RXPARITY, "Comm Event: CE_FRAME and CE_RXPARITY, EvtMask = 12"},
      {CE_BREAK, "Comm Event: EV_ERR Unknown EvtMask, EvtMask = 16"},
      {31,
       "Comm Event: CE_FRAME and CE_OVERRUN and CE_RXPARITY and EV_ERR Unknown EvtMask, "
       "EvtMask = 31"},
      {0xFFFFFFFF,
       "Comm Event: CE_FRAME and CE_OVERRUN and CE_RXPARITY and EV_ERR Unknown EvtMask, "
       "EvtMask = -1"},
  };
  for (const Case& c : cases) EXPECT_EQ(CommEventText(c.errors), c.text) << c.errors;
  EXPECT_EQ(CommEventText(31).size(), 92u);
}

TEST(ReadThread, DeliversEachBurstAndEndsQuietlyOnTheCloseEvent) {
  ThreadHarness h;
  DebugOutputCapture debug;
  h.Start<TReadThread>();
  ASSERT_TRUE(h.WaitForPosts(1));
  h.device->Feed("hello");
  ASSERT_TRUE(h.WaitForPosts(2));
  h.device->Feed(std::string("a\0b", 3));
  ASSERT_TRUE(h.WaitForPosts(3));
  // Closed once the thread is back in its main wait (a close seen while it still handles the
  // read takes the hang-up road instead).
  ASSERT_TRUE(h.log.WaitFor(kWaitData, 3, 10000));
  h.Stop();

  EXPECT_EQ(h.posts, (Lines{"started:0", "data:hello", "data:" + std::string("a\0b", 3)}));
  EXPECT_EQ(h.Log(), (Lines{kWaitEvent, kWaitData, kGot, kWaitData, kGot, kWaitData, kShutdown}));
  EXPECT_EQ(debug.Texts(), Lines{"Time to Exit"});
  EXPECT_TRUE(h.AllBlocksFreed());
  // The shutdown purged the receive side and nothing was left outstanding.
  bool purged = false;
  // Both flags must come in the same call: one ends outstanding reads, the other empties the input
  // buffer.
  for (const auto& call : h.device->Calls()) {
    purged = purged || (call.name == "PurgeComm" && call.arg == (PURGE_RXABORT | PURGE_RXCLEAR));
  }
  EXPECT_TRUE(purged);
  EXPECT_FALSE(h.device->ReadPending());
  EXPECT_FALSE(h.device->CommEventPending());
}

// A short burst goes in a block of its own size (its bytes, their zero, its first byte's time);
// one that nearly fills its read goes in the read's own block. The bytes are exact on both sides of
// the line between them.
TEST(ReadThread, EachBurstsBlockFollowsItsSize) {
  ThreadHarness h;
  h.Start<TReadThread>();
  ASSERT_TRUE(h.WaitForPosts(1));
  const SIZE_T whole = TReadThread::kWholeBlockMinimum;
  const SIZE_T read = TReadThread::kDataBlockSize;
  const std::vector<std::pair<SIZE_T, SIZE_T>> sizes = {
      {1, received_block::SizeFor(1)},
      {12, received_block::SizeFor(12)},
      {whole - 1, received_block::SizeFor(whole - 1)},
      {whole, read},
      {TSerialLine::kMaxReceivedBlock - 1, read},
      {TSerialLine::kMaxReceivedBlock, read}};
  std::vector<std::string> sent;
  for (const auto& [size, block] : sizes) {
    std::string burst(size, '\0');
    for (SIZE_T i = 0; i < size; ++i) burst[i] = static_cast<char>('a' + (i + size) % 26);
    h.device->Feed(burst);
    sent.push_back("data:" + burst);
    ASSERT_TRUE(h.WaitForPosts(sent.size() + 1)) << size;
  }
  h.Stop();
  ASSERT_EQ(h.posts.size(), sent.size() + 1);
  EXPECT_EQ(Lines(h.posts.begin() + 1, h.posts.end()), sent);
  std::vector<SIZE_T> expected;
  for (const auto& size : sizes) expected.push_back(size.second);
  EXPECT_EQ(h.dataBlockSizes, expected);
  EXPECT_TRUE(h.AllBlocksFreed());
}

TEST(ReadThread, WhatWaitedBeforeTheStartIsDeliveredBeforeTheStartReport) {
  ThreadHarness h;
  h.device->RaiseLineError(CE_FRAME);
  const std::string burst(3000, 'z');  // a full buffer's worth is there at once
  h.device->Feed(burst);
  h.Start<TReadThread>();
  ASSERT_TRUE(h.WaitForPosts(4));
  ASSERT_TRUE(h.log.WaitFor(kWaitData, 2, 10000));
  h.Stop();
  EXPECT_EQ(h.posts,
            (Lines{"error:Comm Event: CE_FRAME, EvtMask = 8", "data:" + burst.substr(0, 2048),
                   "started:0", "data:" + burst.substr(2048)}));
  EXPECT_EQ(h.Log(),
            (Lines{"Event (Error) waiting before WaitCommEvent.", kWaitEvent,
                   "Data waiting for ReadFile: ", kGot, kWaitData, kGot, kWaitData, kShutdown}));
}

// A far end that floods from the first moment: every read completes at once, and the start
// report still comes after a bounded number of them, with everything delivered in order.
TEST(ReadThread, AFloodFromTheFirstMomentCannotHoldTheStartReportBack) {
  ThreadHarness h;
  const int blocks = 3 * TReadThread::kReadsBeforeStartReport;
  std::string flood;
  for (int i = 0; i < blocks * static_cast<int>(TReadThread::kReadBufferSize); ++i) {
    flood.push_back(static_cast<char>('a' + i % 23));
  }
  h.device->Feed(flood);
  auto data = [&] {
    std::string bytes;
    for (const std::string& post : h.posts) {
      if (post.rfind("data:", 0) == 0) bytes += post.substr(5);
    }
    return bytes;
  };
  h.Start<TReadThread>();
  ASSERT_TRUE(test::PumpUntil([&] { return data().size() >= flood.size(); }));
  h.Stop();
  const auto report = std::find(h.posts.begin(), h.posts.end(), "started:0");
  ASSERT_NE(report, h.posts.end());
  EXPECT_LE(report - h.posts.begin(), TReadThread::kReadsBeforeStartReport);
  EXPECT_TRUE(data() == flood) << "lost, doubled or out of order";
}

TEST(ReadThread, ALineErrorWhileDataFlowsIsOneTextAndReadingGoesOn) {
  ThreadHarness h;
  h.Start<TReadThread>();
  ASSERT_TRUE(h.WaitForPosts(1));
  h.device->Feed("one");
  ASSERT_TRUE(h.WaitForPosts(2));
  h.device->RaiseLineError(CE_FRAME);
  ASSERT_TRUE(h.WaitForPosts(3));
  h.device->Feed("two");
  ASSERT_TRUE(h.WaitForPosts(4));
  ASSERT_TRUE(h.log.WaitFor(kWaitData, 3, 10000));
  h.Stop();
  EXPECT_EQ(h.posts, (Lines{"started:0", "data:one", "error:Comm Event: CE_FRAME, EvtMask = 8",
                            "data:two"}));
  EXPECT_EQ(std::string("Comm Event: CE_FRAME, EvtMask = 8").size(), 33u);
}

// A road that ends the thread on its own: what is set up before the start and after it, and
// the log and posts it must give.
struct FailureRoad {
  // Also becomes part of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Runs before the thread exists, so h.thread is still null here. It may be empty too.
  std::function<void(ThreadHarness&)> before;
  std::function<void(ThreadHarness&)> afterStart;  // empty: the road is taken before the start
  Lines log;
  Lines posts;
};

// GoogleTest finds this overload by itself and prints the name instead of the struct's raw bytes.
void PrintTo(const FailureRoad& road, std::ostream* os) {
  *os << road.name;
}

class ReadThreadFailure : public ::testing::TestWithParam<FailureRoad> {};

TEST_P(ReadThreadFailure, LogsPostsAndEnds) {
  const FailureRoad& road = GetParam();
  ThreadHarness h;
  if (road.before) road.before(h);
  h.Start<TReadThread>();
  if (road.afterStart) {
    ASSERT_TRUE(h.WaitForPost("started:0"));
    // Act only once the thread sleeps in its main wait, so a fault meant for a later wait
    // cannot catch the main one instead.
    ASSERT_TRUE(platform::testing::WaitUntilWaitedOn(h.closeEvent, 10000));
    road.afterStart(h);
  }
  // Must come before Stop, which sets the close event: after that, a thread that ended by itself
  // could not be told from one that was asked to.
  ASSERT_TRUE(h.Ended()) << "the thread ends on its own";
  // Also pumps the last posts, so h.posts is complete only from here on.
  h.Stop();
  EXPECT_EQ(h.Log(), road.log);
  EXPECT_EQ(h.posts, road.posts);
  EXPECT_TRUE(h.AllBlocksFreed());
  EXPECT_FALSE(h.device->ReadPending()) << "nothing outstanding after the body returned";
  EXPECT_FALSE(h.device->CommEventPending());
}

// With pending false the call itself fails. With pending true it is accepted as outstanding and
// the error appears only when its result is fetched, so the same call name reaches two different
// roads.
void FailNext(ThreadHarness& h, const char* call, DWORD error, bool pending) {
  h.device->FailNext(call, error, pending);
}

// Counts only waits on the read thread made while `when` holds.
void FailReaderWait(DWORD result, std::function<bool()> when) {
  Fault f{FaultKind::Wait, ERROR_INVALID_HANDLE};
  f.waitResult = result;
  // The condition is captured by value, because the fault stays armed after this function has
  // returned.
  f.onThread = [when] { return OnReadThread() && when(); };
  InjectFault(f);
}

// The closing is marked while the read thread posts (a post of data or of a text), so the
// thread's test before its next step sees it: the close arrives exactly between two steps.
void MarkClosingAtTheNextPost(ThreadHarness& h) {
  // Needs a started thread, so this helper belongs in afterStart; in before, the pointer would be
  // null.
  auto* reader = dynamic_cast<TReadThread*>(h.thread);
  Fault f{FaultKind::PostMessage};
  // The predicate serves as a hook: it runs inside the post, marks the closing, and by returning
  // false leaves the fault unused.
  f.onThread = [reader] {
    if (OnReadThread()) reader->MarkClosing();
    return false;  // the post itself goes through
  };
  InjectFault(f);
}

const FailureRoad kRoads[] = {
    {"CreateEventFails",
     [](ThreadHarness&) {
       Fault f{FaultKind::CreateEvent, ERROR_NOT_ENOUGH_MEMORY};
       f.onThread = OnReadThread;
       InjectFault(f);
     },
     nullptr, Lines{"Unable to CreateEvent: GLE", kShutdown}, Lines{"hangup"}},
    {"SecondCreateEventFails",
     [](ThreadHarness&) {
       Fault f{FaultKind::CreateEvent, ERROR_NOT_ENOUGH_MEMORY};
       f.onThread = OnReadThread;
       // Lets the thread's first CreateEvent succeed and fails the second; the log and the posts
       // must be the same as when the first one fails.
       f.skip = 1;
       InjectFault(f);
     },
     nullptr, Lines{"Unable to CreateEvent: GLE", kShutdown}, Lines{"hangup"}},
    {"SetCommMaskFails",
     [](ThreadHarness& h) { FailNext(h, "SetCommMask", ERROR_GEN_FAILURE, false); }, nullptr,
     Lines{"Unable to SetCommMask: GLE", kShutdown}, Lines{"hangup"}},
    {"WaitCommEventFailsAtOnce",
     [](ThreadHarness& h) { FailNext(h, "WaitCommEvent", ERROR_GEN_FAILURE, false); }, nullptr,
     Lines{"Unexpected WaitCommEvent error: GLE", "Unable to SetupCommEvent1: GLE", kShutdown},
     Lines{"hangup"}},
    {"WaitCommEventInvalidHandleAtOnce",
     [](ThreadHarness& h) { FailNext(h, "WaitCommEvent", ERROR_INVALID_HANDLE, false); }, nullptr,
     Lines{kInvalidHandleText, "Unable to SetupCommEvent1: GLE", kShutdown}, Lines{"hangup"}},
    // A first read that fails comes after the comm-event wait: the thread has started, and
    // the failure is a hang-up of its running line.
    {"ReadFileFailsAtOnce",
     [](ThreadHarness& h) { FailNext(h, "ReadFile", ERROR_GEN_FAILURE, false); }, nullptr,
     Lines{kWaitEvent, "Unexpected ReadFile error: GLE", "Unable to SetupReadEvent: GLE",
           kShutdown},
     Lines{"started:0", "hangup"}},
    {"ReadFileInvalidHandleAtOnce",
     [](ThreadHarness& h) { FailNext(h, "ReadFile", ERROR_INVALID_HANDLE, false); }, nullptr,
     Lines{kWaitEvent, kInvalidHandleText, "Unable to SetupReadEvent: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
    {"ZeroByteReadAtOnce", [](ThreadHarness& h) { h.device->ZeroNextRead(false); }, nullptr,
     Lines{kWaitEvent, "Data waiting for ReadFile: ", "Unable to SetupReadEvent: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
    {"DeviceGoneAfterTheFirstRead",
     [](ThreadHarness& h) {
       h.device->Feed(std::string(TReadThread::kReadBufferSize, 'g'));
       auto device = h.device;
       Fault f{FaultKind::PostMessage};
       f.onThread = [device] {
         if (OnReadThread()) device->HangUp();  // at the greeting's post: the next read fails
         return false;
       };
       InjectFault(f);
     },
     nullptr,
     Lines{kWaitEvent, "Data waiting for ReadFile: ", kGot, kInvalidHandleText,
           "Unable to SetupReadEvent: GLE", kShutdown},
     Lines{"data:" + std::string(TReadThread::kReadBufferSize, 'g'), "started:0", "hangup"}},
    {"ZeroByteReadPending", [](ThreadHarness& h) { h.device->ZeroNextRead(true); }, nullptr,
     Lines{kWaitEvent, kWaitData, "Unable to HandleReadEvent: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
    {"ReadResultFails", [](ThreadHarness& h) { FailNext(h, "ReadFile", ERROR_GEN_FAILURE, true); },
     nullptr,
     Lines{kWaitEvent, kWaitData, "Unexpected GetOverlappedResult Read Error: GLE",
           "Unable to HandleReadEvent: GLE", kShutdown},
     Lines{"started:0", "hangup", "hangup"}},
    {"ReadResultInvalidHandle",
     [](ThreadHarness& h) { FailNext(h, "ReadFile", ERROR_INVALID_HANDLE, true); }, nullptr,
     Lines{kWaitEvent, kWaitData, kInvalidHandleText, "Unable to HandleReadEvent: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
    {"CommEventResultFails",
     [](ThreadHarness& h) { FailNext(h, "WaitCommEvent", ERROR_GEN_FAILURE, true); }, nullptr,
     Lines{kWaitEvent, kWaitData, "Unexpected GetOverlappedResult for WaitCommEvent: GLE",
           "Unable HandleCommEvent: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
    {"CommEventResultInvalidHandle",
     [](ThreadHarness& h) { FailNext(h, "WaitCommEvent", ERROR_INVALID_HANDLE, true); }, nullptr,
     Lines{kWaitEvent, kWaitData, kInvalidHandleText, "Unable HandleCommEvent: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
    {"ClearCommErrorFails", nullptr,
     [](ThreadHarness& h) {
       h.device->FailNext("ClearCommError", ERROR_GEN_FAILURE);
       h.device->RaiseLineError(CE_FRAME);
     },
     Lines{kWaitEvent, kWaitData, "ClearCommError: GLE", "Unable HandleCommEvent: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
    {"MaskWordZero", nullptr, [](ThreadHarness& h) { h.device->CompleteCommEvent(0); },
     Lines{kWaitEvent, kWaitData, "Unexpected comm event 0", "Unable HandleCommEvent: GLE",
           kShutdown},
     Lines{"started:0", "hangup"}},
    {"MainWaitFails",
     [](ThreadHarness& h) {
       auto device = h.device;
       FailReaderWait(WAIT_FAILED, [device] { return device->ReadPending(); });
     },
     nullptr, Lines{kWaitEvent, kWaitData, "Read WAIT_FAILED: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
    {"MainWaitUnexpectedValue",
     [](ThreadHarness& h) {
       auto device = h.device;
       FailReaderWait(WAIT_TIMEOUT, [device] { return device->ReadPending(); });
     },
     nullptr, Lines{kWaitEvent, kWaitData, "Unexpected Wait return value 258", kShutdown},
     Lines{"started:0", "hangup"}},
    {"CloseSeenAfterARead", nullptr,
     [](ThreadHarness& h) {
       MarkClosingAtTheNextPost(h);
       h.device->Feed("x");
     },
     Lines{kWaitEvent, kWaitData, kGot, kShutdown}, Lines{"started:0", "data:x"}},
    {"CloseSeenAfterACommEvent", nullptr,
     [](ThreadHarness& h) {
       MarkClosingAtTheNextPost(h);
       h.device->RaiseLineError(CE_OVERRUN);
     },
     Lines{kWaitEvent, kWaitData, "Unable to SetupCommEvent2: GLE", kShutdown},
     Lines{"started:0", "error:Comm Event: CE_OVERRUN, EvtMask = 2"}},
    {"TextBlockCannotBeAllocated", nullptr,
     [](ThreadHarness& h) {
       Fault f{FaultKind::LocalAlloc, ERROR_NOT_ENOUGH_MEMORY};
       f.onThread = OnReadThread;
       InjectFault(f);
       h.device->RaiseLineError(CE_FRAME);
     },
     Lines{kWaitEvent, kWaitData, "LocalAlloc: GLE", "Unable HandleCommEvent: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
    {"DataBlockCannotBeAllocated", nullptr,
     [](ThreadHarness& h) {
       Fault f{FaultKind::LocalAlloc, ERROR_NOT_ENOUGH_MEMORY};
       f.onThread = OnReadThread;
       InjectFault(f);
       h.device->Feed("x");
     },
     Lines{kWaitEvent, kWaitData, kGot, "LocalAlloc: GLE", "Unable to HandleReadEvent: GLE",
           kShutdown},
     Lines{"started:0", "hangup"}},
    {"DataPostFails", nullptr,
     [](ThreadHarness& h) {
       Fault f{FaultKind::PostMessage, ERROR_NOT_ENOUGH_QUOTA};
       f.onThread = OnReadThread;
       InjectFault(f);
       h.device->Feed("x");
     },
     Lines{kWaitEvent, kWaitData, kGot, "Unable to HandleReadEvent: GLE", kShutdown},
     Lines{"started:0", "hangup"}},
};

INSTANTIATE_TEST_SUITE_P(Roads, ReadThreadFailure, ::testing::ValuesIn(kRoads),
                         [](const auto& info) { return std::string(info.param.name); });

// As an abandoned opening leaves a thread that starts late: it is told to close before its
// first step, and ends with neither a start report nor a hang-up request.
TEST(ReadThread, AThreadToldToCloseBeforeItStartsPostsNothing) {
  ThreadHarness h;
  h.Start<TReadThread>([&](TReadThread& t) {
    t.MarkClosing();
    SetEvent(h.closeEvent);
  });
  ASSERT_TRUE(h.Ended());
  h.Stop();
  EXPECT_EQ(h.posts, Lines{});
  EXPECT_EQ(h.Log(), (Lines{"Unable to SetupCommEvent1: GLE", kShutdown}));
}

TEST(ReadThread, AHungUpDeviceEndsTheThreadWithOneHangupRequest) {
  ThreadHarness h;
  h.Start<TReadThread>();
  ASSERT_TRUE(h.WaitForPost("started:0"));
  h.device->HangUp();
  ASSERT_TRUE(h.Ended());
  h.Stop();
  EXPECT_EQ(h.posts, (Lines{"started:0", "hangup"}));
  // Both outstanding operations end; whichever the wait reports first takes its road.
  Lines log = h.Log();
  // Asserted, not just expected, because the lines below index up to log[4].
  ASSERT_EQ(log.size(), 5u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[2], kInvalidHandleText);
  EXPECT_TRUE(log[3] == "Unable HandleCommEvent: GLE" || log[3] == "Unable to HandleReadEvent: GLE")
      << log[3];
  EXPECT_EQ(log[4], kShutdown);
}

TEST(ReadThread, AFailedTextPostIsFreedAndTheThreadGoesOn) {
  ThreadHarness h;
  h.Start<TReadThread>();
  ASSERT_TRUE(h.WaitForPost("started:0"));
  // Armed only after "started:0" has arrived, so that the start report cannot use up the fault
  // meant for the text.
  Fault f{FaultKind::PostMessage, ERROR_NOT_ENOUGH_QUOTA};
  f.onThread = OnReadThread;
  InjectFault(f);
  h.device->RaiseLineError(CE_FRAME);
  // The second WaitCommEvent call shows that the error has been handled and the wait renewed. Fed
  // earlier, the data could meet the fault instead of the text.
  ASSERT_TRUE(h.device->WaitForCalls("WaitCommEvent", 2, 10000));
  h.device->Feed("after");
  ASSERT_TRUE(h.WaitForPost("data:after"));
  ASSERT_TRUE(h.log.WaitFor(kWaitData, 2, 10000));
  h.Stop();
  EXPECT_EQ(h.posts, (Lines{"started:0", "data:after"}));
  EXPECT_TRUE(h.AllBlocksFreed());
}

}  // namespace
