// The publisher's checked rules, each broken on purpose in a child process and seen caught: its
// owner's members run on the thread that made it, a *Locked member needs the lock, Sever and
// libmosquitto's callbacks must not have it, the arrivals are counted on the network thread
// only, Start runs once, and the connection moves only as its table allows.
#include <checks/check.h>
#include <gtest/gtest.h>
#include <mqtt/connection_state.h>
#include <mqtt/publisher.h>
#include <mqtt/testing.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/rule_caught.h"
#include "support/tcp_peer.h"

namespace {

using mqtt::ConnectionState;
using mqtt::Publisher;

// The join makes the call synchronous: the action is over before this returns, so a lambda may
// capture the caller's locals by reference.
void OnAnotherThread(const std::function<void()>& action) {
  std::thread(action).join();
}

// Nothing listens there, and nothing is started unless a case starts it.
mqtt::PublisherConfig Config(std::uint16_t port = 1) {
  mqtt::PublisherConfig config;
  config.url.host = "127.0.0.1";
  config.url.port = port;
  config.url.prefix = "lab";
  config.clientId = "publisher-rules-test";
  return config;
}

class PublisherRules : public ::testing::Test {
 protected:
  // The skip returns from SetUp at once and gtest then leaves out the test body: in a build
  // without checks a broken rule would go unnoticed and every case would fail.
  void SetUp() override {
    if (!checks::kEnabled) GTEST_SKIP() << "built without checks";
    // In this style the child process runs the test binary afresh up to the statement under test,
    // rather than going on from a bare fork, which would carry over only the forking thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

struct ForeignCall {
  const char* name;
  // Takes the owning pointer, not the publisher, so that the Destructor case can reset it and run
  // the destructor on the foreign thread.
  std::function<void(std::unique_ptr<Publisher>&)> call;
  // gtest prints a parameter through this; without it a failure would show the struct's raw bytes.
  friend void PrintTo(const ForeignCall& c, std::ostream* os) { *os << c.name; }
};

class PublisherOnAnotherThread : public PublisherRules,
                                 public ::testing::WithParamInterface<ForeignCall> {};

TEST_P(PublisherOnAnotherThread, IsCaught) {
  // The publisher is made inside the statement, so the child's own thread is its owner and only
  // the call itself comes from elsewhere. The dot in "owner.s" matches the apostrophe.
  EXPECT_RULE_CAUGHT(
      {
        auto publisher = std::make_unique<Publisher>(Config());
        OnAnotherThread([&] { GetParam().call(publisher); });
      },
      "Publisher: its owner.s members run on the thread that made it");
}

// A new member meant for the owner's thread needs a row here. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Calls, PublisherOnAnotherThread,
    ::testing::Values(ForeignCall{"Start", [](auto& p) { p->Start(); }},
                      ForeignCall{"Publish", [](auto& p) { p->Publish("{}"); }},
                      ForeignCall{"SetLine", [](auto& p) { p->SetLine("9600 8N1"); }},
                      ForeignCall{"Take", [](auto& p) { p->Take(); }},
                      ForeignCall{"Stop", [](auto& p) { p->Stop(std::chrono::milliseconds(0)); }},
                      ForeignCall{"Destructor", [](auto& p) { p.reset(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PublisherRules, ItsLockRulesBrokenAreCaught) {
  // Each rule gets its own statement and a new publisher, because the first broken rule ends the
  // child and would hide those after it.
  EXPECT_RULE_CAUGHT(
      {
        Publisher publisher(Config());
        mqtt::testing::CallLockedWithoutLock(publisher);
      },
      "Publisher: a .Locked member runs with lock_ held");
  EXPECT_RULE_CAUGHT(
      {
        Publisher publisher(Config());
        mqtt::testing::SeverWithLockHeld(publisher);
      },
      "Publisher: Sever and ShutSocket run without lock_ held");
  EXPECT_RULE_CAUGHT(
      {
        Publisher publisher(Config());
        mqtt::testing::CallBackWithLockHeld(publisher);
      },
      "Publisher: libmosquitto is called without lock_ held");
}

// Nothing is started here, so the arrivals come only through the testing hook, made on threads
// other than the publisher's owner.
TEST_F(PublisherRules, ArrivalsOnASecondThreadAreCaught) {
  EXPECT_RULE_CAUGHT(
      {
        Publisher publisher(Config());
        OnAnotherThread([&] { mqtt::testing::PublishArriving(publisher); });
        OnAnotherThread([&] { mqtt::testing::PublishArriving(publisher); });
      },
      "Publisher: OnPublishArriving runs on the network thread");
}

TEST_F(PublisherRules, ASecondStartIsCaught) {
  // A listening peer gives the first Start a port that takes connections. Both calls come from the
  // owner's thread, so the thread rule cannot be the one that fires.
  test::TcpPeer broker;
  EXPECT_RULE_CAUGHT(
      {
        Publisher publisher(Config(broker.Port()));
        publisher.Start();
        publisher.Start();
      },
      "Publisher: Start runs once");
}

// One step, from a state to another, that the connection's table must refuse.
struct Move {
  const char* name;
  ConnectionState from;
  ConnectionState to;
  friend void PrintTo(const Move& m, std::ostream* os) { *os << m.name; }
};

class PublisherMoveNotAllowed : public PublisherRules,
                                public ::testing::WithParamInterface<Move> {};

TEST_P(PublisherMoveNotAllowed, IsCaught) {
  EXPECT_RULE_CAUGHT(
      {
        Publisher publisher(Config());
        mqtt::testing::MoveConnection(publisher, GetParam().from, GetParam().to);
      },
      "Publisher: the connection moves only as its table allows");
}

// Among the refused steps are leaving kStopped, which would bring an ended publisher back, and
// kConnected to itself, so a repeated state is not passed over as harmless. If the table comes to
// allow one of these moves, its row must go.
INSTANTIATE_TEST_SUITE_P(
    Moves, PublisherMoveNotAllowed,
    ::testing::Values(
        Move{"AcceptedBeforeStart", ConnectionState::kIdle, ConnectionState::kConnected},
        Move{"LostWhatNeverWas", ConnectionState::kConnecting, ConnectionState::kLost},
        Move{"CutAndAcceptedAgain", ConnectionState::kCut, ConnectionState::kConnected},
        Move{"CutDuringTheEnd", ConnectionState::kLeaving, ConnectionState::kCut},
        Move{"TheEndUndone", ConnectionState::kStopping, ConnectionState::kConnected},
        Move{"StoppedWithoutTheEnd", ConnectionState::kConnected, ConnectionState::kStopped},
        Move{"StartedAgainAfterTheEnd", ConnectionState::kStopped, ConnectionState::kConnecting},
        Move{"AcceptedTwice", ConnectionState::kConnected, ConnectionState::kConnected}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
