/*
 * Cuts the broker's address into scheme, user, host, port and topic prefix, from the outside in:
 * the scheme sets the default port, the first '/' ends the authority, and '@', brackets and ':'
 * divide what is left. The first rule broken ends the reading through Fail.
 */
#include <mqtt/broker_url.h>

#include <charconv>

namespace mqtt {

namespace {

// Writes through `error` unchecked, so the caller must pass a real string.
std::optional<BrokerUrl> Fail(std::string* error, std::string text) {
  *error = std::move(text);
  return std::nullopt;
}

}  // namespace

std::optional<BrokerUrl> ParseBrokerUrl(const std::string& text, std::string* error) {
  BrokerUrl url;
  std::string rest;
  if (text.starts_with("mqtt://")) {
    rest = text.substr(7);
  } else if (text.starts_with("mqtts://")) {
    url.tls = true;
    url.port = 8883;
    rest = text.substr(8);
  } else {
    return Fail(error, "the URL must start with mqtt:// or mqtts://");
  }
  // The first slash, so the prefix may hold more: "host/a/b" gives "a/b".
  const std::size_t slash = rest.find('/');
  if (slash == std::string::npos)
    return Fail(error, "the URL has no topic prefix (mqtt://host/prefix)");
  std::string authority = rest.substr(0, slash);
  url.prefix = rest.substr(slash + 1);
  while (!url.prefix.empty() && url.prefix.back() == '/') url.prefix.pop_back();
  if (url.prefix.empty()) return Fail(error, "the URL has no topic prefix (mqtt://host/prefix)");
  if (url.prefix.find_first_of("+#") != std::string::npos)
    return Fail(error, "the topic prefix cannot hold the wildcards + or #");
  // Unsigned, or UTF-8 bytes from 0x80 up could compare as negative and be refused.
  for (unsigned char c : url.prefix)
    if (c < 0x20 || c == 0x7f) return Fail(error, "the topic prefix holds a control character");

  // The last '@' divides, so a user name may itself hold one.
  if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
    url.user = authority.substr(0, at);
    authority = authority.substr(at + 1);
    if (url.user.find(':') != std::string::npos)
      return Fail(error,
                  "a password cannot be given in the URL; use --mqtt-password-file or "
                  "COMUNICACAO_MQTT_PASSWORD");
    if (url.user.empty()) return Fail(error, "the user name before '@' is empty");
  }
  std::string port;
  // The brackets keep an IPv6 address's colons apart from the port's; without them "fe80::1" reads
  // as host "fe80" and the bad port ":1".
  if (authority.starts_with('[')) {  // [::1]:1883
    const std::size_t close = authority.find(']');
    if (close == std::string::npos) return Fail(error, "the host's '[' has no ']'");
    url.host = authority.substr(1, close - 1);
    const std::string after = authority.substr(close + 1);
    if (!after.empty() && !after.starts_with(':'))
      return Fail(error, "unexpected text after the host's ']'");
    if (!after.empty()) port = after.substr(1);
    if (after == ":") return Fail(error, "the port after ':' is empty");
  } else if (const std::size_t colon = authority.find(':'); colon != std::string::npos) {
    url.host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return Fail(error, "the port after ':' is empty");
  } else {
    url.host = authority;
  }
  if (url.host.empty()) return Fail(error, "the URL has no host");
  if (!port.empty()) {
    int value = 0;
    auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first non-digit, so the end is checked too: "1883x" is refused.
    if (ec != std::errc() || ptr != port.data() + port.size() || value < 1 || value > 65535)
      return Fail(error, "'" + port + "' is not a port number from 1 to 65535");
    url.port = value;
  }
  return url;
}

}  // namespace mqtt
