/*
 * Runs a Publisher's internal steps with lock_ deliberately held or not held, or from a chosen
 * connection state; the free functions only forward to PublisherProbe, which touches lock_ and
 * state_ directly.
 */
#include <mqtt/testing.h>

#include <mutex>

namespace mqtt::testing {

struct PublisherProbe {
  static void CallLockedWithoutLock(Publisher& publisher) { publisher.NoteLocked("unguarded"); }
  static void SeverWithLockHeld(Publisher& publisher) {
    std::lock_guard hold(publisher.lock_);
    // The guard lives until the function returns, so this thread holds lock_ throughout the call.
    publisher.Sever();
  }
  static void CallBackWithLockHeld(Publisher& publisher) {
    std::lock_guard hold(publisher.lock_);
    Publisher::OnPublish(nullptr, &publisher, 1);
  }
  static void PublishArriving(Publisher& publisher) { publisher.OnPublishArriving(0); }
  static void MoveConnection(Publisher& publisher, ConnectionState from, ConnectionState to) {
    std::lock_guard hold(publisher.lock_);
    // Set directly, so MoveLocked starts from this value whatever the state was; one hold of lock_
    // covers both steps.
    publisher.state_ = from;
    publisher.MoveLocked(to);
  }
};

void CallLockedWithoutLock(Publisher& publisher) {
  PublisherProbe::CallLockedWithoutLock(publisher);
}

void SeverWithLockHeld(Publisher& publisher) {
  PublisherProbe::SeverWithLockHeld(publisher);
}

void CallBackWithLockHeld(Publisher& publisher) {
  PublisherProbe::CallBackWithLockHeld(publisher);
}

void PublishArriving(Publisher& publisher) {
  PublisherProbe::PublishArriving(publisher);
}

// The state held before the call is overwritten, not restored afterwards.
void MoveConnection(Publisher& publisher, ConnectionState from, ConnectionState to) {
  PublisherProbe::MoveConnection(publisher, from, to);
}

}  // namespace mqtt::testing
