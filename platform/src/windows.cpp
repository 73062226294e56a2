// Hidden utility windows: a registry of windows, each owned by the thread that made it, whose
// messages go to that thread's queue and, when dispatched there, to a method of an object.
#include <platform/testing.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <cstdint>
#include <shared_mutex>
#include <unordered_map>
#include <vector>

#include "message_queue.h"

namespace platform::detail {
namespace {

struct WindowRecord {
  DWORD ownerThread;
  std::shared_ptr<MessageQueue> queue;
  // Shared so a dispatch in progress keeps the method alive if the window is destroyed
  // from inside it.
  std::shared_ptr<TWndMethod> method;
};

// Never destroyed: threads may outlive statics.
struct WindowRegistry {
  // Shared while a window is looked up (a post holds it until its message is queued),
  // exclusive while one is added or destroyed.
  std::shared_mutex lock;
  std::uintptr_t next = 0x10000;  // never reused, so a stale handle finds nothing
  std::unordered_map<std::uintptr_t, WindowRecord> windows;
};

WindowRegistry& Windows() {
  static auto* registry = new WindowRegistry;
  return *registry;
}

std::uintptr_t Key(HWND window) {
  return reinterpret_cast<std::uintptr_t>(window);
}

// The registry's lock held (either way).
WindowRecord* FindWindow(WindowRegistry& registry, HWND window) {
  auto it = registry.windows.find(Key(window));
  return it == registry.windows.end() ? nullptr : &it->second;
}

// The registry's lock held exclusively: no post to this window is in progress.
void DropQueuedMessages(const WindowRecord& record, HWND window) {
  std::lock_guard guard(record.queue->Lock());
  record.queue->DropWindowMessagesLocked(window);
}

}  // namespace

void DestroyWindowsOfThread(DWORD threadId) {
  std::vector<WindowRecord> gone;  // methods end after the lock, in case theirs take it
  WindowRegistry& registry = Windows();
  std::unique_lock guard(registry.lock);
  for (auto it = registry.windows.begin(); it != registry.windows.end();) {
    if (it->second.ownerThread == threadId) {
      DropQueuedMessages(it->second, reinterpret_cast<HWND>(it->first));
      gone.push_back(std::move(it->second));
      it = registry.windows.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace platform::detail

using namespace platform::detail;

HWND AllocateHWnd(TWndMethod method) {
  if (!method) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto queue = CurrentThreadQueue();
  auto shared = std::make_shared<TWndMethod>(std::move(method));
  WindowRegistry& registry = Windows();
  std::unique_lock guard(registry.lock);
  std::uintptr_t key = registry.next++;
  registry.windows.emplace(key,
                           WindowRecord{queue->ThreadId(), std::move(queue), std::move(shared)});
  return reinterpret_cast<HWND>(key);
}

void DeallocateHWnd(HWND window) {
  WindowRegistry& registry = Windows();
  std::unique_lock guard(registry.lock);
  auto it = registry.windows.find(Key(window));
  if (it == registry.windows.end()) return;
  DropQueuedMessages(it->second, window);
  WindowRecord gone = std::move(it->second);  // its method ends after the lock
  registry.windows.erase(it);
  guard.unlock();
}

BOOL IsWindow(HWND window) {
  WindowRegistry& registry = Windows();
  std::shared_lock guard(registry.lock);
  return FindWindow(registry, window) != nullptr ? TRUE : FALSE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD error = 0;
  if (platform::testing::ShouldFail(platform::testing::FaultKind::PostMessage, &error)) {
    SetLastError(error);
    return FALSE;
  }
  if (window == nullptr) {
    // As on the original platform: a thread message to the calling thread.
    return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
  }
  const MSG queued{window, message, wParam, lParam, MessageTime(), POINT{0, 0}};
  WindowRegistry& registry = Windows();
  std::shared_lock guard(registry.lock);
  WindowRecord* record = FindWindow(registry, window);
  // A live window's queue is open: windows are destroyed before their thread's queue closes.
  bool posted = false;
  if (record != nullptr) {
    std::lock_guard queueGuard(record->queue->Lock());
    posted = record->queue->PushLocked(queued);
  }
  if (!posted) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* message) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (message->hwnd == nullptr) return 0;  // thread messages have no procedure
  std::shared_ptr<TWndMethod> method;
  {
    WindowRegistry& registry = Windows();
    std::shared_lock guard(registry.lock);
    WindowRecord* record = FindWindow(registry, message->hwnd);
    // Only the owner thread runs a window's procedure; everything the window touches
    // belongs to that thread.
    if (record == nullptr || record->ownerThread != GetCurrentThreadId()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    method = record->method;
  }
  TMessage m{message->message, message->wParam, message->lParam, 0};
  (*method)(m);  // an exception leaves DispatchMessageA for the caller's loop to handle
  return m.Result;
}

std::int64_t platform::testing::LiveWindows() {
  WindowRegistry& registry = Windows();
  std::shared_lock guard(registry.lock);
  return static_cast<std::int64_t>(registry.windows.size());
}
