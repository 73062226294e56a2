/*
 * Resolves a host and tries its addresses in list order until one connects. ConnectTcp fixes one
 * absolute deadline and hands it to Resolve and then to each ConnectOne, so time spent early is
 * taken from what follows. Sockets are non-blocking from the start and poll does the waiting. A
 * lookup may outlive the call, so its state is shared with a detached thread under a mutex.
 * Failures arrive as EAI or errno values and leave as platform codes.
 */
#include "serial/net/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "errno_map.h"

namespace platform::serial::net {
namespace {

using Clock = std::chrono::steady_clock;

struct AddrInfoDeleter {
  void operator()(addrinfo* list) const {
    if (list) freeaddrinfo(list);
  }
};
using AddrList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// errno carries the reason only for EAI_SYSTEM, so it must be saved right after getaddrinfo, on
// the thread that made the call.
DWORD ResolveError(int gaiError, int savedErrno) {
  switch (gaiError) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
    case EAI_SERVICE:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_MEMORY:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EAI_SYSTEM:
      return detail::ErrorFromErrno(savedErrno);
    default:
      return WSAHOST_NOT_FOUND;
  }
}

bool EndsWithInvalid(std::string host) {
  while (!host.empty() && host.back() == '.') host.pop_back();
  std::transform(host.begin(), host.end(), host.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  constexpr std::string_view kTld = "invalid";
  if (host == kTld) return true;
  // "notinvalid" does not match: its last eight characters are "tinvalid", without the dot. The
  // length test comes first so that the offset cannot wrap on a short name.
  return host.size() > kTld.size() + 1 &&
         host.compare(host.size() - kTld.size() - 1, std::string::npos, ".invalid") == 0;
}

// A resolver call cannot be interrupted, so a slow one runs on a thread of its own that the
// open stops waiting for at the deadline; whatever it finds later it frees itself.
struct Lookup {
  std::mutex mu;
  std::condition_variable done;
  bool finished = false;
  int gaiError = 0;
  int savedErrno = 0;
  AddrList list;
};

DWORD Resolve(const std::string& host, std::uint16_t port, Clock::time_point deadline,
              AddrList* out) {
  if (EndsWithInvalid(host)) return WSAHOST_NOT_FOUND;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | AI_NUMERICHOST;
  const std::string service = std::to_string(port);
  addrinfo* list = nullptr;
  // Literal addresses need no resolver and no thread.
  if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0) {
    out->reset(list);
    return ERROR_SUCCESS;
  }
  // AI_ADDRCONFIG leaves out address families this machine has no address for. The literal pass
  // above does without it, so a literal is accepted whatever is configured.
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  auto lookup = std::make_shared<Lookup>();
  try {
    // The thread owns copies of the strings and a reference to lookup, since Resolve may have
    // returned by the time it writes; the last owner frees the state and its list.
    std::thread([lookup, host, service, hints] {
      addrinfo* found = nullptr;
      int result = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
      int saved = errno;
      std::lock_guard lock(lookup->mu);
      lookup->gaiError = result;
      lookup->savedErrno = saved;
      lookup->list.reset(found);
      lookup->finished = true;
      lookup->done.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  std::unique_lock lock(lookup->mu);
  // The predicate covers a lookup that finished before this wait began as well as spurious
  // wake-ups.
  if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; })) {
    return ERROR_TIMEOUT;
  }
  if (lookup->gaiError != 0) return ResolveError(lookup->gaiError, lookup->savedErrno);
  *out = std::move(lookup->list);
  return ERROR_SUCCESS;
}

// Never negative, because poll takes a negative timeout as no limit. Fractions are cut: 0.9 ms
// left gives 0, and poll then checks once without waiting.
int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

// One address: 0 and the socket, or an errno value.
int ConnectOne(const addrinfo& address, Clock::time_point deadline, int* fdOut) {
  int fd = socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                  address.ai_protocol);
  if (fd < 0) return errno;
  int error = 0;
  if (connect(fd, address.ai_addr, address.ai_addrlen) != 0) {
    error = errno;
    // An interrupted connect goes on in the background just as with EINPROGRESS, so both wait here
    // for the outcome.
    if (error == EINPROGRESS || error == EINTR) {
      error = 0;
      for (;;) {
        pollfd p{fd, POLLOUT, 0};
        // Computed afresh on each pass, so signals cannot stretch the wait beyond the deadline.
        int ready = poll(&p, 1, RemainingMs(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
          error = errno;
        } else if (ready == 0) {
          error = ETIMEDOUT;
        } else {
          socklen_t length = sizeof error;
          // Writable only means that the attempt has ended; SO_ERROR says how, with 0 for
          // connected.
          if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
        break;
      }
    }
  }
  if (error != 0) {
    close(fd);
    return error;
  }
  int on = 1;
  // One ENQ and its short answer are the usual traffic: send them at once, not after 40 ms.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // A server that vanishes without closing (power, cable) shows as a hang-up within about
  // 25 s of silence; the kernel does the probing, the port's engine sleeps on.
  int idle = 10, interval = 5, count = 3;
  // 10 s idle, then 3 probes 5 s apart: 10 + 3 * 5 = 25.
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  *fdOut = fd;
  return 0;
}

}  // namespace

int ConnectTcp(const std::string& host, std::uint16_t port, DWORD* error,
               std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  AddrList list;
  *error = Resolve(host, port, deadline, &list);
  if (*error != ERROR_SUCCESS) return -1;
  // Reported if the list holds no address to try.
  int lastErrno = EHOSTUNREACH;
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    int fd = -1;
    lastErrno = ConnectOne(*a, deadline, &fd);
    if (lastErrno == 0) {
      *error = ERROR_SUCCESS;
      return fd;
    }
    if (lastErrno == ETIMEDOUT) break;  // the deadline is shared: nothing left for the rest
  }
  *error = detail::ErrorFromErrno(lastErrno);
  return -1;
}

}  // namespace platform::serial::net
