// The console program's one loop: it sleeps in poll() on the platform's message-queue wake-up
// descriptor and on the descriptors it is given (signals, timers, the keyboard), dispatches
// the platform's messages (so the component's notification window delivers its events here)
// and calls the handler of each descriptor that became readable. Its writers (standard output
// and error) are written to when poll() says their descriptor takes more.
//
// Thread rules (checked): the thread that runs the component (its user-interface thread) makes,
// runs and stops the loop, and is the only one to call it. Exceptions from handlers and from
// dispatched messages leave Run.
#pragma once

#include <checks/owner_thread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace cli {

class PacedWriter;

class EventLoop {
 public:
  EventLoop();  // creates the calling thread's message queue

  // `onReadable` runs when fd is readable, or has hung up or failed.
  void Watch(int fd, std::function<void()> onReadable);
  void Unwatch(int fd);
  void UnwatchAll();
  // Written to (PacedWriter::WriteSome) whenever it holds text and its descriptor takes more.
  void AddWriter(PacedWriter& writer);
  // While `hold` says so, Run leaves the platform's messages in the queue: a reader that
  // stalls then stops the component's bursts, and its delivery bound holds the line.
  void HoldMessagesWhile(std::function<bool()> hold);

  // Runs `task` once the messages being dispatched are done: for work that must not run
  // inside the component's own call (closing the port from its hang-up event).
  void Defer(std::function<void()> task);

  // Runs until Stop (from a handler or an event), or until `done` (asked every round) says so.
  void Run(const std::function<bool()>& done = {});
  void Stop();
  bool Stopped() const;

  // Dispatches the messages waiting in the thread's queue, one at a time, in order, at most
  // `limit` of them (a handler's Stop does not cut it short: the messages of a closed port
  // still arrive). True when the queue was emptied.
  bool DispatchMessages(std::size_t limit = SIZE_MAX);

  // Messages one round of Run dispatches before it looks at the descriptors again: a peer that
  // floods the port keeps the queue full, and the timers and signals must still be served.
  static constexpr std::size_t kMessagesPerRound = 64;

 private:
  struct Watched {
    int fd;
    std::function<void()> onReadable;
  };
  bool Holding() const { return hold_ && hold_(); }
  void CheckOwnerThread() const;

  checks::OwnerThread owner_;
  int wakeFd_;
  std::vector<Watched> watched_;
  std::vector<PacedWriter*> writers_;
  std::function<bool()> hold_;
  std::vector<std::function<void()>> deferred_;
  bool stopped_ = false;
};

}  // namespace cli
