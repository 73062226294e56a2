// The handle table and waits on several objects.
#include <platform/testing.h>

#include <chrono>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

#include "kernel_object.h"

namespace platform::detail {
namespace {

struct HandleTable {
  std::shared_mutex lock;  // looked up on every wait and signal: readers do not exclude each other
  std::uintptr_t next = 0x100;  // steps of 4 keep values clear of NULL and -1
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
};

HandleTable& Table() {
  static auto* table = new HandleTable;  // never destroyed: threads may outlive main's statics
  return *table;
}

std::uintptr_t Key(HANDLE handle) {
  return reinterpret_cast<std::uintptr_t>(handle);
}

// Lets a test see a wait begin (platform::testing::WaitUntilWaitedOn) without costing a wait
// anything while no test watches: registration only reads `watchers`.
struct WaitWatch {
  std::atomic<int> watchers{0};
  std::mutex lock;  // a leaf: taken under an object's lock, never the other way
  std::condition_variable added;
  std::uint64_t generation = 0;  // guarded by lock; counts registrations seen while watched
};

WaitWatch& Watch() {
  static auto* watch = new WaitWatch;
  return *watch;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::unique_lock guard(table.lock);
  std::uintptr_t key = table.next;
  table.next += 4;
  table.objects.emplace(key, std::move(object));
  return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::shared_lock guard(table.lock);
  auto it = table.objects.find(Key(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::unique_lock guard(table.lock);
  auto it = table.objects.find(Key(handle));
  if (it == table.objects.end()) return nullptr;
  auto object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

std::int64_t LiveHandleCount() {
  HandleTable& table = Table();
  std::shared_lock guard(table.lock);
  return static_cast<std::int64_t>(table.objects.size());
}

void Waitable::SetSignaledLocked(bool signaled) {
  CheckLockHeld();
  signaled_.store(signaled, std::memory_order_release);
  if (!signaled) return;
  // Under this object's lock: a waiter leaves the list under it too, so none is gone yet.
  for (Waiter* waiter : waiters_) {
    {
      std::lock_guard guard(waiter->mutex);
      waiter->notified = true;
    }
    waiter->cv.notify_one();
  }
}

void Waitable::SetSignaled(bool signaled) {
  // Resetting what is not signalled changes nothing and wakes nobody (a read resets its
  // event before it starts, nearly always already reset).
  if (!signaled && !signaled_.load(std::memory_order_acquire)) return;
  std::lock_guard guard(lock_);
  SetSignaledLocked(signaled);
}

bool Waitable::TryTake() {
  if (!signaled_.load(std::memory_order_acquire)) return false;
  std::lock_guard guard(lock_);
  if (!signaled_.load(std::memory_order_relaxed)) return false;  // another wait took it
  OnWaitSatisfiedLocked();
  return true;
}

void Waitable::AddWaiterLocked(Waiter* waiter) {
  CheckLockHeld();
  waiters_.push_back(waiter);
  WaitWatch& watch = Watch();
  if (watch.watchers.load() > 0) {
    {
      std::lock_guard guard(watch.lock);
      ++watch.generation;
    }
    watch.added.notify_all();
  }
}

void Waitable::RemoveWaiterLocked(Waiter* waiter) {
  CheckLockHeld();
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (*it == waiter) {
      waiters_.erase(it);
      return;
    }
  }
}

DWORD WaitAny(const std::vector<std::shared_ptr<Waitable>>& objects, DWORD milliseconds) {
  using Clock = std::chrono::steady_clock;
  const bool forever = milliseconds == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(forever ? 0 : milliseconds);

  for (;;) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->TryTake()) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
    }
    if (!forever && Clock::now() >= deadline) return WAIT_TIMEOUT;

    // Register with each object in turn; one found signalled on the way needs no sleep (the
    // scan above then takes it, or whichever lower index got signalled meanwhile).
    Waiter waiter;
    std::size_t registered = 0;
    bool sawSignal = false;
    while (registered < objects.size() && !sawSignal) {
      Waitable& object = *objects[registered];
      std::lock_guard guard(object.Lock());
      object.AddWaiterLocked(&waiter);
      ++registered;
      sawSignal = object.SignaledLocked();
    }
    if (!sawSignal) {
      std::unique_lock lock(waiter.mutex);
      if (forever) {
        waiter.cv.wait(lock, [&] { return waiter.notified; });
      } else {
        waiter.cv.wait_until(lock, deadline, [&] { return waiter.notified; });
      }
    }
    for (std::size_t i = 0; i < registered; ++i) {
      std::lock_guard guard(objects[i]->Lock());
      objects[i]->RemoveWaiterLocked(&waiter);
    }
  }
}

bool ResolveWaitables(DWORD count, const HANDLE* handles,
                      std::vector<std::shared_ptr<Waitable>>* out) {
  out->clear();
  out->reserve(count);
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandleAs<Waitable>(handles[i]);
    if (!object) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    out->push_back(std::move(object));
  }
  return true;
}

}  // namespace platform::detail

using platform::detail::WaitAny;

bool platform::testing::WaitUntilWaitedOn(HANDLE handle, DWORD timeoutMs) {
  using namespace platform::detail;
  auto object = LookupHandleAs<Waitable>(handle);
  if (!object) return false;
  WaitWatch& watch = Watch();
  watch.watchers.fetch_add(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  bool waitedOn = false;
  for (;;) {
    std::uint64_t seen;
    {
      std::lock_guard guard(watch.lock);
      seen = watch.generation;
    }
    {
      // Read after `seen`: a registration this misses bumps the generation after it.
      std::lock_guard guard(object->Lock());
      waitedOn = object->HasWaitersLocked();
    }
    if (waitedOn) break;
    std::unique_lock lock(watch.lock);
    if (!watch.added.wait_until(lock, deadline, [&] { return watch.generation != seen; })) break;
  }
  watch.watchers.fetch_sub(1);
  return waitedOn;
}

namespace {

// Fault injection for every wait; true when the caller must return `*result`.
bool InjectedWaitFailure(DWORD* result) {
  DWORD error = 0;
  DWORD waitResult = WAIT_FAILED;
  if (!platform::testing::ShouldFail(platform::testing::FaultKind::Wait, &error, &waitResult)) {
    return false;
  }
  SetLastError(error);
  *result = waitResult;
  return true;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  DWORD injected;
  if (InjectedWaitFailure(&injected)) return injected;
  if (waitAll) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return WAIT_FAILED;
  }
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<platform::detail::Waitable>> objects;
  if (!platform::detail::ResolveWaitables(count, handles, &objects)) return WAIT_FAILED;
  return WaitAny(objects, milliseconds);
}

BOOL CloseHandle(HANDLE handle) {
  auto object = platform::detail::RemoveHandle(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->OnClose();
  return TRUE;
}
