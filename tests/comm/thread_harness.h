// A read or write thread on its own, on a simulated device: the test plays the component.
// It opens the device as OpenPort would (same time-outs), makes the close event, the objects an
// opening shares with its threads (a delivery credit, a port status gate, a write backlog: the
// threads take the roads they take in the component), a window that records every post
// (copying and freeing data and text blocks, repaying the data blocks' credit) and a log file whose
// lines are recorded.
#pragma once

#include <comm/CommEventText.h>
#include <comm/Log.h>
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <platform/sim_device.h>
#include <platform/testing.h>
#include <platform/vcl.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "CommMessages.h"
#include "DeliveryCredit.h"
#include "PortStatusGate.h"
#include "ReadThread.h"
#include "ReceivedBlock.h"
#include "ThreadStart.h"
#include "WriteBacklog.h"
#include "WriteThread.h"
#include "support/files.h"
#include "support/pump.h"

namespace test {

inline bool OnReadThread() {
  return dynamic_cast<TReadThread*>(TThread::Current()) != nullptr;
}
inline bool OnWriteThread() {
  return dynamic_cast<TWriteThread*>(TThread::Current()) != nullptr;
}

inline bool StartsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

inline const std::string kInvalidHandleText =
    "ERROR_INVALID_HANDLE, Likely that the Service Provider has closed the port.";

class ThreadHarness {
 public:
  explicit ThreadHarness(const std::string& deviceName = "sim:harness") {
    device = platform::sim::SimDevice::Register(deviceName);
    port = CreateFileA(deviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OVERLAPPED, nullptr);
    EXPECT_NE(port, INVALID_HANDLE_VALUE);
    COMMTIMEOUTS timeouts{250, 0, 0, 0, 0};
    SetCommTimeouts(port, &timeouts);
    closeEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    window = AllocateHWnd([this](TMessage& m) { Record(m); });
    serial_log::SetLogFileName(dir.File("thread.log"));
    logToken = serial_log::OpenLogFile(dir.File("thread.log"));
    blocksAtStart = platform::testing::LiveLocalBlocks();
  }

  ~ThreadHarness() {
    platform::testing::ClearFaults();
    if (thread != nullptr) Stop();
    PumpUntil([] { return false; }, 0);
    DeallocateHWnd(window);
    CloseHandle(closeEvent);
    CloseHandle(port);
    serial_log::CloseLogFile(logToken);
    serial_log::SetLogFileName("");
  }

  // `beforeResume` runs on the suspended thread, made with its start values.
  template <class T>
  T* Start(const std::function<void(T&)>& beforeResume = {}) {
    const ThreadStart start{port, closeEvent, window, kOpening};
    T* t = nullptr;
    if constexpr (std::is_same_v<T, TReadThread>) {
      t = new T(start, credit, gate, modemWatch);
    } else {
      t = new T(start, backlog);
    }
    thread = t;
    if (beforeResume) beforeResume(*t);
    t->Resume();
    return t;
  }

  // Closes as the component does (a read thread is told before the event is set), frees the
  // thread once it has ended, then takes its last posts.
  void Stop() {
    if (auto* reader = dynamic_cast<TReadThread*>(thread)) reader->MarkClosing();
    SetEvent(closeEvent);
    EXPECT_EQ(WaitForSingleObject(thread->Handle(), 10000), WAIT_OBJECT_0);
    delete thread;
    thread = nullptr;
    PumpUntil([] { return false; }, 0);
  }

  // True when the thread's body has returned within the bound (it ended on its own).
  bool Ended(DWORD timeoutMs = 10000) {
    return WaitForSingleObject(thread->Handle(), timeoutMs) == WAIT_OBJECT_0;
  }

  bool WaitForPosts(std::size_t count) {
    return PumpUntil([&] { return posts.size() >= count; });
  }
  bool WaitForPost(const std::string& post) {
    return PumpUntil([&] {
      for (const auto& p : posts) {
        if (p == post) return true;
      }
      return false;
    });
  }
  // Log lines with every LogSystemError entry shortened to its prefix and "GLE".
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    for (std::string line : log.Lines()) {
      auto at = line.find("GetLastError returned: ");
      if (at != std::string::npos) line = line.substr(0, at) + "GLE";
      lines.push_back(line);
    }
    return lines;
  }
  bool AllBlocksFreed() const { return platform::testing::LiveLocalBlocks() == blocksAtStart; }
  // The write thread has given back the room of every block it took, written or not.
  bool AllRoomGivenBack() const { return backlog.Blocks() == 0 && backlog.Bytes() == 0; }

  // Posts a data block to the write thread as SendData does, room reserved first.
  bool PostBlock(const std::string& bytes) {
    if (!backlog.TryReserve(bytes.size())) return false;
    auto* block = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, bytes.size() + 1));
    std::copy(bytes.begin(), bytes.end(), block);
    if (PostThreadMessageA(thread->ThreadID(), MSG_WRITE_DATA, bytes.size(),
                           reinterpret_cast<LPARAM>(block))) {
      return true;
    }
    LocalFree(block);
    backlog.Release(bytes.size());
    return false;
  }

  std::string Written() const {
    auto w = device->Written();
    return std::string(w.begin(), w.end());
  }

  // Posts as text: "data:<bytes>", "error:<line error's text>", "hangup", "started:<wParam>",
  // "other:<id>".
  std::vector<std::string> posts;
  // LocalSize of each data block posted.
  std::vector<SIZE_T> dataBlockSizes;
  // The opening number the thread's hang-up requests carry.
  static constexpr LPARAM kOpening = 7;

  std::shared_ptr<platform::sim::SimDevice> device;
  DeliveryCredit credit{TSerialLine::kMaxBlocksInFlight};
  ModemWatch modemWatch;
  PortStatusGate gate;
  WriteBacklog backlog{TSerialLine::kMaxQueuedWriteBlocks, TSerialLine::kMaxQueuedWriteBytes};
  HANDLE port = nullptr;
  HANDLE closeEvent = nullptr;
  HWND window = nullptr;
  TThread* thread = nullptr;
  serial_log::LineRecorder log;
  TempDir dir;
  std::uint64_t logToken = 0;
  std::int64_t blocksAtStart = 0;

 private:
  void Record(TMessage& m) {
    switch (m.Msg) {
      case MSG_COMM_DATA: {
        auto* block = reinterpret_cast<char*>(m.LParam);
        posts.push_back("data:" + std::string(block, m.WParam));
        // Every data block has zeros after its bytes up to its stamp, whichever size it has.
        dataBlockSizes.push_back(LocalSize(block));
        for (SIZE_T i = m.WParam; i < dataBlockSizes.back() - received_block::kStampSize; ++i) {
          if (block[i] != 0) ADD_FAILURE() << "byte " << i << " of a " << m.WParam << "-byte burst";
        }
        LocalFree(block);
        credit.Repay();  // as the component does once the block is delivered
        break;
      }
      case MSG_COMM_LINE_ERROR: {
        // The word and the text it carries say the same.
        auto* block = reinterpret_cast<char*>(m.LParam);
        posts.push_back(std::string("error:") + block);
        EXPECT_EQ(block, CommEventText(static_cast<DWORD>(m.WParam)));
        LocalFree(block);
        break;
      }
      case MSG_COMM_HANGUP:
        posts.push_back(m.LParam == kOpening ? "hangup"
                                             : "hangup of opening " + std::to_string(m.LParam));
        break;
      case MSG_THREAD_STARTED:
        posts.push_back("started:" + std::to_string(m.WParam));
        break;
      default:
        posts.push_back("other:" + std::to_string(m.Msg));
    }
  }
};

}  // namespace test
