// Kernel objects, the handle table and the wait machinery.
//
// Design: every object a HANDLE can name derives from KernelObject and lives in a shared_ptr
// held by the handle table. Handle values come from a counter and are never reused, so a stale
// handle finds nothing instead of a stranger's object. Whoever looks an object up keeps it
// alive through its shared_ptr; CloseHandle only drops the table's reference, so a waiter, or
// an I/O engine finishing an operation, never sees its object vanish under it.
//
// Waitable objects (events, threads, message queues) share one process-wide lock, WaitLock(),
// which guards every signalled state and waiter list. A wait registers one Waiter (a condition
// variable) with each object it waits on; signalling wakes the registered waiters. One lock
// keeps wait-any with "lowest index wins" trivially consistent; the waits of this program are
// few and short, so contention is not a concern. Every *Locked member checks that its caller
// holds WaitLock() (platform/checks.h).
#pragma once

#include <platform/checks.h>
#include <platform/winapi.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "checked_mutex.h"

namespace platform::detail {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
  // Called once by CloseHandle, outside any platform lock, before the table lets go.
  virtual void OnClose() {}
  // For GetFileType; only files and devices answer something else.
  virtual DWORD FileType() const { return FILE_TYPE_UNKNOWN; }
};

// Inserts an object and returns its new handle (never NULL, never INVALID_HANDLE_VALUE).
HANDLE InsertHandle(std::shared_ptr<KernelObject> object);
// The object a handle names, or nullptr (last error untouched).
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle from the table and returns its object (nullptr for an unknown handle).
std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle);
std::int64_t LiveHandleCount();

CheckedMutex& WaitLock();
inline void CheckWaitLockHeld() {
  COMUNICACAO_CHECK(WaitLock().HeldByCaller(),
                    "platform: a *Locked member runs with WaitLock() held");
}
// Notified (under WaitLock()) whenever a wait starts blocking on an object, so tests can act
// exactly while a wait is in progress (platform::testing::WaitUntilWaitedOn).
std::condition_variable_any& WaiterAdded();

struct Waiter {
  std::condition_variable_any cv;
  bool notified = false;
};

class Waitable : public KernelObject {
 public:
  // Signalled state; both need WaitLock() held.
  bool SignaledLocked() const {
    CheckWaitLockHeld();
    return signaled_;
  }
  void SetSignaledLocked(bool signaled);
  // Takes the lock itself.
  void SetSignaled(bool signaled);
  // Called (lock held) when a wait is satisfied by this object: an auto-reset event resets.
  virtual void OnWaitSatisfiedLocked() {}

  void AddWaiterLocked(Waiter* waiter);
  void RemoveWaiterLocked(Waiter* waiter);
  bool HasWaitersLocked() const {
    CheckWaitLockHeld();
    return !waiters_.empty();
  }

 private:
  bool signaled_ = false;
  std::vector<Waiter*> waiters_;
};

// Waits until one of `objects` is signalled and returns the lowest such index, or WAIT_TIMEOUT.
// `milliseconds` may be 0 (a poll) or INFINITE. Deadlines are on the monotonic clock.
DWORD WaitAny(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD milliseconds);

// Resolves handles for a wait; on an unknown or unwaitable handle sets ERROR_INVALID_HANDLE
// and returns false.
bool ResolveWaitables(DWORD count, const HANDLE* handles,
                      std::vector<std::shared_ptr<Waitable>>* out);

}  // namespace platform::detail
