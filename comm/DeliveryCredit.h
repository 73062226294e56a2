// How many data blocks the read thread may have posted to the window and not yet seen freed.
//
// A flood the user-interface thread cannot keep up with would otherwise pile up in its message
// queue without limit. With this bound the read thread stops reading while kMaxBlocks wait,
// the bytes wait in the device's (kernel's) buffer instead, and its flow control holds the far
// end; nothing is dropped by the component. A real serial line is far slower than the window,
// so only a pseudo-terminal flood ever reaches the bound.
//
// Thread rules: Spend and WaitForRoom on the read thread; Repay and Cancel on the
// user-interface thread (the one that made it). Everything is guarded by lock_. Both roles are
// checked (platform/checks.h).
#pragma once

#include <platform/checks.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

class DeliveryCredit {
 public:
  static constexpr std::int64_t kMaxBlocks = 16384;  // 32 MB of full 2048-byte reads

  // A block has been posted.
  void Spend() {
    CheckReadThread();
    std::lock_guard<std::mutex> lock(lock_);
    ++waiting_;
  }
  // A posted block has been handled and freed. (Blocks of an earlier opening, or posted by
  // anyone else, only give extra room.)
  void Repay() {
    CheckOwnerThread();
    std::lock_guard<std::mutex> lock(lock_);
    if (--waiting_ == kMaxBlocks - 1) changed_.notify_all();
  }
  // Blocks while kMaxBlocks wait; false once Cancel has been called (the port is closing).
  bool WaitForRoom() {
    CheckReadThread();
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return waiting_ < kMaxBlocks || cancelled_; });
    return !cancelled_;
  }
  void Cancel() {
    CheckOwnerThread();
    std::lock_guard<std::mutex> lock(lock_);
    cancelled_ = true;
    changed_.notify_all();
  }

 private:
  void CheckReadThread() {
    COMUNICACAO_CHECK(!owner_.IsCurrent() && reader_.IsCurrent(),
                      "DeliveryCredit: Spend and WaitForRoom run on its one read thread");
  }
  void CheckOwnerThread() const {
    COMUNICACAO_CHECK(owner_.IsCurrent(),
                      "DeliveryCredit: Repay and Cancel run on the thread that made it");
  }

  platform::checks::OwnerThread owner_;
  platform::checks::FirstCaller reader_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::int64_t waiting_ = 0;  // guarded by lock_
  bool cancelled_ = false;    // guarded by lock_
};
