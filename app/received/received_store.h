// What the window keeps of the bursts it received, so that a change of view can show them
// again: each burst's bytes, its arrival, whether a framer made it and its verdict, oldest
// first.
//
// Bounded like the text area: at most maxBursts bursts and maxBytes bytes; the oldest go
// first. The bytes sit in 1 MiB chunks that a burst never straddles (a burst is at most 65535
// bytes), and a chunk is freed once its last burst has gone, so what is held stays within the
// byte bound plus one chunk and never moves once stored.
//
// Thread rules: user-interface thread only.
#pragma once

#include <frames/framer.h>
#include <views/byte_views.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

class ReceivedStore {
 public:
  // As many bursts as the text area keeps lines; 32 MiB is room for that many replies of
  // 335 bytes on average.
  static constexpr std::size_t kMaxBursts = 100000;
  static constexpr std::size_t kMaxBytes = 32u << 20;
  static constexpr std::size_t kChunkBytes = 1u << 20;

  struct Burst {
    const std::uint8_t* bytes;
    std::size_t count;
    views::Arrival arrival;
    frames::Verdict verdict;
    bool framed;
  };

  explicit ReceivedStore(std::size_t maxBursts = kMaxBursts, std::size_t maxBytes = kMaxBytes);

  void Add(const std::uint8_t* bytes, std::size_t count, const views::Arrival& arrival,
           frames::Verdict verdict = frames::Verdict::kNone, bool framed = false);
  // Forgets every burst; the last arrival stays known, so the next burst's gap is still true.
  void Clear();

  std::size_t Size() const { return entries_.size(); }
  std::size_t Bytes() const { return bytes_; }
  Burst At(std::size_t index) const;
  // The arrival of the burst before burst `index` (one dropped or cleared away counts), or
  // null when there was none. With index == Size(): the newest arrival.
  const views::Arrival* ArrivalBefore(std::size_t index) const;

 private:
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t used = 0;
  };
  struct Entry {
    std::uint64_t chunk;  // serial number of its chunk
    std::uint32_t offset;
    std::uint32_t count;
    views::Arrival arrival;
    frames::Verdict verdict;
    bool framed;
  };

  void DropOldest();

  std::size_t maxBursts_;
  std::size_t maxBytes_;
  std::deque<Entry> entries_;
  std::deque<Chunk> chunks_;
  std::uint64_t firstChunk_ = 0;  // serial number of chunks_.front()
  std::size_t bytes_ = 0;
  std::optional<views::Arrival> beforeFirst_;
};
