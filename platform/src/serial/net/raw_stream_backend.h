// The device behind loop:// and socket://: a non-blocking stream descriptor whose bytes are the
// line's bytes, unchanged. loop:// is a pipe opened for both reading and writing on one
// descriptor, so what is written is what is read, paced only by the port's interval rule;
// socket:// is a TCP connection to a device server that forwards the bytes raw.
//
// Neither has a line to configure: SetLine keeps the DCB (after the port's own checks) and
// GetLine hands it back. loop:// has no line at all, so none of its settings applies
// (SettableParams); what a socket:// device server's line holds cannot be seen from here, so
// its settings are reported as applying, as kept. Purging the receive side discards what has
// arrived and not been taken (what the kernel holds at the purge, never what keeps coming after
// it).
//
// Thread rules: the port calls Send, SetLine, GetLine and Flush under its lock and Receive from
// the engine or a reader (one at a time, see port_backend.h); the descriptor is only read in
// Receive and Flush, which mu_ keeps apart.
#pragma once

#include <memory>
#include <mutex>

#include "serial/port_backend.h"

namespace platform::serial::net {

class RawStreamBackend final : public PortBackend {
 public:
  enum class Kind { kLoop, kSocket };
  // Takes over `fd`, non-blocking.
  RawStreamBackend(int fd, Kind kind);
  ~RawStreamBackend() override;

  int PollFd() const override { return fd_; }
  ReceiveResult Receive(std::uint8_t* out, std::size_t room) override;
  bool ReceivesInPlace() const override { return true; }
  ReceiveResult ReceiveInto(const ReceiveArea& area) override;
  bool ReceivesInCaller() const override { return true; }
  bool DeliversBeforeHangUp() const override { return true; }
  std::size_t PendingInput() override;
  SendResult Send(const std::uint8_t* bytes, std::size_t count) override;
  DWORD GetLine(DCB* line) override;
  DWORD SetLine(const DCB& dcb) override;
  DWORD SettableParams() const override;
  void Flush(bool input, bool output) override;
  void Close() override;

 private:
  std::mutex mu_;  // the receive side: Receive against Flush
  int fd_;
  const Kind kind_;
  DCB line_;
};

// The loop:// device: a pipe both ends of which are one descriptor. -1 and *error on failure.
int OpenLoopDescriptor(DWORD* error);

// Whether an errno value from a socket call means the connection is gone.
bool ConnectionLost(int error);

// What a failed read or write of a stream (errno `error`) means for the port: nothing now
// (EAGAIN), a hang-up (a socket's connection gone, when `socket`), or a failure with *code.
IoStatus StatusOfFailure(int error, bool socket, DWORD* code);

}  // namespace platform::serial::net
