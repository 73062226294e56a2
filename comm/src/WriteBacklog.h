// What SendData has handed to the write thread and the write thread has not finished with yet.
//
// A line that takes bytes slower than they are handed over (flow control holding it, a
// pseudo-terminal nobody reads) would otherwise let the write thread's queue grow without end.
// SendData reserves room for each block before it posts it and refuses once either bound would
// be passed; the write thread gives the room back when it is done with the block (written,
// failed or discarded at its end).
//
// Thread rules: TryReserve and Unreserve on the user-interface thread, the only one that adds;
// Release on the write thread. The counts are atomics, so a check that races with a Release
// only ever sees more waiting than there is. TryReserve checks its thread (the one that made
// the backlog, platform/checks.h).
#pragma once

#include <platform/checks.h>

#include <atomic>
#include <cstddef>

class WriteBacklog {
 public:
  WriteBacklog(std::size_t maxBlocks, std::size_t maxBytes)
      : maxBlocks_(maxBlocks), maxBytes_(maxBytes) {}

  // Counts one block of `bytes` as waiting; false (nothing counted) when it would not fit.
  bool TryReserve(std::size_t bytes) {
    COMUNICACAO_CHECK(owner_.IsCurrent(),
                      "WriteBacklog: TryReserve runs on the thread that made it");
    if (blocks_.load() + 1 > maxBlocks_ || bytes_.load() + bytes > maxBytes_) return false;
    blocks_.fetch_add(1);
    bytes_.fetch_add(bytes);
    return true;
  }
  // A reserved block that was never posted, or one the write thread has finished with. (A
  // block posted by anyone else only gives extra room: the counts never go below 0.)
  void Release(std::size_t bytes) {
    SubtractDownTo0(bytes_, bytes);
    SubtractDownTo0(blocks_, 1);
  }

  std::size_t Blocks() const { return blocks_.load(); }
  std::size_t Bytes() const { return bytes_.load(); }

 private:
  static void SubtractDownTo0(std::atomic<std::size_t>& count, std::size_t amount) {
    std::size_t seen = count.load();
    while (!count.compare_exchange_weak(seen, seen > amount ? seen - amount : 0)) {
    }
  }

  platform::checks::OwnerThread owner_;  // the one thread that adds
  const std::size_t maxBlocks_;
  const std::size_t maxBytes_;
  std::atomic<std::size_t> blocks_{0};
  std::atomic<std::size_t> bytes_{0};
};
