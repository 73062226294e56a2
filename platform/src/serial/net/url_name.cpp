/*
 * Splits a URL-style device name into scheme, host and port, or says why it cannot. ParseUrlName
 * first applies LooksLikeUrl, then picks the scheme, and leaves the rest to ParseHostPort for the
 * two network schemes. The output is reset before parsing, and its fields count only on
 * ERROR_SUCCESS.
 */
#include "serial/net/url_name.h"

#include <cctype>
#include <string_view>

namespace platform::serial::net {
namespace {

constexpr std::string_view kSeparator = "://";

// Only `scheme` is folded, so `wanted` must be given in lower case.
bool SchemeIs(std::string_view scheme, std::string_view wanted) {
  if (scheme.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(scheme[i])) != wanted[i]) return false;
  }
  return true;
}

DWORD ParseHostPort(std::string_view rest, UrlName* url) {
  std::string_view host;
  std::string_view port;
  if (!rest.empty() && rest.front() == '[') {  // [v6 literal]:port
    const std::size_t close = rest.find(']');
    // The npos test must come first, as close + 1 would wrap to 0. For "[::1]:4000" close is 4, so
    // the host is "::1" and the port starts at 6.
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return ERROR_INVALID_NETNAME;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return ERROR_INVALID_NETNAME;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return ERROR_INVALID_NETNAME;  // v6 needs []
  }
  // At most five digits keep the number within 99999, so the sum below cannot overflow; "[]:80"
  // fails here on its empty host.
  if (host.empty() || port.empty() || port.size() > 5) return ERROR_INVALID_NETNAME;
  for (char c : host) {
    if (std::isspace(static_cast<unsigned char>(c)) || c == '/' || c == '?' || c == '@') {
      return ERROR_INVALID_NETNAME;
    }
  }
  unsigned long number = 0;
  for (char c : port) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return ERROR_INVALID_NETNAME;
    number = number * 10 + static_cast<unsigned long>(c - '0');
  }
  if (number == 0 || number > 65535) return ERROR_INVALID_NETNAME;
  // Written only after every check, so a rejected name leaves host empty and port 0.
  url->host.assign(host);
  url->port = static_cast<std::uint16_t>(number);
  return ERROR_SUCCESS;
}

}  // namespace

bool LooksLikeUrl(const std::string& name) {
  const std::size_t at = name.find(kSeparator);
  if (at == std::string::npos || at == 0) return false;
  for (std::size_t i = 0; i < at; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return std::isalpha(static_cast<unsigned char>(name[0])) != 0;
}

DWORD ParseUrlName(const std::string& name, UrlName* url) {
  if (!LooksLikeUrl(name)) return ERROR_INVALID_NETNAME;
  const std::string_view all = name;
  const std::size_t at = all.find(kSeparator);
  const std::string_view scheme = all.substr(0, at);
  const std::string_view rest = all.substr(at + kSeparator.size());
  *url = UrlName{};
  if (SchemeIs(scheme, "loop")) {
    url->scheme = UrlScheme::kLoop;
    return rest.empty() ? ERROR_SUCCESS : ERROR_INVALID_NETNAME;
  }
  if (SchemeIs(scheme, "socket")) {
    url->scheme = UrlScheme::kSocket;
  } else if (SchemeIs(scheme, "rfc2217")) {
    url->scheme = UrlScheme::kRfc2217;
  } else {
    return ERROR_NOT_SUPPORTED;
  }
  return ParseHostPort(rest, url);
}

}  // namespace platform::serial::net
