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
// Puts the connection in `from`, then moves it to `to` as the publisher's own code does (under
// the lock, through its one checked move). For a publisher that was never started.
void MoveConnection(Publisher& publisher, ConnectionState from, ConnectionState to);

}  // namespace mqtt::testing
