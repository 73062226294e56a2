// What a scripted device (the simulated one, platform/sim_device.h) lets its test see and
// steer beside the bytes: every call the port gets, failures and zero-byte reads to hand out,
// and the port's pending operations and time-outs. Real backends do not implement it; the port
// finds it on its backend with dynamic_cast when it opens.
//
// Thread rules: the port calls it with its own lock held; an implementation takes its own lock
// inside and never calls back into the port.
#pragma once

#include <platform/winapi.h>

namespace platform::serial {

class DeviceScript {
 public:
  virtual ~DeviceScript() = default;

  virtual void Record(const char* call, DWORD arg) = 0;
  // True when the call must fail with *error; *pending: report ERROR_IO_PENDING first.
  virtual bool TakeFailure(const char* call, DWORD* error, bool* pending) = 0;
  // True when the next ReadFile ends with zero bytes; *pending: after ERROR_IO_PENDING.
  virtual bool TakeZeroRead(bool* pending) = 0;
  virtual void PendingChanged(bool read, bool write, bool commEvent) = 0;
  virtual void TimeoutsChanged(const COMMTIMEOUTS& timeouts) = 0;
};

}  // namespace platform::serial
