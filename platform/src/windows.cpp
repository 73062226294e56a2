// Hidden utility windows: a registry of windows, each owned by the thread that made it, whose
// messages go to that thread's queue and, when dispatched there, to a method of an object.
#include <platform/testing.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <cstdint>
#include <unordered_map>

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

// Guarded by WaitLock(). Never destroyed: threads may outlive statics.
struct WindowRegistry {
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

WindowRecord* FindWindowLocked(HWND window) {
  CheckWaitLockHeld();
  auto& windows = Windows().windows;
  auto it = windows.find(Key(window));
  return it == windows.end() ? nullptr : &it->second;
}

void DestroyWindowLocked(HWND window) {
  CheckWaitLockHeld();
  auto& windows = Windows().windows;
  auto it = windows.find(Key(window));
  if (it == windows.end()) return;
  it->second.queue->DropWindowMessagesLocked(window);
  windows.erase(it);
}

}  // namespace

void DestroyWindowsOfThreadLocked(DWORD threadId) {
  CheckWaitLockHeld();
  auto& windows = Windows().windows;
  for (auto it = windows.begin(); it != windows.end();) {
    if (it->second.ownerThread == threadId) {
      it->second.queue->DropWindowMessagesLocked(reinterpret_cast<HWND>(it->first));
      it = windows.erase(it);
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
  std::lock_guard guard(WaitLock());
  auto& registry = Windows();
  std::uintptr_t key = registry.next++;
  registry.windows.emplace(key,
                           WindowRecord{queue->ThreadId(), std::move(queue), std::move(shared)});
  return reinterpret_cast<HWND>(key);
}

void DeallocateHWnd(HWND window) {
  std::lock_guard guard(WaitLock());
  DestroyWindowLocked(window);
}

BOOL IsWindow(HWND window) {
  std::lock_guard guard(WaitLock());
  return FindWindowLocked(window) != nullptr ? TRUE : FALSE;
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
  std::lock_guard guard(WaitLock());
  WindowRecord* record = FindWindowLocked(window);
  // A live window's queue is open: windows are destroyed before their thread's queue closes.
  if (record == nullptr || !record->queue->PushLocked(
                               MSG{window, message, wParam, lParam, MessageTime(), POINT{0, 0}})) {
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
    std::lock_guard guard(WaitLock());
    WindowRecord* record = FindWindowLocked(message->hwnd);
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
  std::lock_guard guard(WaitLock());
  return static_cast<std::int64_t>(Windows().windows.size());
}
