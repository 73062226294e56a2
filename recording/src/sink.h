// Where the writer's thread puts bytes: one open file, plain or gzip. Used by that thread
// only. Every call returns 0 or the errno of the failure (ECANCELED when the stop descriptor
// became readable while waiting for room).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace recording::detail {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual int Write(const char* bytes, std::size_t count) = 0;
  // Gives the file all it has taken in a form a reader can use (gzip: a whole block).
  virtual int Flush() = 0;
  // Ends the file (gzip: its trailer) and closes it.
  virtual int Finish() = 0;
  virtual bool NeedsFlush() const = 0;
  // Whether taken bytes may wait in the sink until Flush or Finish (gzip).
  virtual bool Holds() const = 0;
  virtual int Fd() const = 0;
};

// Opens `path` under the platform's rule for shared folders, created or cut to nothing,
// non-blocking; null with *error (errno) and *text. `stopFd` ends waits for room.
std::unique_ptr<Sink> OpenSink(const std::string& path, int stopFd, int* error, std::string* text);

// Writes all of `bytes` to `fd`, waiting in poll() for room, until `stopFd` is readable.
int WriteAll(int fd, const char* bytes, std::size_t count, int stopFd);

}  // namespace recording::detail
