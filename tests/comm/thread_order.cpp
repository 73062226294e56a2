/*
 * Orders two threads by way of a PostMessage fault whose thread filter always returns false, so no
 * post fails. At each of its posts the read thread records itself in the shared State; at its
 * first post the write thread waits for that record, and then for the recorded thread to end.
 */
#include "thread_order.h"

#include <comm/SerialLine.h>
#include <platform/testing.h>
#include <platform/vcl.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace test {

struct WriterHeldUntilReaderEnds::State {
  std::mutex mutex;
  std::condition_variable posted;
  TThread* reader = nullptr;  // guarded by mutex
  bool writerHeld = false;    // the write thread's own
};

WriterHeldUntilReaderEnds::WriterHeldUntilReaderEnds() : state_(std::make_shared<State>()) {
  platform::testing::Fault order{platform::testing::FaultKind::PostMessage};
  order.times = 0;  // fails no post
  order.onThread = [state = state_] {
    if (TSerialLine::OnReadThread()) {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->reader = TThread::Current();
      state->posted.notify_all();
    } else if (TSerialLine::OnWriteThread() && !state->writerHeld) {
      state->writerHeld = true;
      std::unique_lock<std::mutex> lock(state->mutex);
      state->posted.wait_for(lock, std::chrono::seconds(10),
                             [&] { return state->reader != nullptr; });
      TThread* reader = state->reader;
      // Released before the wait on the thread: the read thread takes this mutex at each further
      // post and could not reach its end while it is held here.
      lock.unlock();
      if (reader != nullptr) WaitForSingleObject(reader->Handle(), 10000);
    }
    return false;
  };
  platform::testing::InjectFault(order);
}

WriterHeldUntilReaderEnds::~WriterHeldUntilReaderEnds() {
  Disarm();
}

void WriterHeldUntilReaderEnds::Disarm() {
  if (!armed_) return;
  armed_ = false;
  platform::testing::ClearFaults();
}

}  // namespace test
