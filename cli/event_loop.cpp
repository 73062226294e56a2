#include "event_loop.h"

#include <checks/check.h>
#include <platform/message_pump.h>
#include <platform/winapi.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "paced_writer.h"

namespace cli {

EventLoop::EventLoop() : wakeFd_(platform::MessageQueueWakeFd()) {}

void EventLoop::CheckOwnerThread() const {
  // The queue it serves is its thread's own: from any other it would serve the wrong one.
  COMUNICACAO_CHECK(owner_.IsCurrent(), "EventLoop: runs on the thread that made it");
}

void EventLoop::Watch(int fd, std::function<void()> onReadable) {
  CheckOwnerThread();
  Unwatch(fd);
  watched_.push_back({fd, std::move(onReadable)});
}

void EventLoop::Unwatch(int fd) {
  CheckOwnerThread();
  std::erase_if(watched_, [fd](const Watched& w) { return w.fd == fd; });
}

void EventLoop::UnwatchAll() {
  CheckOwnerThread();
  watched_.clear();
}

void EventLoop::AddWriter(PacedWriter& writer) {
  CheckOwnerThread();
  writers_.push_back(&writer);
}

void EventLoop::HoldMessagesWhile(std::function<bool()> hold) {
  CheckOwnerThread();
  hold_ = std::move(hold);
}

void EventLoop::Defer(std::function<void()> task) {
  CheckOwnerThread();
  deferred_.push_back(std::move(task));
}

void EventLoop::Stop() {
  CheckOwnerThread();
  stopped_ = true;
}

bool EventLoop::Stopped() const {
  CheckOwnerThread();
  return stopped_;
}

bool EventLoop::DispatchMessages(std::size_t limit) {
  CheckOwnerThread();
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

void EventLoop::Run(const std::function<bool()>& done) {
  CheckOwnerThread();
  stopped_ = false;
  std::vector<pollfd> fds;
  std::vector<PacedWriter*> writing;
  while (!stopped_ && !(done && done())) {
    // Messages left over keep the wake descriptor readable: the poll below returns at once.
    for (std::size_t i = 0; i < kMessagesPerRound && !Holding(); ++i)
      if (DispatchMessages(1)) break;
    while (!deferred_.empty() && !stopped_) {
      auto task = std::move(deferred_.front());
      deferred_.erase(deferred_.begin());
      task();
    }
    if (stopped_) break;
    if (stopped_ || (done && done())) break;
    fds.clear();
    // Held, the queue's wake-up would only spin the loop: room in a writer ends the hold.
    fds.push_back({Holding() ? -1 : wakeFd_, POLLIN, 0});
    writing.clear();
    for (PacedWriter* writer : writers_) {
      if (writer->Empty() || writer->Failed()) continue;
      writing.push_back(writer);
      fds.push_back({writer->Fd(), POLLOUT, 0});
    }
    const std::size_t firstWatched = fds.size();
    for (const Watched& w : watched_) fds.push_back({w.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    }
    for (std::size_t i = 0; i < writing.size(); ++i)
      if (fds[1 + i].revents != 0) writing[i]->WriteSome();
    // A handler may watch or unwatch descriptors: look each ready one up again by its fd.
    for (std::size_t i = firstWatched; i < fds.size() && !stopped_; ++i) {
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
