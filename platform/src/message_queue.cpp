// Message queues: the queue object, the registry by thread id, and each thread's own queue.
#include "message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <unordered_map>

namespace platform::detail {
namespace {

// Thread id -> queue. Guarded by WaitLock(). Never destroyed: threads may outlive statics.
std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>& Registry() {
  static auto* registry = new std::unordered_map<DWORD, std::shared_ptr<MessageQueue>>;
  return *registry;
}

// Owns the calling thread's queue; its destructor ends messaging for threads that never call
// EndThreadMessaging themselves (plain std::threads, the main thread at exit).
struct ThreadQueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~ThreadQueueHolder() { EndThreadMessaging(); }
};

thread_local ThreadQueueHolder t_holder;

}  // namespace

MessageQueue::~MessageQueue() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool MessageQueue::PushLocked(const MSG& message) {
  CheckWaitLockHeld();
  if (closed_ || sealed_) return false;
  messages_.push_back(Queued{message, ++posted_});
  if (messages_.size() == 1) BecameNonEmptyLocked();
  return true;
}

bool MessageQueue::PeekLocked(MSG* out, bool remove, HWND window) {
  CheckWaitLockHeld();
  auto it = messages_.begin();
  if (window != nullptr) {
    while (it != messages_.end() && it->message.hwnd != window) ++it;
  }
  if (it == messages_.end()) return false;
  *out = it->message;
  if (remove) {
    messages_.erase(it);
    if (messages_.empty()) BecameEmptyLocked();
  }
  return true;
}

bool MessageQueue::TakeUpToLocked(MSG* out, std::uint64_t mark) {
  CheckWaitLockHeld();
  if (messages_.empty() || messages_.front().mark > mark) return false;
  *out = messages_.front().message;
  messages_.pop_front();
  if (messages_.empty()) BecameEmptyLocked();
  return true;
}

void MessageQueue::DropWindowMessagesLocked(HWND window) {
  CheckWaitLockHeld();
  if (messages_.empty()) return;
  std::erase_if(messages_, [window](const Queued& q) { return q.message.hwnd == window; });
  if (messages_.empty()) BecameEmptyLocked();
}

int MessageQueue::WakeFdLocked() {
  CheckWaitLockHeld();
  if (wakeFd_ < 0 && !closed_) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ >= 0 && !messages_.empty()) {
      std::uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
    }
  }
  return wakeFd_;
}

void MessageQueue::CloseLocked() {
  CheckWaitLockHeld();
  closed_ = true;
  if (!messages_.empty()) {
    messages_.clear();
    BecameEmptyLocked();
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
  }
}

void MessageQueue::BecameNonEmptyLocked() {
  CheckWaitLockHeld();
  SetSignaledLocked(true);
  if (wakeFd_ >= 0) {
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);  // cannot overflow: at most one unit pending
  }
}

void MessageQueue::BecameEmptyLocked() {
  CheckWaitLockHeld();
  SetSignaledLocked(false);
  if (wakeFd_ >= 0) {
    std::uint64_t drained;
    (void)!::read(wakeFd_, &drained, sizeof drained);
  }
}

std::shared_ptr<MessageQueue> CurrentThreadQueue() {
  if (t_holder.queue) return t_holder.queue;
  auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
  {
    std::lock_guard guard(WaitLock());
    Registry()[queue->ThreadId()] = queue;
  }
  t_holder.queue = queue;
  return queue;
}

MessageQueue* FindQueueLocked(DWORD threadId) {
  CheckWaitLockHeld();
  auto& registry = Registry();
  auto it = registry.find(threadId);
  return it == registry.end() ? nullptr : it->second.get();
}

void EndThreadMessaging() {
  std::shared_ptr<MessageQueue> queue = std::move(t_holder.queue);
  if (!queue) return;
  std::lock_guard guard(WaitLock());
  DestroyWindowsOfThreadLocked(queue->ThreadId());
  Registry().erase(queue->ThreadId());
  queue->CloseLocked();
}

std::int64_t LiveQueueCount() {
  std::lock_guard guard(WaitLock());
  return static_cast<std::int64_t>(Registry().size());
}

DWORD MessageTime() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace platform::detail
