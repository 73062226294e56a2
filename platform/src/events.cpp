// Manual- and auto-reset events.
#include <platform/testing.h>

#include "kernel_object.h"

namespace platform::detail {
namespace {

// An event keeps its signalled state in the Waitable base and adds just what a satisfied wait does
// to it. CreateEventA puts a new event in the handle table; SetEvent and ResetEvent find it there
// and switch that state.
class EventObject : public Waitable {
 public:
  explicit EventObject(bool manualReset) : manualReset_(manualReset) {}

 private:
  void OnWaitSatisfiedLocked() override {
    CheckLockHeld();
    // TryTake gets here with the lock still held from its check of the signal, so of two waits
    // racing for one auto-reset event just one passes.
    if (!manualReset_) SetSignaledLocked(false);
  }

  bool manualReset_;
};

}  // namespace
}  // namespace platform::detail

using platform::detail::EventObject;

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  DWORD error = 0;
  if (platform::testing::ShouldFail(platform::testing::FaultKind::CreateEvent, &error)) {
    SetLastError(error);
    return nullptr;
  }
  if (name != nullptr) {  // named (shared) events are not needed and not supported
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto event = std::make_shared<EventObject>(manualReset != FALSE);
  event->SetSignaled(initialState != FALSE);
  return platform::detail::InsertHandle(std::move(event));
}

static BOOL SetEventState(HANDLE handle, bool signaled) {
  // A live handle to another kind of object fails the cast and is refused like an unknown one.
  auto event = platform::detail::LookupHandleAs<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->SetSignaled(signaled);
  return TRUE;
}

BOOL SetEvent(HANDLE handle) {
  return SetEventState(handle, true);
}
BOOL ResetEvent(HANDLE handle) {
  return SetEventState(handle, false);
}
