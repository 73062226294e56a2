// Test hooks of the publisher: each breaks one of its checked rules on purpose, for the tests
// that see the rule caught (in a child process: a broken rule aborts). Production code never
// calls these.
#pragma once

#include <mqtt/connection_state.h>
#include <mqtt/publisher.h>

namespace mqtt::testing {

// Calls a member that needs the publisher's lock without taking it.
void CallLockedWithoutLock(Publisher& publisher);
// Calls Sever, which must run without the lock, with the lock held.
void SeverWithLockHeld(Publisher& publisher);
// Calls one of libmosquitto's callbacks (an acknowledgement) with the lock held, as a call
// into the library under the lock would.
void CallBackWithLockHeld(Publisher& publisher);
// What the log callback does as a QoS 0 message arrives, on the calling thread: only the
// network thread may.
void PublishArriving(Publisher& publisher);
// Puts the connection in `from`, then moves it to `to` as the publisher's own code does (under
// the lock, through its one checked move). For a publisher that was never started.
void MoveConnection(Publisher& publisher, ConnectionState from, ConnectionState to);

}  // namespace mqtt::testing
