// Device names in URL form: loop://, socket://HOST:PORT and rfc2217://HOST:PORT. Pure.
#pragma once

#include <platform/winapi.h>

#include <cstdint>
#include <string>

namespace platform::serial::net {

enum class UrlScheme { kLoop, kSocket, kRfc2217 };

struct UrlName {
  UrlScheme scheme = UrlScheme::kLoop;
  std::string host;  // without the brackets of an IPv6 literal
  std::uint16_t port = 0;
};

// Whether `name` is meant as a URL at all ("scheme://..."); other names are paths.
bool LooksLikeUrl(const std::string& name);

// ERROR_SUCCESS and *url filled, or why the name cannot be opened: ERROR_NOT_SUPPORTED for a
// scheme we do not know, ERROR_INVALID_NETNAME for a known one written wrong (loop:// with
// anything after it, no host, no port, a port that is not 1..65535, anything after the port).
DWORD ParseUrlName(const std::string& name, UrlName* url);

}  // namespace platform::serial::net
