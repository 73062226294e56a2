// The window's line as one state. The window moves it through one checked move, along the
// moves MayMove allows, and that move alone shows it (ViewOf):
//
//   closed, disconnected --Abre Porta--> opening --opened--> open
//   opening --the opening failed, or Fecha Porta inside its wait--> closed
//   open --Fecha Porta--> closed;  open --the line hung up--> disconnected
//   disconnected --reconnecting on--> reconnecting --the device is back--> open
//   reconnecting --Fecha Porta--> closed;  reconnecting --unticked--> disconnected
//   any other --the window closes--> closing
//
// The moves follow the line session's records. A reconnection's opening runs inside
// "reconnecting": its controls stay as they are, a failed try only waits for the next, and
// unticked inside it, the try still opens or, failing, ends the waiting. Closing the port is no
// state of its own: no event is handled while it runs.
#pragma once

#include <optional>

#include "port/port_state.h"

enum class LineState {
  kClosed,        // no port, as the window starts
  kOpening,       // OpenPort runs (its start-up wait serves events); the controls already open
  kOpen,          // the port is open
  kDisconnected,  // the line hung up and was closed; waiting for the user
  kReconnecting,  // the line hung up; the same device is opened again when it comes back
  kClosing,       // the window closes: its port is let go, and nothing follows
};

bool MayMove(LineState from, LineState to);

// Which controls take input in a state.
struct LineControls {
  bool choosePort;  // the port and speed boxes
  bool open;        // "Abre Porta"
  bool close;       // "Fecha Porta"
  bool send;        // "Enviar ENQ", "Enviar" and the send line
};

// What the window shows in a state; what is empty stays as it was: an opening still shows the
// state it began in, and a closing window keeps what it showed.
struct LineView {
  std::optional<LineControls> controls;
  std::optional<PortState> status;
};

LineView ViewOf(LineState state);
