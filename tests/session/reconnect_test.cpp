// The reconnecting's policy with the host's time and file system in the test's hands: which
// path a name is watched by, the watch on its nearest directory, the quick tries after each
// change, and the back-off for names with no path.
#include <gtest/gtest.h>
#include <session/reconnect.h>

#include <vector>

#include "fake_host.h"

namespace {

using session::Backoff;
using session::Reconnector;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(Reconnect, WhatANameIsWatchedByAndWhetherItIsReopened) {
  struct Case {
    const char* name;
    const char* path;
    session::ReopenRefusal refusal;
  };
  const auto none = session::ReopenRefusal::kNone;
  for (const Case& c :
       {Case{"COM1", "/dev/ttyS0", none}, Case{"com12", "/dev/ttyS11", none},
        Case{"\\\\.\\COM3", "/dev/ttyS2", none}, Case{"/dev/ttyUSB0", "/dev/ttyUSB0", none},
        Case{"/tmp/porta", "/tmp/porta", none}, Case{"socket://localhost:2000", "", none},
        Case{"rfc2217://10.0.0.5:3000", "", none}, Case{"sim:balanca", "", none},
        Case{"COM0", "", none}, Case{"COM1x", "", none},
        Case{"/dev/pts/7", "/dev/pts/7", session::ReopenRefusal::kPseudoTerminalByNumber}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(session::PathToWatch(c.name), c.path);
    EXPECT_EQ(session::ReopenRefusalFor(c.name), c.refusal);
  }
  // A name with no by-id link behind it is reopened as it is.
  EXPECT_EQ(session::ReopenNameFor("/tmp/no-such-device"), "/tmp/no-such-device");
}

struct Step {
  enum Kind { kConnect, kHangUp, kFail } kind;
  milliseconds at;        // time of the step since the start
  milliseconds expected;  // the delay it gives (kConnect: none)
};

TEST(Backoff, DelaysGrowUntilAConnectionHasLasted) {
  using S = Step;
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"FailedAttemptsDoubleUpToTheMaximum",
       {{S::kConnect, milliseconds(0), {}},
        {S::kHangUp, seconds(60), milliseconds(100)},
        {S::kFail, {}, milliseconds(200)},
        {S::kFail, {}, milliseconds(400)},
        {S::kFail, {}, milliseconds(800)},
        {S::kFail, {}, milliseconds(1600)},
        {S::kFail, {}, milliseconds(3200)},
        {S::kFail, {}, milliseconds(5000)},
        {S::kFail, {}, milliseconds(5000)}}},
      {"ConnectionsThatEndAtOnceKeepSlowingDown",
       {{S::kConnect, milliseconds(0), {}},
        {S::kHangUp, milliseconds(50), milliseconds(100)},
        {S::kConnect, milliseconds(200), {}},
        {S::kHangUp, milliseconds(250), milliseconds(200)},
        {S::kConnect, milliseconds(500), {}},
        {S::kHangUp, milliseconds(550), milliseconds(400)},
        {S::kConnect, seconds(1), {}},
        {S::kHangUp, seconds(9), milliseconds(800)}}},
      {"AConnectionThatLastedStartsAgainFromTheFirstDelay",
       {{S::kConnect, milliseconds(0), {}},
        {S::kHangUp, milliseconds(10), milliseconds(100)},
        {S::kFail, {}, milliseconds(200)},
        {S::kFail, {}, milliseconds(400)},
        {S::kConnect, seconds(1), {}},
        {S::kHangUp, seconds(11), milliseconds(100)},
        {S::kFail, {}, milliseconds(200)}}},
      {"TheFirstOpeningCountsAsAConnection",
       {{S::kConnect, milliseconds(0), {}},
        {S::kHangUp, milliseconds(9999), milliseconds(100)},
        {S::kConnect, milliseconds(10000), {}},
        {S::kHangUp, milliseconds(10001), milliseconds(200)}}},
  };
  for (const Case& c : cases) {
    Backoff backoff;
    const session::Time start = seconds(1000);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.kind) {
        case Step::kConnect:
          backoff.Connected(start + step.at);
          break;
        case Step::kHangUp:
          EXPECT_EQ(backoff.HungUp(start + step.at), step.expected) << c.name << " step " << i;
          break;
        case Step::kFail:
          EXPECT_EQ(backoff.Next(), step.expected) << c.name << " step " << i;
          break;
      }
    }
  }
}

class ReconnectorTest : public ::testing::Test {
 protected:
  // Advances by `by` and says how many tries came meanwhile.
  int TriesWithin(std::chrono::nanoseconds by) {
    const int before = due;
    fake.Advance(by);
    return due - before;
  }

  sessiontest::FakeHost fake;
  int due = 0;
  Reconnector reconnector{fake.host, [this] { ++due; }};
};

// The name's directory does not exist yet: the one above it is watched, nothing runs until a
// change, the watch follows the directory once it comes, and the name's coming brings a try.
TEST_F(ReconnectorTest, AWatchedNameIsTriedWhenItComesAndQuicklyAgainAfterEachChange) {
  fake.AddDirectory("/dev");
  reconnector.Start("/dev/serial/by-id/usb-adapter", fake.Now());
  EXPECT_EQ(fake.WatchedDirectories(), std::vector<std::string>{"/dev"});
  EXPECT_EQ(TriesWithin(seconds(60)), 0) << "no polling while nothing changes";

  fake.AddDirectory("/dev/serial");
  fake.Change("/dev");
  EXPECT_EQ(fake.WatchedDirectories(), std::vector<std::string>{"/dev/serial"});
  fake.AddDirectory("/dev/serial/by-id");
  fake.Change("/dev/serial");
  EXPECT_EQ(fake.WatchedDirectories(), std::vector<std::string>{"/dev/serial/by-id"});
  EXPECT_EQ(TriesWithin(seconds(60)), 0);

  fake.AddPath("/dev/serial/by-id/usb-adapter");
  fake.Change("/dev/serial/by-id");
  EXPECT_EQ(TriesWithin(milliseconds(0)), 1) << "tried at the loop's next round";

  // There but not opening: five quick tries, 100 ms doubling, then quiet until a change.
  for (const int delay : {100, 200, 400, 800, 1600}) {
    SCOPED_TRACE(delay);
    reconnector.Failed();
    EXPECT_EQ(TriesWithin(milliseconds(delay - 1)), 0);
    EXPECT_EQ(TriesWithin(milliseconds(1)), 1);
  }
  reconnector.Failed();
  EXPECT_EQ(TriesWithin(seconds(60)), 0);
  fake.Change("/dev/serial/by-id");  // udev gave the node its group, say
  EXPECT_EQ(TriesWithin(milliseconds(0)), 1);
  reconnector.Failed();
  EXPECT_EQ(TriesWithin(milliseconds(100)), 1) << "the quick tries start again";

  // Gone again: a failure brings no try, and the directory's going moves the watch up.
  fake.Remove("/dev/serial/by-id/usb-adapter");
  reconnector.Failed();
  EXPECT_EQ(TriesWithin(seconds(60)), 0);
  fake.Remove("/dev/serial/by-id");
  fake.Change("/dev/serial/by-id");
  EXPECT_EQ(fake.WatchedDirectories(), std::vector<std::string>{"/dev/serial"});

  reconnector.Stop();
  EXPECT_TRUE(fake.WatchedDirectories().empty());
  EXPECT_FALSE(reconnector.Watching());
}

TEST_F(ReconnectorTest, ANameThereAlreadyIsTriedAtOnce) {
  fake.AddDirectory("/tmp");
  fake.AddPath("/tmp/porta");
  reconnector.Start("/tmp/porta", fake.Now());
  EXPECT_EQ(reconnector.Path(), "/tmp/porta");
  EXPECT_EQ(TriesWithin(milliseconds(0)), 1);
  reconnector.Stop();
  fake.Change("/tmp");
  EXPECT_EQ(TriesWithin(seconds(60)), 0) << "nothing after Stop";
}

// No path: tries on the back-off, which starts again from 100 ms only after a connection that
// lasted.
TEST_F(ReconnectorTest, ANameWithoutAPathIsTriedOnTheBackOff) {
  reconnector.Connected(fake.Now());
  fake.Advance(seconds(11));
  reconnector.Start("socket://127.0.0.1:9", fake.Now());
  EXPECT_TRUE(fake.WatchedDirectories().empty());
  for (const int delay : {100, 200, 400, 800, 1600, 3200, 5000, 5000}) {
    SCOPED_TRACE(delay);
    EXPECT_EQ(TriesWithin(milliseconds(delay - 1)), 0);
    EXPECT_EQ(TriesWithin(milliseconds(1)), 1);
    reconnector.Failed();
  }
  reconnector.Stop();
  EXPECT_EQ(TriesWithin(seconds(60)), 0);

  // Connected, and hung up again at once: the delays go on from where they were.
  reconnector.Connected(fake.Now());
  reconnector.Start("socket://127.0.0.1:9", fake.Now());
  EXPECT_EQ(TriesWithin(milliseconds(4999)), 0);
  EXPECT_EQ(TriesWithin(milliseconds(1)), 1);
  reconnector.Stop();
}

}  // namespace
