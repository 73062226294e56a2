#include "port/line_state.h"

namespace {

using enum LineState;

struct Move {
  LineState from;
  LineState to;
};

constexpr Move kMoves[] = {
    {kClosed, kOpening},
    {kDisconnected, kOpening},  // Abre Porta
    {kOpening, kOpen},          // opened
    {kOpening, kClosed},        // failed, or given up inside its wait
    {kOpen, kClosed},
    {kReconnecting, kClosed},        // Fecha Porta
    {kOpen, kDisconnected},          // the line hung up
    {kDisconnected, kReconnecting},  // to be opened again
    {kReconnecting, kOpen},          // the device is back
    {kReconnecting, kDisconnected},  // unticked
    {kClosed, kClosing},
    {kOpening, kClosing},
    {kOpen, kClosing},
    {kDisconnected, kClosing},
    {kReconnecting, kClosing},  // the window closes
};

constexpr LineControls kOpenControls{false, false, true, true};
constexpr LineControls kClosedControls{true, true, false, false};
// Waiting for the device: nothing to send to, and "Fecha Porta" gives up the waiting.
constexpr LineControls kReconnectingControls{false, false, true, false};

}  // namespace

bool MayMove(LineState from, LineState to) {
  for (const Move& move : kMoves)
    if (move.from == from && move.to == to) return true;
  return false;
}

LineView ViewOf(LineState state) {
  switch (state) {
    case kClosed:
      return {kClosedControls, PortState::kClosed};
    case kOpening:
      return {kOpenControls, std::nullopt};
    case kOpen:
      return {kOpenControls, PortState::kOpen};
    case kDisconnected:
      return {kClosedControls, PortState::kDisconnected};
    case kReconnecting:
      return {kReconnectingControls, PortState::kReconnecting};
    case kClosing:
      break;
  }
  return {};
}
