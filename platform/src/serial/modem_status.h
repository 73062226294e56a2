// The modem-line events a change of the lines' state makes (MS_* bits to EV_* bits).
#pragma once

#include <platform/winapi.h>

namespace platform::serial {

inline DWORD EventsOfChange(DWORD before, DWORD now) {
  const DWORD changed = before ^ now;
  DWORD events = 0;
  if (changed & MS_CTS_ON) events |= EV_CTS;
  if (changed & MS_DSR_ON) events |= EV_DSR;
  if (changed & MS_RLSD_ON) events |= EV_RLSD;
  if (changed & MS_RING_ON) events |= EV_RING;
  return events;
}

}  // namespace platform::serial
