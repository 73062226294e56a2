// The broker's address as --mqtt gives it: mqtt://[user@]host[:port]/topic-prefix, or mqtts://
// for TLS. A password never comes in the URL (it would show in the process list).
#pragma once

#include <optional>
#include <string>

namespace mqtt {

struct BrokerUrl {
  bool tls = false;
  std::string user;  // empty: no login
  std::string host;
  int port = 1883;     // 8883 for mqtts
  std::string prefix;  // the topics' prefix, without a leading or trailing '/'
};

// The URL's parts, or nothing with `error` saying what is wrong (one line, no program name).
std::optional<BrokerUrl> ParseBrokerUrl(const std::string& text, std::string* error);

}  // namespace mqtt
