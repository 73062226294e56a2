// The session's state table, every pair of states, and its rules broken on purpose in a child
// process and seen caught: a move the table does not have, and a session called from a thread
// other than the one that made it.
#include <checks/check.h>
#include <gtest/gtest.h>
#include <session/line_session.h>
#include <session/line_state.h>

#include <functional>
#include <memory>
#include <thread>

#include "fake_host.h"
#include "support/rule_caught.h"

namespace {

using session::State;

constexpr State kAll[] = {State::kClosed,       State::kOpening,      State::kOpen,
                          State::kDisconnected, State::kReconnecting, State::kClosing};

TEST(LineState, MovesOnlyAlongItsTable) {
  // Rows: from; columns: to, in kAll's order.
  const bool table[6][6] = {
      // closed opening open  disc.  recon. closing
      {false, true, false, false, false, false},  // closed
      {true, false, true, false, true, true},     // opening
      {false, false, false, true, false, true},   // open
      {true, true, false, false, true, false},    // disconnected
      {true, true, false, true, false, false},    // reconnecting
      {true, false, false, false, false, false},  // closing
  };
  for (std::size_t from = 0; from < 6; ++from)
    for (std::size_t to = 0; to < 6; ++to)
      EXPECT_EQ(session::MoveAllowed(kAll[from], kAll[to]), table[from][to])
          << session::StateName(kAll[from]) << " -> " << session::StateName(kAll[to]);
}

class LineSessionRules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!checks::kEnabled) GTEST_SKIP() << "built without checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(LineSessionRules, AMoveTheTableDoesNotHaveIsCaught) {
  EXPECT_RULE_CAUGHT(
      {
        session::LineState state;
        state.Move(State::kOpen);  // closed -> open skips the opening
      },
      "LineSession: its state moves only as its table allows");
}

TEST_F(LineSessionRules, ASessionDrivenFromAnotherThreadIsCaught) {
  const auto onAnotherThread =
      [](const std::function<void(std::unique_ptr<session::LineSession>&)>& call) {
        sessiontest::FakeHost fake;
        TSerialLine line(nullptr);
        auto made = std::make_unique<session::LineSession>(line, fake.host, nullptr);
        std::thread([&] { call(made); }).join();
      };
  EXPECT_RULE_CAUGHT(onAnotherThread([](auto& s) { s->Open(); }),
                     "LineSession: runs on the thread that made it");
  EXPECT_RULE_CAUGHT(onAnotherThread([](auto& s) { s->Send("x", 1); }),
                     "LineSession: runs on the thread that made it");
  EXPECT_RULE_CAUGHT(onAnotherThread([](auto& s) { s.reset(); }),
                     "LineSession: runs on the thread that made it");
}

}  // namespace
