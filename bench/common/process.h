// Peer processes and CPU accounting: the far end of a measurement runs in a process of its
// own, so its CPU and scheduling are never counted for the reader measured.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// The bytes every writer sends unless told: 0..254 repeated (no 0xFF, which a tty that
// marks line errors doubles, so readers would differ there).
std::string DefaultPattern();

// Forks a process that writes `total` bytes of `pattern` (repeated; the stream stays whole
// patterns across short writes) into `fd` and ends. The child only calls write(), so this is
// safe from a process whose other threads run.
pid_t StartWriter(int fd, std::size_t total, const std::string& pattern = DefaultPattern());

// Starts argv[0] with the given standard input, output and error (-1: inherited).
pid_t Spawn(const std::vector<std::string>& argv, int stdinFd = -1, int stdoutFd = -1,
            int stderrFd = -1);

// Waits for `pid` to end; returns its resource use (CPU of every thread of it).
rusage Reap(pid_t pid, int* status = nullptr);

// Waits at most `timeoutMs` for `pid` to end; false if it still runs (then not reaped).
bool ReapWithin(pid_t pid, int timeoutMs, rusage* usage, int* status = nullptr);

// Reads `fd` until `text` has come; false if it ended first.
bool ReadUntil(int fd, const std::string& text);

double CpuSeconds(const rusage& usage);
// This process's CPU so far, every thread of it.
double ProcessCpuSeconds();

// Context switches (voluntary and not) of every thread of this process except `exceptTid`;
// *threads is how many were counted.
long long ContextSwitchesExcept(pid_t exceptTid, int* threads = nullptr);
pid_t CurrentTid();

}  // namespace bench
