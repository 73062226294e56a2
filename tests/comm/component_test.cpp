// TSerialLine without a port: defaults, design mode, the unit-level log name, SendData's
// refusals and the notification window's handling of each message.
#include <comm/Log.h>
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/testing.h>
#include <platform/vcl.h>

#include <cstring>
#include <stdexcept>

#include "CommMessages.h"
#include "ReceivedBlock.h"
#include "support/files.h"
#include "support/pump.h"

namespace {

using platform::testing::LiveLocalBlocks;

// A null owner is not designing, so construction already creates the notification window, while
// both thread pointers stay null because no port has been opened.
TEST(SerialLine, DefaultsAfterConstruction) {
  TSerialLine line(nullptr);
  EXPECT_EQ(line.BaudRate(), 9600);
  EXPECT_EQ(line.ByteSize(), 8);
  EXPECT_EQ(line.Parity(), pNone);
  EXPECT_EQ(line.StopBits(), sb1_0);
  EXPECT_EQ(line.CommPort(), "COM2");
  EXPECT_EQ(line.CommsLogFileName(), "");
  EXPECT_FALSE(line.OnReceiveData());
  EXPECT_FALSE(line.OnRequestHangup());
  EXPECT_FALSE(line.IsOpen());
  EXPECT_EQ(line.ReadThread(), nullptr);
  EXPECT_EQ(line.WriteThread(), nullptr);
  EXPECT_FALSE(line.ReadStarted());
  EXPECT_FALSE(line.WriteStarted());
  EXPECT_TRUE(IsWindow(line.NotifyWnd()));
}

TEST(SerialLine, InDesignModeThereIsNoWindow) {
  // Taken as a baseline because only differences count: windows still alive from elsewhere do not
  // disturb the comparison.
  const std::int64_t windows = platform::testing::LiveWindows();
  TComponent form(nullptr);
  // Set before the component is built, since whether there is a window is settled during
  // construction.
  form.SetDesigning(true);
  {
    TSerialLine line(&form);
    EXPECT_EQ(line.NotifyWnd(), nullptr);
    EXPECT_EQ(platform::testing::LiveWindows(), windows);
  }
  TSerialLine running(nullptr);
  EXPECT_EQ(platform::testing::LiveWindows(), windows + 1);
}

TEST(SerialLine, PropertiesOnlyStoreTheirValues) {
  TSerialLine line(nullptr);
  // 18200 is not one of the usual rates, yet it reads back unchanged: the setter neither checks
  // nor rounds.
  line.SetBaudRate(18200);
  line.SetByteSize(7);
  line.SetParity(pSpace);
  line.SetStopBits(sb1_5);
  line.SetCommPort("/dev/ttyUSB0");
  line.SetCommsLogFileName("/tmp/whatever.log");
  EXPECT_EQ(line.BaudRate(), 18200);
  EXPECT_EQ(line.ByteSize(), 7);
  EXPECT_EQ(line.Parity(), pSpace);
  EXPECT_EQ(line.StopBits(), sb1_5);
  EXPECT_EQ(line.CommPort(), "/dev/ttyUSB0");
  EXPECT_EQ(line.CommsLogFileName(), "/tmp/whatever.log");
  // This setter has a second effect: besides the component's own copy it writes the name that
  // serial_log keeps for the whole unit.
  EXPECT_EQ(serial_log::LogFileName(), "/tmp/whatever.log");
  EXPECT_FALSE(serial_log::LogFileIsOpen()) << "no file until OpenPort";
  // Empties the shared name as well, so this path does not stay behind for later tests.
  line.SetCommsLogFileName("");
}

TEST(SerialLine, ASecondComponentClearsTheUnitLevelName) {
  TSerialLine first(nullptr);
  first.SetCommsLogFileName("/tmp/first.log");
  // Constructing a component writes its own empty default into the shared name, so the latest
  // construction or set decides what serial_log holds.
  TSerialLine second(nullptr);
  EXPECT_EQ(serial_log::LogFileName(), "");
  EXPECT_EQ(first.CommsLogFileName(), "/tmp/first.log") << "the component keeps its own";
  // The value equals the one the component already has, but the call must still write the shared
  // name. A shortcut for unchanged values would break this.
  first.SetCommsLogFileName("/tmp/first.log");
  EXPECT_EQ(serial_log::LogFileName(), "/tmp/first.log");
  first.SetCommsLogFileName("");
}

TEST(SerialLine, SendDataBeforeOpeningLogsAndAllocatesNothing) {
  test::TempDir dir;
  TSerialLine line(nullptr);
  line.SetCommsLogFileName(dir.File("a.log"));
  // OpenPort is never called here, so the test opens the log itself and keeps the token that
  // closes it.
  std::uint64_t token = serial_log::OpenLogFile(dir.File("a.log"));
  serial_log::LineRecorder log;
  const std::int64_t blocks = LiveLocalBlocks();
  const char enq = 0x05;
  EXPECT_FALSE(line.SendData(&enq, 1));
  // The refusal comes before any block is allocated; without a write thread nobody would be there
  // to take one over.
  EXPECT_EQ(LiveLocalBlocks(), blocks);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"Write thread not created"});
  serial_log::CloseLogFile(token);
  // With the name set but no file open, the call is skipped, never an error.
  EXPECT_FALSE(line.SendData(&enq, 1));
  line.SetCommsLogFileName("");
}

// Builds a data block as a sender would.
LPARAM Block(const std::string& bytes) {
  // The caller gives up ownership: whoever handles the message frees the block. The copy below has
  // no bounds check, so bytes must fit in received_block::kSize.
  auto* block = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, received_block::kSize));
  std::memcpy(block, bytes.data(), bytes.size());
  return reinterpret_cast<LPARAM>(block);
}

// Calls the window procedure directly, so each message is handled before Handle returns, with no
// queue or pump involved.
class NotifyWndProcTest : public ::testing::Test {
 protected:
  void Handle(UINT msg, WPARAM wParam, LPARAM lParam) {
    TMessage m{msg, wParam, lParam, 0};
    line.NotifyWndProc(m);
    EXPECT_EQ(m.Result, 0);
  }
  TSerialLine line{nullptr};
  // Declared after line so that it is initialised later: anything the component's construction
  // allocates is already in the baseline.
  const std::int64_t blocks = LiveLocalBlocks();
};

TEST_F(NotifyWndProcTest, DataReachesTheHandlerWithTheLow16BitsAndIsFreed) {
  std::string got;
  unsigned length = 0;
  line.SetOnReceiveData([&](void* buffer, std::uint16_t n) {
    // Copied inside the handler because the block is freed once the handler returns.
    got.assign(static_cast<char*>(buffer), n);
    length = n;
  });
  Handle(MSG_COMM_DATA, 3, Block("abc"));
  EXPECT_EQ(got, "abc");
  // 0x10002 is 65538; its low 16 bits are 2, so only "xy" of the three bytes is reported.
  Handle(MSG_COMM_DATA, 0x10002, Block("xyz"));
  EXPECT_EQ(length, 2u) << "0x10002 cut to 16 bits";
  EXPECT_EQ(got, "xy");
  EXPECT_EQ(LiveLocalBlocks(), blocks);
}

TEST_F(NotifyWndProcTest, DataWithoutAHandlerIsFreed) {
  Handle(MSG_COMM_DATA, 3, Block("abc"));
  EXPECT_EQ(LiveLocalBlocks(), blocks);
}

TEST_F(NotifyWndProcTest, AThrowingHandlerStillFreesTheBlockAndTheErrorTravelsOn) {
  line.SetOnReceiveData([](void*, std::uint16_t) { throw std::runtime_error("handler failed"); });
  TMessage m{MSG_COMM_DATA, 3, Block("abc"), 0};
  EXPECT_THROW(line.NotifyWndProc(m), std::runtime_error);
  EXPECT_EQ(LiveLocalBlocks(), blocks);

  // Posted for real, the exception reaches the application's handling and the next message
  // is still handled.
  std::vector<std::string> shown;
  auto previous = Application->OnException;
  Application->OnException = [&](std::exception_ptr e) {
    try {
      // An exception_ptr cannot be read directly; rethrowing it is the way to get at its text.
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      shown.push_back(x.what());
    }
  };
  bool started = false;
  ASSERT_TRUE(PostMessageA(line.NotifyWnd(), MSG_COMM_DATA, 3, Block("abc")));
  // Acts as an end marker: posted messages keep their order, so once ReadStarted is true the
  // throwing data message has been dealt with.
  ASSERT_TRUE(PostMessageA(line.NotifyWnd(), MSG_THREAD_STARTED, 0, 0));
  EXPECT_TRUE(test::PumpUntil([&] { return started = line.ReadStarted(); }));
  Application->OnException = previous;
  EXPECT_EQ(shown, std::vector<std::string>{"handler failed"});
  EXPECT_EQ(LiveLocalBlocks(), blocks);
}

TEST_F(NotifyWndProcTest, HangupCallsTheHandlerWithTheComponent) {
  Handle(MSG_COMM_HANGUP, 0, 0);  // no handler: nothing happens
  TObject* sender = nullptr;
  int calls = 0;
  line.SetOnRequestHangup([&](TObject* s) {
    sender = s;
    ++calls;
  });
  Handle(MSG_COMM_HANGUP, 0, 0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, &line);
}

TEST_F(NotifyWndProcTest, StartReportsSetTheFlagOfTheirThread) {
  Handle(MSG_THREAD_STARTED, 5, 0);  // any non-zero value is the write thread
  EXPECT_TRUE(line.WriteStarted());
  EXPECT_FALSE(line.ReadStarted());
  Handle(MSG_THREAD_STARTED, 0, 0);
  EXPECT_TRUE(line.ReadStarted());
}

TEST_F(NotifyWndProcTest, OtherMessagesAreIgnored) {
  int calls = 0;
  line.SetOnReceiveData([&](void*, std::uint16_t) { ++calls; });
  line.SetOnRequestHangup([&](TObject*) { ++calls; });
  // Both handlers are set and the parameters are non-zero, so a message wrongly taken for data or
  // a hang-up would show up.
  Handle(WM_USER + 4, 1, 2);
  Handle(WM_NULL, 0, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(line.ReadStarted());
  EXPECT_FALSE(line.WriteStarted());
}

}  // namespace

// Blocks the threads posted just before a closing may still wait in the queue when the
// component goes: they are freed with it, not dropped with its window.
TEST(SerialLine, DestructionFreesDataBlocksStillQueuedForTheWindow) {
  const std::int64_t blocks = LiveLocalBlocks();
  {
    TSerialLine line{nullptr};
    ASSERT_TRUE(PostMessageA(line.NotifyWnd(), MSG_COMM_DATA, 3, Block("abc")));
    // Sits between the two data messages so that the clean-up has to get past a message without a
    // block to reach the second one.
    ASSERT_TRUE(PostMessageA(line.NotifyWnd(), MSG_COMM_HANGUP, 0, 0));
    ASSERT_TRUE(PostMessageA(line.NotifyWnd(), MSG_COMM_DATA, 1, Block("z")));
  }
  EXPECT_EQ(LiveLocalBlocks(), blocks);
  MSG message;
  // A null window filter matches any message of this thread, so the hang-up request must be gone
  // too, not just the blocks.
  EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}
