// When a full write queue is worth saying: once at the first refusal of a run of them, not at
// every poll or key refused after it. The run ends once the queue has taken as many bytes as
// the smallest piece it refused, with none refused meanwhile, however they came split: keys
// come in reads of any size, rarely again as large as one refused. A queue that takes nothing
// has less room than any piece it refused, so a single small send that goes through does not
// end the run.
//
// Thread rules: its session's owner thread only.
#pragma once

#include <cstddef>

namespace session {

class RefusalRun {
 public:
  // A piece of `size` bytes was refused for a full queue: true when that begins a run.
  bool Refused(std::size_t size);
  // A piece of `size` bytes was taken: true when that ends a run.
  bool Taken(std::size_t size);
  bool InRun() const { return smallestRefused_ != 0; }
  // A new opening's queue is empty.
  void Reset() { smallestRefused_ = takenSince_ = 0; }

 private:
  std::size_t smallestRefused_ = 0;  // 0: no run
  std::size_t takenSince_ = 0;
};

}  // namespace session
