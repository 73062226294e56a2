// The line session's host on the console program's loop: its timers fire from the loop (and
// may be armed again from their own callback), and a directory watch says when an entry comes,
// may end itself from its callback, and for a directory it cannot watch still says a change,
// so the session looks again.
#include "loop_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>

#include "event_loop.h"
#include "support/files.h"
#include "timer.h"

namespace {

using namespace std::chrono_literals;

// Runs the loop until `done`, or fails after a generous bound.
void RunUntil(cli::EventLoop& loop, const std::function<bool()>& done) {
  cli::Timer bound;
  bool late = false;
  bound.Arm(10s);
  loop.Watch(bound.Fd(), [&] {
    late = bound.Take() != 0;
    loop.Stop();
  });
  loop.Run([&] { return done() || late; });
  loop.Unwatch(bound.Fd());
  EXPECT_FALSE(late) << "not within 10 s";
}

TEST(LoopHost, TimersFireFromTheLoopAndMayBeArmedAgainFromTheirCallback) {
  cli::EventLoop loop;
  cli::LoopHost host(loop);
  int fired = 0;
  std::unique_ptr<session::Timer> timer;
  timer = host.MakeTimer([&] {
    if (++fired < 3) timer->Arm(1ms);
  });
  timer->Arm(0ns);  // at once: the loop's next round
  EXPECT_TRUE(timer->Armed());
  EXPECT_EQ(fired, 0) << "never from inside Arm";
  RunUntil(loop, [&] { return fired == 3; });
  EXPECT_FALSE(timer->Armed());

  // Disarmed, it does not fire; destroyed, its descriptor leaves the loop.
  timer->Arm(1ms);
  timer->Disarm();
  bool later = false;
  auto other = host.MakeTimer([&] { later = true; });
  other->Arm(20ms);
  RunUntil(loop, [&] { return later; });
  EXPECT_EQ(fired, 3);
  timer.reset();
  other.reset();
}

TEST(LoopHost, ADirectoryWatchSaysWhenAnEntryComesAndMayEndItselfThen) {
  cli::EventLoop loop;
  cli::LoopHost host(loop);
  test::TempDir dir;
  EXPECT_TRUE(host.IsDirectory(dir.Path()));
  EXPECT_FALSE(host.Exists(dir.File("ttyUSB0")));
  int changes = 0;
  std::unique_ptr<session::DirectoryWatch> watch;
  watch = host.WatchDirectory(dir.Path(), [&] {
    ++changes;
    watch.reset();  // as the session does when the nearest directory moved
  });
  std::ofstream(dir.File("ttyUSB0")) << "";
  RunUntil(loop, [&] { return changes == 1; });
  EXPECT_TRUE(host.Exists(dir.File("ttyUSB0")));
  EXPECT_FALSE(host.IsDirectory(dir.File("ttyUSB0")));

  // One that cannot be watched is said to have changed, so it is looked at again.
  auto gone = host.WatchDirectory(dir.File("no-such-directory"), [&] { ++changes; });
  RunUntil(loop, [&] { return changes == 2; });
}

}  // namespace
