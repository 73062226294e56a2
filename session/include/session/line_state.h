// Where one port's session is, and the only moves it makes:
//
//   from \ to      closed  opening  open  disconnected  reconnecting  closing
//   closed                   x
//   opening          x              x                        x           x
//   open                                       x                         x
//   disconnected     x       x                               x
//   reconnecting     x       x                 x
//   closing          x
//
// Opening fails back to closed (or, for a reopening, to reconnecting) and is closed within
// its own wait by a handler that closes; open ends by a closing or a hang-up (disconnected);
// after a hang-up the port is reopened by the user (opening) or by the reconnecting, which a
// closing or its own end (back to disconnected) stops.
//
// Thread rules: none of its own; its session's owner thread moves it.
#pragma once

#include <cstdint>
#include <string_view>

namespace session {

enum class State : std::uint8_t {
  kClosed,
  kOpening,
  kOpen,
  kDisconnected,
  kReconnecting,
  kClosing,
};

// "closed", "opening", "open", "disconnected", "reconnecting", "closing".
std::string_view StateName(State state);

// Whether the table above has the move.
bool MoveAllowed(State from, State to);

class LineState {
 public:
  State Now() const { return now_; }
  // Makes the move; one the table does not have fails a check.
  void Move(State to);

 private:
  State now_ = State::kClosed;
};

}  // namespace session
