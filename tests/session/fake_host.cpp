/*
 * Keeps the clock, timers, directory watches and path names that a test moves by hand. Timers and
 * watches enter themselves in the host's lists when built and leave them when destroyed, so the
 * lists hold living objects only, which the host does not own and must outlive. Advance takes due
 * timers from one list and Change tells the watches in the other, both running the callbacks on
 * the caller's stack. Callbacks may therefore alter the lists during either call.
 */
#include "fake_host.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace sessiontest {

class FakeHost::FakeTimer : public session::Timer {
 public:
  FakeTimer(FakeHost& host, std::function<void()> onFire)
      : host_(host), onFire_(std::move(onFire)) {
    host_.timers_.push_back(this);
  }
  ~FakeTimer() override { host_.timers_.remove(this); }
  // A negative delay counts as zero. Arming again replaces the earlier time and takes a new
  // number, so the timer goes behind others due at the same moment.
  void Arm(std::chrono::nanoseconds after) override {
    armed_ = true;
    due_ = host_.now_ + std::max(after, std::chrono::nanoseconds(0));
    order_ = ++host_.armings_;
  }
  void Disarm() override { armed_ = false; }
  bool Armed() const override { return armed_; }

  FakeHost& host_;
  std::function<void()> onFire_;
  bool armed_ = false;
  session::Time due_{};
  std::uint64_t order_ = 0;
};

class FakeHost::FakeWatch : public session::DirectoryWatch {
 public:
  FakeWatch(FakeHost& host, std::string directory, std::function<void()> onChange)
      : host_(host), directory_(std::move(directory)), onChange_(std::move(onChange)) {
    host_.watches_.push_back(this);
  }
  ~FakeWatch() override { host_.watches_.remove(this); }

  FakeHost& host_;
  std::string directory_;
  std::function<void()> onChange_;
};

FakeHost::FakeHost() = default;

// A timer or watch left over would keep a reference to a dead host and use it in its own
// destructor.
FakeHost::~FakeHost() {
  EXPECT_TRUE(timers_.empty()) << "timers outlive the host";
  EXPECT_TRUE(watches_.empty()) << "watches outlive the host";
}

void FakeHost::Advance(std::chrono::nanoseconds by) {
  const session::Time until = now_ + by;
  for (int fired = 0;; ++fired) {
    // A callback that arms its timer for 0 again stays due for ever; the bound turns that endless
    // loop into a test failure.
    ASSERT_LT(fired, 100000) << "timers keep firing without the time moving on";
    FakeTimer* next = nullptr;
    // The list is searched anew for each firing, because the last callback may have armed,
    // disarmed or destroyed timers.
    for (FakeTimer* t : timers_) {
      if (!t->armed_ || t->due_ > until) continue;
      if (next == nullptr || t->due_ < next->due_ ||
          (t->due_ == next->due_ && t->order_ < next->order_))
        next = t;
    }
    if (next == nullptr) break;
    // After a Jump a timer can be overdue, and the clock must not go back for it: due at 5 ms with
    // the clock at 8 ms, it fires at 8 ms.
    now_ = std::max(now_, next->due_);
    // Disarmed before the call, so that a callback arming the same timer again is not undone.
    next->armed_ = false;
    // Called through a copy, since the callback may destroy its timer and the function stored
    // there.
    const std::function<void()> onFire = next->onFire_;
    onFire();
  }
  now_ = until;
}

std::size_t FakeHost::ArmedTimers() const {
  return static_cast<std::size_t>(
      std::count_if(timers_.begin(), timers_.end(), [](const FakeTimer* t) { return t->armed_; }));
}

// After a Jump this can be earlier than Now(), when an overdue timer has not fired yet.
session::Time FakeHost::NextDue() const {
  session::Time next = now_;
  bool any = false;
  for (const FakeTimer* t : timers_) {
    if (!t->armed_) continue;
    next = any ? std::min(next, t->due_) : t->due_;
    any = true;
  }
  return next;
}

std::unique_ptr<session::Timer> FakeHost::MakeTimer(std::function<void()> onFire) {
  return std::make_unique<FakeTimer>(*this, std::move(onFire));
}

std::unique_ptr<session::DirectoryWatch> FakeHost::WatchDirectory(const std::string& directory,
                                                                  std::function<void()> onChange) {
  return std::make_unique<FakeWatch>(*this, directory, std::move(onChange));
}

bool FakeHost::Exists(const std::string& path) const {
  return paths_.count(path) > 0 || directories_.count(path) > 0;
}

bool FakeHost::IsDirectory(const std::string& path) const {
  return directories_.count(path) > 0;
}

// No watch hears of the removal until the test calls Change.
void FakeHost::Remove(const std::string& path) {
  paths_.erase(path);
  directories_.erase(path);
}

void FakeHost::Change(const std::string& directory) {
  // A callback may end its own watch and start another: each watch there now is told once,
  // if it is still there when its turn comes.
  const std::vector<FakeWatch*> watching(watches_.begin(), watches_.end());
  for (FakeWatch* w : watching) {
    // The address is looked up before anything is read through it, as the watch may be gone.
    if (std::find(watches_.begin(), watches_.end(), w) == watches_.end()) continue;
    if (w->directory_ != directory) continue;
    const std::function<void()> onChange = w->onChange_;  // it may end its watch
    onChange();
  }
}

std::vector<std::string> FakeHost::WatchedDirectories() const {
  std::vector<std::string> directories;
  for (const FakeWatch* w : watches_) directories.push_back(w->directory_);
  return directories;
}

}  // namespace sessiontest
