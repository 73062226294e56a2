// Kernel objects, the handle table and the wait machinery.
//
// Design: every object a HANDLE can name derives from KernelObject and lives in a shared_ptr
// held by the handle table. Handle values come from a counter and are never reused, so a stale
// handle finds nothing instead of a stranger's object. Whoever looks an object up keeps it
// alive through its shared_ptr; CloseHandle only drops the table's reference, so a waiter, or
// an I/O engine finishing an operation, never sees its object vanish under it.
//
// Waitable objects (events, threads, message queues) each guard their own signalled state and
// waiter list with their own lock, so threads busy with different objects never meet on a
// lock. A blocking wait makes one Waiter (a mutex and a condition variable of its own) and
// registers it with every object it waits on, under each object's lock in turn; a signal sets
// the waiter's flag under the signalled object's lock. No wake-up is lost: an object signalled
// before the registration reached it is seen signalled when it does; one signalled after finds
// the waiter in its list. The waiter then takes its object under that object's lock ("still
// signalled? then take it", resetting an auto-reset event in the same step), so of two waits on
// one auto-reset event exactly one gets it and the other sleeps again; the scan goes in index
// order, so a wait-any returns the lowest index among those it finds signalled.
//
// Lock order (take a lock only after those above it):
//   1. the window registry's lock or the queue registry's lock (never one inside the other)
//   2. one Waitable's lock (never two: a wait visits its objects one at a time)
//   3. a Waiter's mutex
// The handle table's lock and the test hook's lock are leaves. Every *Locked member checks
// that its caller holds the object's lock (platform/checks.h).
#pragma once

#include <platform/checks.h>
#include <platform/winapi.h>

#include <atomic>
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

// One blocking wait, registered with each object it waits on. Lives on the waiting thread's
// stack: it leaves every object's list (under that object's lock) before it goes.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool notified = false;  // guarded by mutex
};

class Waitable : public KernelObject {
 public:
  // Guards this object's signalled state and waiters, and a subclass's state kept with them.
  CheckedMutex& Lock() const { return lock_; }
  void CheckLockHeld() const {
    COMUNICACAO_CHECK(lock_.HeldByCaller(),
                      "platform: a *Locked member runs with its object's lock held");
  }

  bool SignaledLocked() const {
    CheckLockHeld();
    return signaled_.load(std::memory_order_relaxed);
  }
  void SetSignaledLocked(bool signaled);
  // Takes the lock itself.
  void SetSignaled(bool signaled);
  // Satisfies one wait if signalled (an auto-reset event resets in the same step). A poll of
  // an unsignalled object answers without the lock: the answer was true at the moment of the
  // read, which is all a wait that finds nothing may claim.
  bool TryTake();

  void AddWaiterLocked(Waiter* waiter);
  void RemoveWaiterLocked(Waiter* waiter);
  bool HasWaitersLocked() const {
    CheckLockHeld();
    return !waiters_.empty();
  }

 protected:
  // Called (lock held) when a wait is satisfied by this object: an auto-reset event resets.
  virtual void OnWaitSatisfiedLocked() {}

 private:
  mutable CheckedMutex lock_{CheckedMutex::OnContention::SpinThenSleep};
  std::atomic<bool> signaled_{false};  // written under lock_ only
  std::vector<Waiter*> waiters_;       // a wait on one handle twice is here twice
};

// Waits until one of `objects` is signalled and returns the lowest such index, or WAIT_TIMEOUT.
// `milliseconds` may be 0 (a poll) or INFINITE. Deadlines are on the monotonic clock.
DWORD WaitAny(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD milliseconds);

// Resolves handles for a wait; on an unknown or unwaitable handle sets ERROR_INVALID_HANDLE
// and returns false.
bool ResolveWaitables(DWORD count, const HANDLE* handles,
                      std::vector<std::shared_ptr<Waitable>>* out);

}  // namespace platform::detail
