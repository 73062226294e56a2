// Holds an opening's write thread at its first post until the read thread has posted and then
// ended. The write thread's start report then reaches the component only after all the read
// thread posted (a hang-up request among it), so a test of a read thread that is gone before
// the start-up wait is over takes that road on every run rather than now and then. Its waits
// are bounded (10 s each) only so that a missed order fails the test's own checks, not hangs it.
#pragma once

#include <memory>

namespace test {

class WriterHeldUntilReaderEnds {
 public:
  // Arms a PostMessage fault that fails no post: its filter only orders the threads.
  WriterHeldUntilReaderEnds();
  ~WriterHeldUntilReaderEnds();
  WriterHeldUntilReaderEnds(const WriterHeldUntilReaderEnds&) = delete;
  WriterHeldUntilReaderEnds& operator=(const WriterHeldUntilReaderEnds&) = delete;

  // Clears every armed fault (platform::testing::ClearFaults), this one among them. Done by the
  // destructor if not before.
  void Disarm();

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the filter, which may still run as this goes
  bool armed_ = true;
};

}  // namespace test
