// The application object: the default exception handling, processing of pending messages, and
// a plain message loop for programs and tests that run without a GUI toolkit.
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <cstdint>
#include <cstdio>
#include <mutex>

#include "message_queue.h"

namespace {

TApplication g_application;

std::string TextOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return e.Message;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

}  // namespace

TApplication* Application = &g_application;

void TApplication::Initialize() {
  // The user-interface thread's queue exists from the start, so threads can post to it before
  // its first message loop runs.
  platform::detail::CurrentThreadQueue();
}

void TApplication::ProcessMessages() {
  // Only the messages queued by now: a thread posting faster than they are handled would
  // otherwise keep this from ever returning, and the toolkit (the hook) from its turn. What
  // arrives meanwhile waits, in order, for the next call. A handler's nested call takes what
  // it finds, and this one then goes on with whatever is left of its own.
  auto queue = platform::detail::CurrentThreadQueue();
  std::uint64_t last = 0;
  {
    std::lock_guard guard(queue->Lock());
    last = queue->NewestMarkLocked();
  }
  auto takeNext = [&](MSG* message) {
    std::lock_guard guard(queue->Lock());
    return queue->TakeUpToLocked(message, last);
  };
  MSG message;
  while (takeNext(&message)) {
    if (message.message == WM_QUIT) {
      FTerminated.store(true);
      break;
    }
    try {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
  if (ProcessMessagesHook) ProcessMessagesHook();
}

void TApplication::HandleException(std::exception_ptr error) {
  if (!error) return;
  if (OnException) {
    try {
      OnException(error);
      return;
    } catch (...) {
      // A failing handler must not take the program down; fall back to the plain report.
    }
  }
  std::fprintf(stderr, "%s\n", ExceptionMessageForDisplay(TextOf(error)).c_str());
}

void TApplication::Run() {
  // Published before the flag is read, so a Terminate from another thread either is seen
  // here or finds this thread to wake (both atomics are sequentially consistent).
  FRunThread.store(GetCurrentThreadId());
  MSG message;
  while (!FTerminated.load()) {
    BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) {
      FTerminated.store(true);
      break;
    }
    if (got < 0) break;
    try {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    } catch (...) {
      HandleException(std::current_exception());
    }
  }
  FRunThread.store(0);
}

void TApplication::Terminate() {
  FTerminated.store(true);
  if (DWORD runThread = FRunThread.load()) PostThreadMessageA(runThread, WM_NULL, 0, 0);
}

std::string ExceptionMessageForDisplay(const std::string& message) {
  // An empty text stays empty: there is no last character to look at.
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') return message + ".";
  return message;
}
