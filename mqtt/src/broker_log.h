// What libmosquitto's debug log tells of a packet as it comes in. The library hands a QoS 2
// message over only once it is released, so its log line is the one place where the program
// sees every PUBLISH, of any QoS, as it arrives.
#pragma once

#include <optional>
#include <string_view>

namespace mqtt {

// The QoS of the PUBLISH a "Client ... received PUBLISH (d0, q1, ...)" line tells of;
// nothing for any other line.
std::optional<int> ReceivedPublishQos(std::string_view logLine);

}  // namespace mqtt
