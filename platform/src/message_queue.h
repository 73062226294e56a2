// Per-thread message queues and the hidden windows that post into them.
//
// Design: a thread gets a MessageQueue at its first use of messaging and loses it when it ends
// (TThread bodies end it explicitly before their handle is signalled; any other thread through
// a thread_local holder). Queues are found by thread id in a registry; windows name their owner
// thread's queue. The queue is a Waitable, signalled while it holds a message, so a wait on
// handles *or* input is one WaitAny.
//
// Locking: a queue's messages, marks and wake descriptor are guarded by its own Waitable lock
// (each *Locked member checks it), the same lock as its signalled state, so a post is one
// step under one lock and wakes only a waiter registered with this queue. The queue registry
// and the window registry each have a reader-writer lock of their own; a post holds the
// registry's lock (shared) while it enqueues, and destroying a window or ending a thread holds
// it exclusively while it drops messages and closes, so "find the window, check it is alive,
// enqueue, signal" stays one step and a destroyed window never receives a late message.
#pragma once

#include <platform/winapi.h>

#include <cstdint>
#include <deque>
#include <memory>

#include "kernel_object.h"

namespace platform::detail {

class MessageQueue : public Waitable {
 public:
  explicit MessageQueue(DWORD threadId) : threadId_(threadId) {}
  ~MessageQueue() override;

  DWORD ThreadId() const { return threadId_; }

  // All of the following need Lock() held.
  bool ClosedLocked() const {
    CheckLockHeld();
    return closed_;
  }
  // Appends; false when the queue is closed (its thread has ended) or sealed.
  bool PushLocked(const MSG& message);
  // Copies the oldest message (of `window` only, when not NULL) into `out`, removing it when
  // `remove`; false when there is none. The owner thread's look.
  bool PeekLocked(MSG* out, bool remove, HWND window = nullptr);
  // The mark of the newest message posted so far (0 before the first): a message posted later
  // has a greater mark. Lets a caller handle exactly what was queued at one moment.
  std::uint64_t NewestMarkLocked() const {
    CheckLockHeld();
    return posted_;
  }
  // Removes the oldest message into `out` if it was posted at or before `mark`. The owner's.
  bool TakeUpToLocked(MSG* out, std::uint64_t mark);
  // Drops every queued message addressed to `window`.
  void DropWindowMessagesLocked(HWND window);
  // The wake descriptor (see platform/message_pump.h), made on first request; -1 on failure.
  int WakeFdLocked();
  // Drops every message and refuses further posts.
  void CloseLocked();
  // Refuses further posts but keeps what is queued, for its thread to take and release.
  void SealLocked() {
    CheckLockHeld();
    sealed_ = true;
  }
  std::size_t SizeLocked() const {
    CheckLockHeld();
    return messages_.size();
  }

 private:
  void BecameEmptyLocked();
  void BecameNonEmptyLocked();
  void OwnerFoundNothingLocked();

  struct Queued {
    MSG message;
    std::uint64_t mark;
  };

  const DWORD threadId_;
  std::deque<Queued> messages_;  // oldest first, so marks ascend
  std::uint64_t posted_ = 0;
  int wakeFd_ = -1;
  bool wakeFdReadable_ = false;  // the descriptor holds its one unit
  bool closed_ = false;
  bool sealed_ = false;
};

// The calling thread's queue, created on first use.
std::shared_ptr<MessageQueue> CurrentThreadQueue();
// Appends to the queue of a thread; false when it has none (yet, or any more), or it refuses.
bool PostToThread(DWORD threadId, const MSG& message);
// Ends the calling thread's messaging: destroys its windows, then its queue. Idempotent.
void EndThreadMessaging();
std::int64_t LiveQueueCount();

// Implemented with the window registry; takes its lock.
void DestroyWindowsOfThread(DWORD threadId);

// Milliseconds on the monotonic clock, wrapping at 32 bits, for MSG::time.
DWORD MessageTime();

// The calling thread's platform id; TThread hands its id to the new thread before it runs.
void AdoptThreadId(DWORD id);
DWORD AllocateThreadId();

}  // namespace platform::detail
