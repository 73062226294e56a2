#include <mqtt/frame_queue.h>

namespace mqtt {

void FrameQueue::Push(std::string payload) {
  if (limit_ == 0) {
    ++dropped_;
    return;
  }
  if (items_.size() >= limit_) {
    bytes_ -= items_.front().size();
    items_.pop_front();
    ++dropped_;
  }
  bytes_ += payload.size();
  items_.push_back(std::move(payload));
}

std::string FrameQueue::Pop() {
  std::string payload = std::move(items_.front());
  items_.pop_front();
  bytes_ -= payload.size();
  return payload;
}

void FrameQueue::PushFront(std::string payload) {
  // It was the oldest a moment ago; should newer frames have filled the queue meanwhile, it
  // is the one to go.
  if (items_.size() >= limit_) {
    ++dropped_;
    return;
  }
  bytes_ += payload.size();
  items_.push_front(std::move(payload));
}

}  // namespace mqtt
