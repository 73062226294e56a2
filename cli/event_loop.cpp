#include "event_loop.h"

#include <platform/message_pump.h>
#include <platform/winapi.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace cli {

EventLoop::EventLoop() : wakeFd_(platform::MessageQueueWakeFd()) {}

void EventLoop::Watch(int fd, std::function<void()> onReadable) {
  Unwatch(fd);
  watched_.push_back({fd, std::move(onReadable)});
}

void EventLoop::Unwatch(int fd) {
  std::erase_if(watched_, [fd](const Watched& w) { return w.fd == fd; });
}

bool EventLoop::DispatchMessages(std::size_t limit) {
  MSG message;
  for (std::size_t done = 0; done < limit; ++done) {
    if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return true;
    if (message.message == WM_QUIT) {
      stopped_ = true;
      return true;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return false;
}

void EventLoop::Run() {
  stopped_ = false;
  std::vector<pollfd> fds;
  while (!stopped_) {
    // Messages left over keep the wake descriptor readable: the poll below returns at once.
    DispatchMessages(kMessagesPerRound);
    while (!deferred_.empty() && !stopped_) {
      auto task = std::move(deferred_.front());
      deferred_.erase(deferred_.begin());
      task();
    }
    if (stopped_) break;
    fds.clear();
    fds.push_back({wakeFd_, POLLIN, 0});
    for (const Watched& w : watched_) fds.push_back({w.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    // A handler may watch or unwatch descriptors: look each ready one up again by its fd.
    for (std::size_t i = 1; i < fds.size() && !stopped_; ++i) {
      if (fds[i].revents == 0) continue;
      auto it = std::find_if(watched_.begin(), watched_.end(),
                             [&](const Watched& w) { return w.fd == fds[i].fd; });
      if (it == watched_.end()) continue;
      auto handler = it->onReadable;  // the handler may unwatch its own descriptor
      handler();
    }
  }
}

}  // namespace cli
