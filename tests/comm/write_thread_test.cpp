// The write thread on a simulated device: blocks written whole and in order, short writes,
// the close event in each place it is looked at, and every failure road.
#include <functional>

#include "thread_harness.h"

namespace {

using platform::testing::Fault;
using platform::testing::FaultKind;
using platform::testing::InjectFault;
using test::kInvalidHandleText;
using test::OnWriteThread;
using test::ThreadHarness;
using Lines = std::vector<std::string>;

const std::string kWriting = "Writing to comm port";
const std::string kShutdown = "Write thread shutting down";

// Filters the device's call record by name and keeps its order, so a test can count the calls and
// check the argument of each.
std::vector<platform::sim::Call> CallsNamed(ThreadHarness& h, const std::string& name) {
  std::vector<platform::sim::Call> out;
  for (const auto& c : h.device->Calls()) {
    if (c.name == name) out.push_back(c);
  }
  return out;
}

class WriteThreadTest : public ::testing::Test {
 protected:
  // Returns only once the write thread has reported its start, so the tests on this fixture post
  // to a running thread and find "started:1" first in h.posts.
  void SetUp() override {
    h.Start<TWriteThread>();
    ASSERT_TRUE(h.WaitForPost("started:1"));
  }
  // The thread has taken and finished everything posted so far once this line is logged.
  bool WaitForWriting(std::size_t times) { return h.log.WaitFor(kWriting, times, 10000); }
  ThreadHarness h;
};

TEST_F(WriteThreadTest, BlocksGoOutWholeAndInOrder) {
  ASSERT_TRUE(h.PostBlock("hello "));
  ASSERT_TRUE(h.PostBlock(std::string(3000, 'b')));
  ASSERT_TRUE(h.PostBlock("end"));
  // 6 + 3000 + 3 bytes. The wait has to come before Stop, because a close drops the blocks that
  // are still queued.
  ASSERT_TRUE(h.device->WaitForWritten(3009, 10000));
  h.Stop();
  EXPECT_EQ(h.Written(), "hello " + std::string(3000, 'b') + "end");
  EXPECT_EQ(h.Log(), (Lines{kWriting, kWriting, kWriting, kShutdown}));
  EXPECT_EQ(h.posts, Lines{"started:1"});
  EXPECT_TRUE(h.AllBlocksFreed());
  EXPECT_TRUE(h.AllRoomGivenBack());
}

TEST_F(WriteThreadTest, ACountOfZeroMakesOneEmptyWrite) {
  ASSERT_TRUE(h.PostBlock(""));
  // An empty write adds no byte that could be waited for. This second block gives the test one,
  // and since blocks go out in order its arrival shows that the empty write is done.
  ASSERT_TRUE(h.PostBlock("x"));
  ASSERT_TRUE(h.device->WaitForWritten(1, 10000));
  h.Stop();
  auto writes = CallsNamed(h, "WriteFile");
  ASSERT_EQ(writes.size(), 2u);
  // The recorded argument of a WriteFile call is the number of bytes it was asked to write.
  EXPECT_EQ(writes[0].arg, 0u);
  EXPECT_EQ(writes[1].arg, 1u);
  EXPECT_EQ(h.posts, Lines{"started:1"});
  EXPECT_TRUE(h.AllBlocksFreed());
  EXPECT_TRUE(h.AllRoomGivenBack());
}

TEST_F(WriteThreadTest, AShortWriteIsCompletedByWritesOfTheRest) {
  // Only the first write is cut: it is asked for 10 bytes and moves 3, a second one carries the
  // other 7, and the next block follows with 2. That makes three WriteFile calls for two blocks
  // and 12 bytes in all.
  h.device->ShortenNextWrite(3);
  ASSERT_TRUE(h.PostBlock("0123456789"));
  ASSERT_TRUE(h.PostBlock("AB"));
  ASSERT_TRUE(h.device->WaitForWritten(12, 10000));
  h.Stop();
  EXPECT_EQ(h.Written(), "0123456789AB");
  auto writes = CallsNamed(h, "WriteFile");
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].arg, 10u);
  EXPECT_EQ(writes[1].arg, 7u) << "the rest, from the first byte not written";
  EXPECT_EQ(writes[2].arg, 2u);
  EXPECT_TRUE(h.AllBlocksFreed());
  EXPECT_TRUE(h.AllRoomGivenBack());
}

TEST_F(WriteThreadTest, TwoBlocksBackToBackNeverInterleave) {
  // Holding the writes keeps the first block pending while the second is queued behind it. If the
  // cut to 400 bytes falls on the first block, its other 600 bytes have to go out before any byte
  // of the second.
  h.device->HoldWrites(true);
  ASSERT_TRUE(h.PostBlock(std::string(1000, 'a')));
  ASSERT_TRUE(h.device->WaitForWritePending(10000));
  ASSERT_TRUE(h.PostBlock(std::string(1000, 'b')));
  h.device->ShortenNextWrite(400);
  h.device->HoldWrites(false);
  ASSERT_TRUE(h.device->WaitForWritten(2000, 10000));
  h.Stop();
  EXPECT_EQ(h.Written(), std::string(1000, 'a') + std::string(1000, 'b'));
}

TEST_F(WriteThreadTest, AnUnexpectedThreadMessageIsLoggedAndSurvived) {
  // WM_QUIT is 0x0012, the 18 in the logged line. It must not end the thread's loop, and the block
  // posted after it shows that the queue is still served.
  ASSERT_TRUE(PostThreadMessageA(h.thread->ThreadID(), WM_QUIT, 7, 9));
  ASSERT_TRUE(h.PostBlock("x"));
  ASSERT_TRUE(h.device->WaitForWritten(1, 10000));
  h.Stop();
  EXPECT_EQ(h.Log(), (Lines{"Unexpected message posted to Write thread: 18", kWriting, kShutdown}));
  EXPECT_EQ(h.posts, Lines{"started:1"});
}

TEST_F(WriteThreadTest, CloseWhileIdleEndsAtOnceWithOneLine) {
  h.Stop();
  EXPECT_EQ(h.Log(), Lines{kShutdown});
  EXPECT_EQ(h.posts, Lines{"started:1"});
  auto purges = CallsNamed(h, "PurgeComm");
  ASSERT_FALSE(purges.empty());
  // The last purge has to name both flags: PURGE_TXABORT ends writes still under way, and
  // PURGE_TXCLEAR empties the output buffer.
  EXPECT_EQ(purges.back().arg, PURGE_TXABORT | PURGE_TXCLEAR);
}

TEST_F(WriteThreadTest, CloseDuringAPendingWriteEndsItAndFreesEveryBlock) {
  h.device->HoldWrites(true);
  ASSERT_TRUE(h.PostBlock("held"));
  ASSERT_TRUE(h.device->WaitForWritePending(10000));
  ASSERT_TRUE(h.PostBlock("queued 1"));
  ASSERT_TRUE(h.PostBlock("queued 2"));
  h.Stop();
  // One "Writing" line for three blocks: the thread took only the held one, and the close reached
  // it before it came to the two in the queue. Those must still be freed and their room given
  // back.
  EXPECT_EQ(h.Log(), (Lines{kWriting, kShutdown}));
  EXPECT_EQ(h.posts, Lines{"started:1"});
  EXPECT_EQ(h.Written(), "") << "no queued block was written";
  EXPECT_FALSE(h.device->WritePending()) << "the purge ended the write before the thread ended";
  EXPECT_TRUE(h.AllBlocksFreed());
  EXPECT_TRUE(h.AllRoomGivenBack());
}

// One way for a write to go wrong. The log and posts hold everything the run may produce, in
// order, so an extra line or a second hang-up fails the case as surely as a missing one.
struct WriteRoad {
  const char* name;
  std::function<void(ThreadHarness&)> arrange;
  Lines log;
  Lines posts;
};

// GoogleTest finds this overload by its name and prints a failing case through it, in place of a
// dump of the struct's bytes.
void PrintTo(const WriteRoad& road, std::ostream* os) {
  *os << road.name;
}

class WriteThreadFailure : public ::testing::TestWithParam<WriteRoad> {};

TEST_P(WriteThreadFailure, LogsPostsAndEnds) {
  const WriteRoad& road = GetParam();
  ThreadHarness h;
  h.Start<TWriteThread>();
  ASSERT_TRUE(h.WaitForPost("started:1"));
  // Arranged after the start report and before the block, so that the fault meets this block's
  // write and not the start-up.
  road.arrange(h);
  ASSERT_TRUE(h.PostBlock("data"));
  ASSERT_TRUE(h.Ended()) << "the thread ends on its own";
  EXPECT_FALSE(h.PostBlock("late")) << "an ended thread takes no more messages";
  h.Stop();
  EXPECT_EQ(h.Log(), road.log);
  EXPECT_EQ(h.posts, road.posts);
  EXPECT_FALSE(h.device->WritePending());
  EXPECT_TRUE(h.AllBlocksFreed());
  EXPECT_TRUE(h.AllRoomGivenBack());
}

// Keeps the block's write pending, then makes the write thread's wait on it return the given
// result, with ERROR_INVALID_HANDLE as the error. The filter asks for the write thread and for a
// pending write: the same thread also waits when idle, and that wait must go through or the block
// would never be taken.
void FailWriterWaitWhileWriting(ThreadHarness& h, DWORD result) {
  h.device->HoldWrites(true);
  auto device = h.device;
  Fault f{FaultKind::Wait, ERROR_INVALID_HANDLE};
  f.waitResult = result;
  f.onThread = [device] { return OnWriteThread() && device->WritePending(); };
  InjectFault(f);
}

// An invalid handle ends the thread without a hang-up request, while every other road here asks
// for one. The third argument of FailNext moves the failure from the WriteFile call to the result
// of the pending write, which is why the same error gives two different log lines. The 258 in the
// unexpected value's line is WAIT_TIMEOUT.
const WriteRoad kWriteRoads[] = {
    {"WriteFileInvalidHandle",
     [](ThreadHarness& h) { h.device->FailNext("WriteFile", ERROR_INVALID_HANDLE); },
     Lines{kWriting, kInvalidHandleText, kShutdown}, Lines{"started:1"}},
    {"WriteResultInvalidHandle",
     [](ThreadHarness& h) { h.device->FailNext("WriteFile", ERROR_INVALID_HANDLE, true); },
     Lines{kWriting, kInvalidHandleText, kShutdown}, Lines{"started:1"}},
    {"WriteFileFails", [](ThreadHarness& h) { h.device->FailNext("WriteFile", ERROR_GEN_FAILURE); },
     Lines{kWriting, "Error to writing to CommFileGLE", "Closing TAPI", kShutdown},
     Lines{"started:1", "hangup"}},
    {"WriteResultFails",
     [](ThreadHarness& h) { h.device->FailNext("WriteFile", ERROR_GEN_FAILURE, true); },
     Lines{kWriting, "Error writing to CommFile while waitingGLE", "Closing TAPI", kShutdown},
     Lines{"started:1", "hangup"}},
    {"WaitOnAPendingWriteFails",
     [](ThreadHarness& h) { FailWriterWaitWhileWriting(h, WAIT_FAILED); },
     Lines{kWriting, "Write WAIT_FAILED: GLE", kShutdown}, Lines{"started:1", "hangup"}},
    {"WaitOnAPendingWriteUnexpectedValue",
     [](ThreadHarness& h) { FailWriterWaitWhileWriting(h, WAIT_TIMEOUT); },
     Lines{kWriting, "Unexpected Wait return value 258", kShutdown}, Lines{"started:1", "hangup"}},
    {"WritesThatMoveNothing",
     [](ThreadHarness& h) {
       // Every write of the thread moves nothing: the fault's thread test re-arms the short
       // write as each WriteFile begins, and never fails the call itself.
       auto device = h.device;
       // One empty write would not be enough: the thread tries again and gives up only at the
       // third in a row that moves no byte.
       Fault f{FaultKind::WriteFile};
       f.times = -1;
       f.onThread = [device] {
         if (OnWriteThread()) device->ShortenNextWrite(0);
         return false;
       };
       InjectFault(f);
     },
     Lines{kWriting, "Error to writing to CommFile: 3 writes in a row moved no byte",
           "Closing TAPI", kShutdown},
     Lines{"started:1", "hangup"}},
};

INSTANTIATE_TEST_SUITE_P(Roads, WriteThreadFailure, ::testing::ValuesIn(kWriteRoads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteThread, IdleWaitFailuresEndTheThreadWithAHangup) {
  struct Case {
    DWORD result;
    std::string line;
  };
  // The last value has its top bit set and shows that the line prints the result as a signed
  // 32-bit number: 0x80000000 comes out as -2147483648.
  for (const Case& c : {Case{WAIT_FAILED, "Write WAIT_FAILED: GLE"},
                        Case{WAIT_TIMEOUT, "Unexpected Wait return value 258"},
                        Case{0x80000000u, "Unexpected Wait return value -2147483648"}}) {
    ThreadHarness h;
    Fault f{FaultKind::Wait, ERROR_INVALID_HANDLE};
    f.waitResult = c.result;
    f.onThread = OnWriteThread;
    // Injected before the start, so the fault is in place when the thread first waits. The start
    // report still comes first in the posts, since it is sent before that wait.
    InjectFault(f);
    h.Start<TWriteThread>();
    ASSERT_TRUE(h.Ended());
    h.Stop();
    EXPECT_EQ(h.Log(), (Lines{c.line, kShutdown}));
    EXPECT_EQ(h.posts, (Lines{"started:1", "hangup"}));
  }
}

TEST(WriteThread, NoWriteEventMeansNoStartReport) {
  ThreadHarness h;
  Fault f{FaultKind::CreateEvent, ERROR_NOT_ENOUGH_MEMORY};
  // The filter leaves events created on other threads alone; only the write thread's own creation
  // fails.
  f.onThread = OnWriteThread;
  InjectFault(f);
  h.Start<TWriteThread>();
  ASSERT_TRUE(h.Ended());
  h.Stop();
  EXPECT_EQ(h.Log(), (Lines{"Unable to CreateEvent: GLE", kShutdown}));
  // The hang-up stands alone: the thread reports its start only after it has its event. It still
  // purges once on its way out.
  EXPECT_EQ(h.posts, Lines{"hangup"});
  auto purges = CallsNamed(h, "PurgeComm");
  ASSERT_EQ(purges.size(), 1u);
  EXPECT_EQ(purges[0].arg, PURGE_TXABORT | PURGE_TXCLEAR);
}

}  // namespace
