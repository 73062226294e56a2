// Thread messages: posting to a thread, peeking and getting from the calling thread's queue,
// and the wait on handles or queue input.
#include <platform/message_pump.h>
#include <platform/testing.h>
#include <platform/thread_queue.h>
#include <platform/winapi.h>

#include "message_queue.h"

using namespace platform::detail;

namespace {

// Only the whole range is supported; the window is NULL ("any window of this thread, and
// thread messages") except for PeekMessageA, which also takes one window of this thread.
bool SupportedFilter(const MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  if (message == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (window != nullptr || filterMin != 0 || filterMax != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

}  // namespace

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD error = 0;
  if (platform::testing::ShouldFail(platform::testing::FaultKind::PostThreadMessage, &error)) {
    SetLastError(error);
    return FALSE;
  }
  if (!PostToThread(threadId, MSG{nullptr, message, wParam, lParam, MessageTime(), POINT{0, 0}})) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  auto queue = CurrentThreadQueue();
  if (!SupportedFilter(message, nullptr, filterMin, filterMax)) return FALSE;
  std::lock_guard guard(queue->Lock());
  // Messages of a window are only ever in its owner's queue, so the filter needs no owner check.
  return queue->PeekLocked(message, (removeFlags & PM_REMOVE) != 0, window) ? TRUE : FALSE;
}

void platform::SealThreadMessageQueue() {
  auto queue = CurrentThreadQueue();
  std::lock_guard guard(queue->Lock());
  queue->SealLocked();
}

BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
  auto queue = CurrentThreadQueue();
  if (!SupportedFilter(message, window, filterMin, filterMax)) return -1;
  const std::vector<std::shared_ptr<Waitable>> input{queue};
  for (;;) {
    WaitAny(input, INFINITE);
    std::lock_guard guard(queue->Lock());
    // Another thread may have destroyed a window and dropped its messages since the wait.
    if (queue->PeekLocked(message, true)) return message->message == WM_QUIT ? FALSE : TRUE;
  }
}

// Nothing here produces key messages, so nothing is ever translated.
BOOL TranslateMessage(const MSG*) {
  return FALSE;
}

void PostQuitMessage(int exitCode) {
  auto queue = CurrentThreadQueue();
  std::lock_guard guard(queue->Lock());
  queue->PushLocked(
      MSG{nullptr, WM_QUIT, static_cast<WPARAM>(exitCode), 0, MessageTime(), POINT{0, 0}});
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask) {
  auto queue = CurrentThreadQueue();
  DWORD error = 0;
  DWORD injected = WAIT_FAILED;
  if (platform::testing::ShouldFail(platform::testing::FaultKind::Wait, &error, &injected)) {
    SetLastError(error);
    return injected;
  }
  if (waitAll || (wakeMask & QS_ALLINPUT) != QS_ALLINPUT) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  // One slot is the queue's, as on the original platform.
  if (count >= MAXIMUM_WAIT_OBJECTS || (count > 0 && handles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<Waitable>> objects;
  if (count > 0 && !ResolveWaitables(count, handles, &objects)) return WAIT_FAILED;
  objects.push_back(std::move(queue));  // last, so every handle wins over input
  return WaitAny(objects, milliseconds);
}

int platform::MessageQueueWakeFd() {
  auto queue = CurrentThreadQueue();
  std::lock_guard guard(queue->Lock());
  return queue->WakeFdLocked();
}

std::int64_t platform::testing::LiveHandles() {
  return LiveHandleCount();
}
std::int64_t platform::testing::LiveMessageQueues() {
  return LiveQueueCount();
}
