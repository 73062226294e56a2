#include <mqtt/connection_state.h>

namespace mqtt {

namespace {

using enum ConnectionState;

struct Move {
  ConnectionState from;
  ConnectionState to;
};

constexpr Move kMoves[] = {
    {kIdle, kConnecting},                                                 // Start
    {kConnecting, kIdle},                                                 // no network thread
    {kConnecting, kConnected}, {kLost, kConnected},                       // a broker accepted
    {kConnected, kLost},                                                  // the connection went
    {kConnecting, kCut},       {kConnected, kCut},    {kLost, kCut},      // the broker misbehaved
    {kConnected, kLeaving},                                               // Stop, connected
    {kConnecting, kStopping},  {kLost, kStopping},    {kCut, kStopping},  // Stop, not
    {kLeaving, kStopping},                                                // went during the end
    {kStopping, kLeaving},                                                // accepted during it
    {kLeaving, kStopped},      {kStopping, kStopped},                     // the end's end
};

}  // namespace

bool MayMove(ConnectionState from, ConnectionState to) {
  for (const Move& move : kMoves)
    if (move.from == from && move.to == to) return true;
  return false;
}

}  // namespace mqtt
