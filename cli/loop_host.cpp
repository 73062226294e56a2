/*
 * Gives the session timers and directory watches that run on the console program's event loop.
 * Each object owns its descriptors, has the loop watch them once it is made and ends that in its
 * destructor, so the loop must outlive it. A readable descriptor makes the loop run a lambda
 * holding the object's address, which calls the callback given at construction. That call is the
 * handler's last step, because nothing of the object may be touched after it.
 */
#include "loop_host.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>

#include "timer.h"

namespace cli {

namespace {

class LoopTimer : public session::Timer {
 public:
  LoopTimer(EventLoop& loop, std::function<void()> onFire)
      : loop_(loop), onFire_(std::move(onFire)) {
    loop_.Watch(timer_.Fd(), [this] {
      if (timer_.Take() == 0 || !armed_) return;
      // Cleared before the call, so a callback that arms this timer again finds it still armed
      // afterwards.
      armed_ = false;
      const std::function<void()> onFire = onFire_;  // it may be destroyed by what it does
      onFire();
    });
  }
  ~LoopTimer() override { loop_.Unwatch(timer_.Fd()); }

  void Arm(std::chrono::nanoseconds after) override {
    armed_ = true;
    timer_.Arm(after);  // 0 or less: a nanosecond, at once
  }
  void Disarm() override {
    armed_ = false;
    timer_.Disarm();
  }
  bool Armed() const override { return armed_; }

 private:
  EventLoop& loop_;
  cli::Timer timer_;
  std::function<void()> onFire_;
  bool armed_ = false;
};

class InotifyWatch : public session::DirectoryWatch {
 public:
  InotifyWatch(EventLoop& loop, const std::string& directory, std::function<void()> onChange)
      : loop_(loop), onChange_(std::move(onChange)) {
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    constexpr std::uint32_t kChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
    if (inotify_add_watch(fd_, directory.c_str(), kChanges) >= 0) {
      loop_.Watch(fd_, [this] { OnReadable(fd_); });
    } else {
      // inotify_add_watch is not tried again here; the one-second ticks only call onChange until
      // this object goes.
      retry_.Arm(std::chrono::seconds(1), std::chrono::seconds(1));
      loop_.Watch(retry_.Fd(), [this] { OnReadable(-1); });
    }
  }
  ~InotifyWatch() override {
    loop_.Unwatch(fd_);
    loop_.Unwatch(retry_.Fd());
    close(fd_);
  }

 private:
  void OnReadable(int fd) {
    if (fd >= 0) {
      alignas(inotify_event) char events[4096];
      // What the events say is not looked at. Reading until the non-blocking descriptor has no
      // more turns a batch of changes into one call.
      while (read(fd, events, sizeof events) > 0) {
      }
    } else if (retry_.Take() == 0) {
      return;
    }
    const std::function<void()> onChange = onChange_;  // it may end this watch
    onChange();
  }

  EventLoop& loop_;
  std::function<void()> onChange_;
  int fd_ = -1;
  cli::Timer retry_;
};

}  // namespace

std::unique_ptr<session::Timer> LoopHost::MakeTimer(std::function<void()> onFire) {
  return std::make_unique<LoopTimer>(loop_, std::move(onFire));
}

std::unique_ptr<session::DirectoryWatch> LoopHost::WatchDirectory(const std::string& directory,
                                                                  std::function<void()> onChange) {
  return std::make_unique<InotifyWatch>(loop_, directory, std::move(onChange));
}

}  // namespace cli
