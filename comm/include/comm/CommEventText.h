// The text a line error becomes: what the read thread posts, and what the user sees as a
// received line.
#pragma once

#include <platform/winapi.h>

#include <string>

// "Comm Event: <names joined by " and ">, EvtMask = <error word as signed decimal>". The names,
// in this order: "NULL Error" for a word of 0, "CE_FRAME", "CE_OVERRUN", "CE_RXPARITY", and
// "EV_ERR Unknown EvtMask" for any bit outside those three. At most 101 characters.
std::string CommEventText(DWORD errors);
