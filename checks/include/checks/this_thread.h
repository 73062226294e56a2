// The calling thread's number, as the thread checks compare it: given at its first use, never 0
// and never given to another thread in the process's life. std::this_thread::get_id() would not
// do: the system hands an ended thread's id to the next thread it makes, which would then pass
// for the first (a second worker in a role only one thread may play).
#pragma once

#include <cstdint>

namespace checks {

using ThreadNumber = std::uint64_t;

namespace detail {
ThreadNumber NewThreadNumber();
inline thread_local ThreadNumber t_thisThread = 0;
}  // namespace detail

inline ThreadNumber ThisThread() {
  if (detail::t_thisThread == 0) [[unlikely]]
    detail::t_thisThread = detail::NewThreadNumber();
  return detail::t_thisThread;
}

}  // namespace checks
