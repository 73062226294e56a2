// The publisher's link to its broker, as one state (Publisher moves it, under its lock, only
// along the moves MayMove allows; any other move fails a check):
//
//   idle --Start--> connecting --accepted--> connected --went--> lost --accepted--> connected
//   connecting, connected, lost --the broker misbehaved--> cut
//   connected --Stop--> leaving;  connecting, lost, cut --Stop--> stopping
//   leaving --went--> stopping;  stopping --accepted after all--> leaving
//   leaving, stopping --the network thread stopped--> stopped
//   connecting --the network thread could not start--> idle
//
// Whether a broker ever accepted is not a state but a fact kept beside it: it outlives every
// state (the end asks it), and it only tells "reconnected" from "connected".
#pragma once

namespace mqtt {

enum class ConnectionState {
  kIdle,        // made, not started
  kConnecting,  // started, and no broker has accepted yet (the library tries again meanwhile)
  kConnected,   // a broker accepted: the frames go
  kLost,        // the connection went; the library tries again
  kCut,         // the broker broke the rules: the connection is ended for good
  kLeaving,     // the orderly end, the connection still up: the goodbye and DISCONNECT go on it
  kStopping,    // the orderly end, without a connection
  kStopped,     // the network thread is stopped; nothing follows
};

bool MayMove(ConnectionState from, ConnectionState to);

}  // namespace mqtt
