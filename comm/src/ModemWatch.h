// Whether an opening's read thread listens for modem-line changes, and the one way the port's
// event mask is set while the thread runs.
//
// The component listens only while OnModemLines is set, and the handler may be set or cleared
// while the port is open: the mask then changes at once. The read thread sets the mask at its
// start and the owner at each change, both here, so the last change always wins. A new mask ends
// the thread's pending comm-event wait with a word of 0; the thread asks ChangedSinceLastAsked
// to tell that from an event no mask asked for.
//
// Thread rules: Change on the owner's thread (the component's), SetMask, Stop and
// ChangedSinceLastAsked on the read thread, Watching on either; all under lock_, which is taken
// before the port's own (the platform's calls made under it never wait for either thread).
#pragma once

#include <platform/winapi.h>

#include <atomic>
#include <mutex>

class ModemWatch {
 public:
  static constexpr DWORD kModemLineEvents = EV_CTS | EV_DSR | EV_RLSD | EV_RING;

  explicit ModemWatch(bool watching = false) : watching_(watching) {}

  // Owner: listen or not from now on. The port's mask follows at once once the read thread has
  // set it up (and until it stops); before, the thread's start takes it.
  void Change(HANDLE port, bool watching) {
    std::lock_guard<std::mutex> lock(lock_);
    if (watching == watching_.load(std::memory_order_relaxed)) return;
    watching_.store(watching, std::memory_order_relaxed);
    ++changes_;
    if (maskSet_) SetCommMask(port, MaskLocked());
  }
  bool Watching() const { return watching_.load(std::memory_order_relaxed); }

  // Read thread, at its start: the mask as it is wanted now.
  BOOL SetMask(HANDLE port) {
    std::lock_guard<std::mutex> lock(lock_);
    const BOOL set = SetCommMask(port, MaskLocked());
    maskSet_ = set != FALSE;
    seen_ = changes_;
    return set;
  }
  // Read thread, before it ends its wait: no change sets the mask any more.
  void Stop() {
    std::lock_guard<std::mutex> lock(lock_);
    maskSet_ = false;
  }
  // Read thread: whether the owner changed the mask since the thread last asked (or set it).
  bool ChangedSinceLastAsked() {
    std::lock_guard<std::mutex> lock(lock_);
    const bool changed = changes_ != seen_;
    seen_ = changes_;
    return changed;
  }

 private:
  DWORD MaskLocked() const {
    return EV_ERR | (watching_.load(std::memory_order_relaxed) ? kModemLineEvents : 0);
  }

  std::mutex lock_;
  std::atomic<bool> watching_;
  bool maskSet_ = false;
  unsigned changes_ = 0;
  unsigned seen_ = 0;
};
