// How many data blocks the read thread may have posted to the window and not yet seen freed.
//
// A flood the user-interface thread cannot keep up with would otherwise pile up in its message
// queue without limit. With this bound (an opening's is TSerialLine::kMaxBlocksInFlight) the
// read thread stops reading while that many wait, the bytes wait in the device's (kernel's)
// buffer instead, and its flow control holds the far end; nothing is dropped by the component. A
// real serial line is far slower than the window, so only a pseudo-terminal flood ever reaches the
// bound.
//
// Thread rules: Spend and WaitForRoom on the read thread; Repay and Cancel on the
// user-interface thread (the one that made it). The count and the cancel are atomics, so a
// block's Spend and Repay take no lock: the two threads meet on lock_ only at the bound and at
// the cancel, where the condition needs it. Both roles are checked (platform/checks.h).
#pragma once

#include <platform/checks.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class DeliveryCredit {
 public:
  explicit DeliveryCredit(std::int64_t maxBlocks) : maxBlocks_(maxBlocks) {}

  // A block has been posted.
  void Spend() {
    CheckReadThread();
    waiting_.fetch_add(1, std::memory_order_relaxed);
  }
  // A posted block has been handled and freed. (Blocks of an earlier opening, or posted by
  // anyone else, only give extra room.)
  void Repay() {
    CheckOwnerThread();
    if (waiting_.fetch_sub(1, std::memory_order_acq_rel) == maxBlocks_) {
      // The reader may be waiting at the bound: it tests the count under lock_, so taking
      // the lock before the notification means it either sees the room or is woken.
      std::lock_guard<std::mutex> lock(lock_);
      changed_.notify_all();
    }
  }
  // Blocks while maxBlocks wait; false once Cancel has been called (the port is closing).
  bool WaitForRoom() {
    CheckReadThread();
    if (HasRoomOrCancelled()) return !cancelled_.load(std::memory_order_acquire);
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return HasRoomOrCancelled(); });
    return !cancelled_.load(std::memory_order_acquire);
  }
  void Cancel() {
    CheckOwnerThread();
    std::lock_guard<std::mutex> lock(lock_);
    cancelled_.store(true, std::memory_order_release);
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

  bool HasRoomOrCancelled() const {
    return waiting_.load(std::memory_order_acquire) < maxBlocks_ ||
           cancelled_.load(std::memory_order_acquire);
  }

  const std::int64_t maxBlocks_;
  platform::checks::OwnerThread owner_;
  platform::checks::FirstCaller reader_;
  std::mutex lock_;  // for changed_: the reader's wait at the bound
  std::condition_variable changed_;
  std::atomic<std::int64_t> waiting_{0};
  std::atomic<bool> cancelled_{false};
};
