/*
 * Keeps a session's state and the table of moves between states. LineState::Move consults
 * MoveAllowed with the current state before it stores the new one.
 */
#include <checks/check.h>
#include <session/line_state.h>

namespace session {

std::string_view StateName(State state) {
  switch (state) {
    case State::kClosed:
      return "closed";
    case State::kOpening:
      return "opening";
    case State::kOpen:
      return "open";
    case State::kDisconnected:
      return "disconnected";
    case State::kReconnecting:
      return "reconnecting";
    case State::kClosing:
      return "closing";
  }
  // Reached only by a value outside the enumerators above.
  return "?";
}

// No row lists its own state, so moving to the same state is refused too. An open line cannot go
// straight to closed: it passes through closing or disconnected.
bool MoveAllowed(State from, State to) {
  using S = State;
  switch (from) {
    case S::kClosed:
      return to == S::kOpening;
    case S::kOpening:
      return to == S::kClosed || to == S::kOpen || to == S::kReconnecting || to == S::kClosing;
    case S::kOpen:
      return to == S::kDisconnected || to == S::kClosing;
    case S::kDisconnected:
      return to == S::kClosed || to == S::kOpening || to == S::kReconnecting;
    case S::kReconnecting:
      return to == S::kClosed || to == S::kOpening || to == S::kDisconnected;
    case S::kClosing:
      return to == S::kClosed;
  }
  return false;
}

void LineState::Move(State to) {
  COMUNICACAO_CHECK(MoveAllowed(now_, to), "LineSession: its state moves only as its table allows");
  now_ = to;
}

}  // namespace session
