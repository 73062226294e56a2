#include "broker_log.h"

namespace mqtt {

std::optional<int> ReceivedPublishQos(std::string_view logLine) {
  // The client id comes first and is ours; the topic comes after the QoS and can hold anything.
  constexpr std::string_view kMark = " received PUBLISH (d";
  const std::size_t at = logLine.find(kMark);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = logLine.substr(at + kMark.size());
  // "0, q1, ..."
  if (rest.size() < 5 || rest.substr(1, 3) != ", q") return std::nullopt;
  const char qos = rest[4];
  if (qos < '0' || qos > '9') return std::nullopt;
  return qos - '0';
}

}  // namespace mqtt
