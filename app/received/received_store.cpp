/*
 * Packs the bytes of bursts one after another into chunks and keeps one entry a burst saying where
 * they lie. Add appends at the back, then calls DropOldest until the bounds hold again. Entries
 * name their chunk by a serial number that goes on counting as chunks leave the front, so At finds
 * the chunk by subtracting firstChunk_.
 */
#include "received/received_store.h"

#include <algorithm>
#include <cstring>

ReceivedStore::ReceivedStore(std::size_t maxBursts, std::size_t maxBytes)
    : maxBursts_(std::max<std::size_t>(maxBursts, 1)), maxBytes_(maxBytes) {}

void ReceivedStore::Add(const std::uint8_t* bytes, std::size_t count, const views::Arrival& arrival,
                        frames::Verdict verdict, bool framed) {
  // A burst larger than a chunk gets a chunk of its own size (the component's are far smaller).
  if (chunks_.empty() || kChunkBytes - std::min(kChunkBytes, chunks_.back().used) < count) {
    // With 1048000 of a chunk's 1048576 bytes used, 576 are left, so a burst of 600 comes here and
    // the 576 stay unused.
    chunks_.push_back(Chunk{std::make_unique<std::uint8_t[]>(std::max(kChunkBytes, count)), 0});
  }
  Chunk& chunk = chunks_.back();
  if (count > 0) std::memcpy(chunk.data.get() + chunk.used, bytes, count);
  entries_.push_back(Entry{firstChunk_ + chunks_.size() - 1, static_cast<std::uint32_t>(chunk.used),
                           static_cast<std::uint32_t>(count), arrival, verdict, framed});
  chunk.used += count;
  bytes_ += count;
  // The newest burst always stays, even alone over the byte bound.
  while (entries_.size() > 1 && (entries_.size() > maxBursts_ || bytes_ > maxBytes_)) DropOldest();
}

// Needs at least two entries, which the loop in Add ensures: after the pop, the new front tells
// which chunks no entry uses any more.
void ReceivedStore::DropOldest() {
  beforeFirst_ = entries_.front().arrival;
  bytes_ -= entries_.front().count;
  entries_.pop_front();
  while (firstChunk_ < entries_.front().chunk) {
    chunks_.pop_front();
    ++firstChunk_;
  }
}

void ReceivedStore::Clear() {
  if (!entries_.empty()) beforeFirst_ = entries_.back().arrival;
  entries_.clear();
  // The freed chunks use up their serial numbers, so the next chunk pushed is number firstChunk_,
  // at index 0.
  firstChunk_ += chunks_.size();
  chunks_.clear();
  bytes_ = 0;
}

ReceivedStore::Burst ReceivedStore::At(std::size_t index) const {
  const Entry& e = entries_[index];
  return Burst{chunks_[e.chunk - firstChunk_].data.get() + e.offset, e.count, e.arrival, e.verdict,
               e.framed};
}

const views::Arrival* ReceivedStore::ArrivalBefore(std::size_t index) const {
  if (index > 0) return &entries_[index - 1].arrival;
  return beforeFirst_ ? &*beforeFirst_ : nullptr;
}
