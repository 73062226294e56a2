// Platform thread ids: handed out lazily from a counter, so they are never 0 and never reused
// (a post to an ended thread can never reach a newer one).
#include <atomic>

#include "message_queue.h"

namespace platform::detail {
namespace {

std::atomic<DWORD> g_nextThreadId{1};
thread_local DWORD t_threadId = 0;

}  // namespace

DWORD AllocateThreadId() {
  DWORD id;
  do {
    id = g_nextThreadId.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);  // after 2^32 threads the counter wraps; 0 means "no thread"
  return id;
}

void AdoptThreadId(DWORD id) {
  t_threadId = id;
}

}  // namespace platform::detail

DWORD GetCurrentThreadId() {
  if (platform::detail::t_threadId == 0) {
    platform::detail::t_threadId = platform::detail::AllocateThreadId();
  }
  return platform::detail::t_threadId;
}
