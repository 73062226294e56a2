#include <values/readings.h>

namespace values {

void Readings::Add(std::string_view name, double number, bool integer) {
  if (used_ == values_.size()) values_.emplace_back();
  Value& value = values_[used_++];
  value.name.assign(name);  // into the storage an earlier value left
  value.number = number;
  value.integer = integer;
}

void Readings::Close(frames::Time time) {
  if (used_ > open_) records_.push_back({time, open_, used_ - open_});
  open_ = used_;
}

}  // namespace values
