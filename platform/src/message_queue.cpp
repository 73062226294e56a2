// Message queues: the queue object, the registry by thread id, and each thread's own queue.
#include "message_queue.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <shared_mutex>
#include <unordered_map>

namespace platform::detail {
namespace {

// Thread id -> queue. Never destroyed: threads may outlive statics.
struct QueueRegistry {
  std::shared_mutex lock;  // shared for posts, exclusive to add or remove a queue
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> queues;
};

QueueRegistry& Registry() {
  static auto* registry = new QueueRegistry;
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
  CheckLockHeld();
  if (closed_ || sealed_) return false;
  messages_.push_back(Queued{message, ++posted_});
  if (messages_.size() == 1) BecameNonEmptyLocked();
  return true;
}

bool MessageQueue::PeekLocked(MSG* out, bool remove, HWND window) {
  CheckLockHeld();
  auto it = messages_.begin();
  if (window != nullptr) {
    while (it != messages_.end() && it->message.hwnd != window) ++it;
  }
  if (it == messages_.end()) {
    OwnerFoundNothingLocked();
    return false;
  }
  *out = it->message;
  if (remove) {
    messages_.erase(it);
    if (messages_.empty()) BecameEmptyLocked();
  }
  return true;
}

bool MessageQueue::TakeUpToLocked(MSG* out, std::uint64_t mark) {
  CheckLockHeld();
  if (messages_.empty()) OwnerFoundNothingLocked();
  if (messages_.empty() || messages_.front().mark > mark) return false;
  *out = messages_.front().message;
  messages_.pop_front();
  if (messages_.empty()) BecameEmptyLocked();
  return true;
}

void MessageQueue::DropWindowMessagesLocked(HWND window) {
  CheckLockHeld();
  if (messages_.empty()) return;
  std::erase_if(messages_, [window](const Queued& q) { return q.message.hwnd == window; });
  if (messages_.empty()) BecameEmptyLocked();
}

int MessageQueue::WakeFdLocked() {
  CheckLockHeld();
  if (wakeFd_ < 0 && !closed_) {
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ >= 0 && !messages_.empty()) {
      std::uint64_t one = 1;
      (void)!::write(wakeFd_, &one, sizeof one);
      wakeFdReadable_ = true;
    }
  }
  return wakeFd_;
}

void MessageQueue::CloseLocked() {
  CheckLockHeld();
  closed_ = true;
  if (!messages_.empty()) {
    messages_.clear();
    BecameEmptyLocked();
  }
  if (wakeFd_ >= 0) {
    ::close(wakeFd_);
    wakeFd_ = -1;
    wakeFdReadable_ = false;
  }
}

// The wake descriptor follows one rule: readable whenever a message is queued. It is written
// only when the queue goes from empty to non-empty while the descriptor is not readable yet,
// and read only when the owner looks and finds the queue empty, which is what an owner does
// just before it sleeps. Taking the last message leaves it readable: the owner is awake and
// will look again, and whatever is posted meanwhile rides on the same unit. Both steps run
// under the queue's lock, so a post either comes before the empty look (which then finds the
// message) or after it (and writes): a message can never wait behind an unreadable
// descriptor. The cost of the rule is one spurious wake-up when a message leaves the queue
// other than by the owner's look (a window destroyed by another thread).
void MessageQueue::BecameNonEmptyLocked() {
  CheckLockHeld();
  SetSignaledLocked(true);  // wakes only a wait registered with this queue: a sleeping owner
  if (wakeFd_ >= 0 && !wakeFdReadable_) {
    std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);  // cannot overflow: at most one unit pending
    wakeFdReadable_ = true;
  }
}

void MessageQueue::BecameEmptyLocked() {
  CheckLockHeld();
  SetSignaledLocked(false);
}

void MessageQueue::OwnerFoundNothingLocked() {
  CheckLockHeld();
  if (!messages_.empty() || !wakeFdReadable_) return;
  std::uint64_t drained;
  (void)!::read(wakeFd_, &drained, sizeof drained);
  wakeFdReadable_ = false;
}

std::shared_ptr<MessageQueue> CurrentThreadQueue() {
  if (t_holder.queue) return t_holder.queue;
  auto queue = std::make_shared<MessageQueue>(GetCurrentThreadId());
  {
    QueueRegistry& registry = Registry();
    std::unique_lock guard(registry.lock);
    registry.queues[queue->ThreadId()] = queue;
  }
  t_holder.queue = queue;
  return queue;
}

bool PostToThread(DWORD threadId, const MSG& message) {
  QueueRegistry& registry = Registry();
  std::shared_lock guard(registry.lock);
  auto it = registry.queues.find(threadId);
  if (it == registry.queues.end()) return false;
  MessageQueue& queue = *it->second;
  std::lock_guard queueGuard(queue.Lock());
  return queue.PushLocked(message);
}

void EndThreadMessaging() {
  std::shared_ptr<MessageQueue> queue = std::move(t_holder.queue);
  if (!queue) return;
  DestroyWindowsOfThread(queue->ThreadId());
  QueueRegistry& registry = Registry();
  std::unique_lock guard(registry.lock);
  registry.queues.erase(queue->ThreadId());
  std::lock_guard queueGuard(queue->Lock());
  queue->CloseLocked();
}

std::int64_t LiveQueueCount() {
  QueueRegistry& registry = Registry();
  std::shared_lock guard(registry.lock);
  return static_cast<std::int64_t>(registry.queues.size());
}

DWORD MessageTime() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace platform::detail
