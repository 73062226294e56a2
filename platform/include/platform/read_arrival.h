// When a read's bytes reached the port: what a reader needs to tell a pause on the line from
// its read's wait for the interval after the last byte. No Windows call says it; the port
// keeps it for the last read it ended.
#pragma once

#include <platform/winapi.h>

#include <chrono>

namespace platform {

// When the first byte of the last read that `read` ended successfully on `port` reached the
// port, on std::chrono::steady_clock: for bytes that waited in the port's queue, when they
// came. False, with the last error set, for a handle that is not a serial port
// (ERROR_INVALID_FUNCTION or ERROR_INVALID_HANDLE), or when the port's last read was another
// record's or ended without bytes (ERROR_INVALID_PARAMETER).
bool ReadFirstArrival(HANDLE port, const OVERLAPPED* read,
                      std::chrono::steady_clock::time_point* at);

}  // namespace platform
