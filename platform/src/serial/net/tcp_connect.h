// A TCP connection to HOST:PORT within a bounded time: name resolution and connecting share
// one deadline, so CreateFileA on a network name never hangs.
#pragma once

#include <platform/winapi.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace platform::serial::net {

// How long an open may spend resolving and connecting.
inline constexpr std::chrono::milliseconds kConnectTimeout{5000};

// A connected, non-blocking, close-on-exec socket with TCP_NODELAY and keep-alive probes, or
// -1 and *error:
// WSAHOST_NOT_FOUND (no such name; names under ".invalid" are answered so at once, as RFC 6761
// asks of resolver libraries), WSATRY_AGAIN (the resolver could not answer now),
// ERROR_CONNECTION_REFUSED, ERROR_NETWORK_UNREACHABLE, ERROR_HOST_UNREACHABLE, ERROR_TIMEOUT
// (the deadline passed), or another code mapped from errno.
int ConnectTcp(const std::string& host, std::uint16_t port, DWORD* error,
               std::chrono::milliseconds timeout = kConnectTimeout);

}  // namespace platform::serial::net
