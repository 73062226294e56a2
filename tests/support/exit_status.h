// A waited-for process's status as a shell gives it: its exit code, or 128 + N when signal N
// ended it. Plain arithmetic, so a forked child may use it too.
#pragma once

#include <sys/wait.h>

namespace test {

inline int ExitStatus(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

}  // namespace test
