// A handle that names something other than a serial port: a regular file, a FIFO or socket,
// or a character device that is not a tty (/dev/null). Reads and writes are single
// non-blocking system calls that always finish at once; every comm call fails with
// ERROR_INVALID_FUNCTION, which is how a caller learns it is not a serial device.
//
// Thread rules: the descriptor is guarded by mu_; calls may come from any thread.
#pragma once

#include <mutex>

#include "serial/device_object.h"

namespace platform::serial {

class PlainFile final : public DeviceObject {
 public:
  PlainFile(int fd, DWORD fileType) : fd_(fd), fileType_(fileType) {}
  ~PlainFile() override { OnClose(); }

  DWORD FileType() const override { return fileType_; }
  void OnClose() override;

  BOOL Read(void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override;
  BOOL Write(const void* buffer, DWORD count, DWORD* done, OVERLAPPED* ov) override;
  BOOL Result(OVERLAPPED* ov, DWORD* done, bool wait) override;

 private:
  BOOL Finish(OVERLAPPED* ov, long long moved, int error, DWORD* done);

  std::mutex mu_;
  int fd_;
  const DWORD fileType_;
};

}  // namespace platform::serial
