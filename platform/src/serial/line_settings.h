// The rules every device applies to a DCB before it touches the line, and the fields a device
// reports itself (the rest of a DCB is kept per handle and handed back unchanged).
//
// Pure functions.
#pragma once

#include <platform/winapi.h>

namespace platform::serial {

// The highest speed any line here is asked for. Linux drivers keep a speed in an int, so a
// DWORD above this (a negative number typed as a speed arrives as one) is no speed at all.
inline constexpr DWORD kMaxBaudRate = 0x7FFFFFFF;

// ERROR_SUCCESS, or ERROR_INVALID_PARAMETER for a DCB no line can take: speed 0 (on Linux
// that means hang up) or above kMaxBaudRate, ByteSize outside 5..8, an unknown Parity or
// StopBits code, 1.5 stop bits with more than 5 data bits, 2 stop bits with 5 (Linux turns
// that into 1.5), or software flow control with XonChar equal to XoffChar.
DWORD ValidateLineSettings(const DCB& dcb);

// Copies the fields a device owns (speed, data bits, parity, stop bits, CTS and XON/XOFF flow
// control with their characters, and the DTR and RTS controls, which a device that cannot tell
// hands back as the handle has them) from `line` into `dcb`.
void MergeLineFields(const DCB& line, DCB* dcb);

// A DCB as a freshly opened port reports it before anyone set it: binary mode, DTR and RTS on,
// the usual XON/XOFF characters and limits, 9600 8N1 (devices overwrite the line fields).
DCB DefaultDcb();

}  // namespace platform::serial
