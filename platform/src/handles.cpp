// The handle table, the shared wait lock, and waits on several objects.
#include <platform/testing.h>

#include <chrono>
#include <cstdint>
#include <unordered_map>

#include "kernel_object.h"

namespace platform::detail {
namespace {

struct HandleTable {
  std::mutex lock;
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

}  // namespace

HANDLE InsertHandle(std::shared_ptr<KernelObject> object) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  std::uintptr_t key = table.next;
  table.next += 4;
  table.objects.emplace(key, std::move(object));
  return reinterpret_cast<HANDLE>(key);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.objects.find(Key(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> RemoveHandle(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  auto it = table.objects.find(Key(handle));
  if (it == table.objects.end()) return nullptr;
  auto object = std::move(it->second);
  table.objects.erase(it);
  return object;
}

std::int64_t LiveHandleCount() {
  HandleTable& table = Table();
  std::lock_guard guard(table.lock);
  return static_cast<std::int64_t>(table.objects.size());
}

CheckedMutex& WaitLock() {
  static auto* lock = new CheckedMutex;
  return *lock;
}

void Waitable::SetSignaledLocked(bool signaled) {
  CheckWaitLockHeld();
  signaled_ = signaled;
  if (!signaled) return;
  for (Waiter* waiter : waiters_) {
    waiter->notified = true;
    waiter->cv.notify_one();
  }
}

void Waitable::SetSignaled(bool signaled) {
  std::lock_guard guard(WaitLock());
  SetSignaledLocked(signaled);
}

std::condition_variable_any& WaiterAdded() {
  static auto* added = new std::condition_variable_any;
  return *added;
}

void Waitable::AddWaiterLocked(Waiter* waiter) {
  CheckWaitLockHeld();
  waiters_.push_back(waiter);
  WaiterAdded().notify_all();
}

void Waitable::RemoveWaiterLocked(Waiter* waiter) {
  CheckWaitLockHeld();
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

  std::unique_lock lock(WaitLock());
  for (;;) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (objects[i]->SignaledLocked()) {
        objects[i]->OnWaitSatisfiedLocked();
        return WAIT_OBJECT_0 + static_cast<DWORD>(i);
      }
    }
    if (!forever && Clock::now() >= deadline) return WAIT_TIMEOUT;

    Waiter waiter;
    for (auto& object : objects) object->AddWaiterLocked(&waiter);
    if (forever) {
      waiter.cv.wait(lock, [&] { return waiter.notified; });
    } else {
      waiter.cv.wait_until(lock, deadline, [&] { return waiter.notified; });
    }
    for (auto& object : objects) object->RemoveWaiterLocked(&waiter);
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
  auto object = platform::detail::LookupHandleAs<platform::detail::Waitable>(handle);
  if (!object) return false;
  std::unique_lock lock(platform::detail::WaitLock());
  return platform::detail::WaiterAdded().wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                                  [&] { return object->HasWaitersLocked(); });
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
