// The named numbers read out of frames. A reading is what one line, sentence, reply or match
// gave, with the time of the frame that ended it.
#pragma once

#include <frames/framer.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace values {

struct Value {
  std::string name;
  double number = 0;     // always finite
  bool integer = false;  // read as an integer register type: print it without a fraction
};

struct Reading {
  frames::Time time;
  std::span<const Value> values;  // never empty
};

// The readings given out, in order. Like frames::FrameList, the caller clears it once it has
// used them and the list keeps its storage (names keep their capacity too), so reading a steady
// stream allocates nothing. A Reading's values stay valid until the list is cleared or given
// more readings.
class Readings {
 public:
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }
  Reading operator[](std::size_t i) const {
    const Record& r = records_[i];
    return {r.time, std::span<const Value>(values_.data() + r.first, r.count)};
  }
  void clear() {
    used_ = 0;
    open_ = 0;
    records_.clear();
  }

  // For the readers: a value of the reading being made, then its end. A reading given no value
  // is not kept.
  void Add(std::string_view name, double number, bool integer);
  void Close(frames::Time time);

 private:
  struct Record {
    frames::Time time;
    std::size_t first;
    std::size_t count;
  };
  std::vector<Value> values_;  // [0, used_) hold values; those past it keep their storage
  std::size_t used_ = 0;
  std::size_t open_ = 0;  // the first value of the reading being made
  std::vector<Record> records_;
};

}  // namespace values
