// TThread and thread priorities.
//
// Design: the constructor starts the OS thread at once. The new thread adopts the TThread's
// platform id, publishes its kernel tid and waits at a start gate. Resume opens the gate; a
// destructor that finds it still closed cancels the body instead, so a never-resumed body never
// runs. When the body returns, the thread ends its messaging (windows, then queue) and only then
// signals its handle: whoever wakes on the handle can rely on posts to the thread failing.
#include <platform/testing.h>
#include <platform/vcl.h>
#include <platform/winapi.h>
#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "checked_mutex.h"
#include "errno_map.h"
#include "message_queue.h"
#include "system_text.h"

namespace platform::detail {
namespace {

// The nice value that stands for each priority level.
int NiceFor(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
      return 19;
    case THREAD_PRIORITY_LOWEST:
      return 10;
    case THREAD_PRIORITY_BELOW_NORMAL:
      return 5;
    case THREAD_PRIORITY_ABOVE_NORMAL:
      return -5;
    case THREAD_PRIORITY_HIGHEST:
      return -10;
    case THREAD_PRIORITY_TIME_CRITICAL:
      return -20;
    default:
      return 0;
  }
}

bool ValidPriority(int priority) {
  switch (priority) {
    case THREAD_PRIORITY_IDLE:
    case THREAD_PRIORITY_LOWEST:
    case THREAD_PRIORITY_BELOW_NORMAL:
    case THREAD_PRIORITY_NORMAL:
    case THREAD_PRIORITY_ABOVE_NORMAL:
    case THREAD_PRIORITY_HIGHEST:
    case THREAD_PRIORITY_TIME_CRITICAL:
      return true;
    default:
      return false;
  }
}

thread_local TThread* t_currentThread = nullptr;

}  // namespace

// The kernel object behind a TThread's handle: signalled once the thread has ended.
class ThreadObject : public Waitable {
 public:
  void Started(pid_t tid) {
    std::lock_guard guard(lock_);
    tid_ = tid;
    alive_ = true;
    ApplyLocked();
  }
  void Ended() {
    {
      std::lock_guard guard(lock_);
      alive_ = false;  // from now on the tid may belong to someone else: never touch it again
    }
    SetSignaled(true);
  }
  void SetPriority(int priority) {
    std::lock_guard guard(lock_);
    priority_ = priority;
    ApplyLocked();
  }
  int Priority() const {
    std::lock_guard guard(lock_);
    return priority_;
  }

 private:
  // Best effort: without the privilege to raise it, the kernel keeps the old nice value.
  void ApplyLocked() {
    if (alive_) (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid_), NiceFor(priority_));
  }

  mutable CheckedMutex lock_;  // guards the three fields below
  pid_t tid_ = 0;
  bool alive_ = false;
  int priority_ = THREAD_PRIORITY_NORMAL;
};

}  // namespace platform::detail

using platform::detail::ThreadObject;

struct TThread::State {
  std::mutex lock;  // guards the three flags
  std::condition_variable changed;
  bool ready = false;  // the OS thread waits at the gate
  bool resumed = false;
  bool cancelled = false;
  std::thread thread;  // touched by the owner thread only
  std::shared_ptr<ThreadObject> object;
};

namespace {

std::string CreationErrorText(DWORD code) {
  return "Thread creation error: " + platform::detail::SystemErrorText(code);
}

}  // namespace

TThread::TThread(bool CreateSuspended) {
  DWORD error = 0;
  if (platform::testing::ShouldFail(platform::testing::FaultKind::CreateThread, &error)) {
    SetLastError(error);
    throw EThread(CreationErrorText(error));
  }
  auto state = std::make_shared<State>();
  state->object = std::make_shared<ThreadObject>();
  FThreadID = platform::detail::AllocateThreadId();
  FHandle = platform::detail::InsertHandle(state->object);
  try {
    state->thread = std::thread(&TThread::ThreadMain, this, state, FThreadID);
  } catch (const std::system_error& failure) {
    CloseHandle(FHandle);
    DWORD code = platform::detail::SetLastErrorFromErrno(failure.code().value());
    throw EThread(CreationErrorText(code));
  }
  {
    // Once the thread waits at the gate its tid is known, so priorities apply at once.
    std::unique_lock lock(state->lock);
    state->changed.wait(lock, [&] { return state->ready; });
  }
  FState = std::move(state);
  FCreateSuspended = CreateSuspended;
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended) Resume();
}

TThread::~TThread() {
  if (!FState) return;
  const bool ownBody = FState->thread.get_id() == std::this_thread::get_id();
  COMUNICACAO_CHECK(ownBody || FOwner.IsCurrent(),
                    "TThread: destroyed on the owner thread (or by its own body)");
  FTerminated.store(true);
  {
    std::lock_guard guard(FState->lock);
    if (!FState->resumed) FState->cancelled = true;
  }
  FState->changed.notify_all();
  if (FState->thread.joinable()) {
    // A body that destroys its own object cannot wait for itself.
    if (FState->thread.get_id() == std::this_thread::get_id()) {
      FState->thread.detach();
    } else {
      FState->thread.join();
    }
  }
  CloseHandle(FHandle);
}

void TThread::ThreadMain(TThread* self, std::shared_ptr<State> state, DWORD id) {
  platform::detail::AdoptThreadId(id);
  state->object->Started(gettid());
  bool run;
  {
    std::unique_lock lock(state->lock);
    state->ready = true;
    state->changed.notify_all();
    state->changed.wait(lock, [&] { return state->resumed || state->cancelled; });
    run = !state->cancelled;
  }
  if (run) {
    platform::detail::t_currentThread = self;
    try {
      self->Run();
    } catch (const std::exception& failure) {
      OutputDebugStringA(
          ("Thread " + std::to_string(id) + " ended by an exception: " + failure.what()).c_str());
    } catch (...) {
      OutputDebugStringA(("Thread " + std::to_string(id) + " ended by an exception").c_str());
    }
    platform::detail::t_currentThread = nullptr;
  }
  platform::detail::EndThreadMessaging();
  state->object->Ended();
}

void TThread::Resume() {
  COMUNICACAO_CHECK(FOwner.IsCurrent(), "TThread: Resume runs on the owner thread");
  {
    std::lock_guard guard(FState->lock);
    if (FState->cancelled || FState->resumed) return;
    FState->resumed = true;
  }
  FState->changed.notify_all();
}

void TThread::SetPriority(int priority) {
  COMUNICACAO_CHECK(FOwner.IsCurrent(), "TThread: SetPriority runs on the owner thread");
  SetThreadPriority(FHandle, priority);
}

int TThread::Priority() const {
  return GetThreadPriority(FHandle);
}

void TThread::WaitFor() {
  if (Current() == this) return;
  platform::detail::WaitAny({FState->object}, INFINITE);
}

TThread* TThread::Current() {
  return platform::detail::t_currentThread;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  auto object = platform::detail::LookupHandleAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!platform::detail::ValidPriority(priority)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  object->SetPriority(priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto object = platform::detail::LookupHandleAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return object->Priority();
}
