// The console program's thread rules, each broken on purpose in a child process and seen
// caught: its event loop and its session run on the thread that made them (the component's
// user-interface thread, whose message queue the loop serves).
#include <checks/check.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "event_loop.h"
#include "keyboard.h"
#include "options.h"
#include "paced_writer.h"
#include "session.h"
#include "signals.h"
#include "support/rule_caught.h"

namespace {

void OnAnotherThread(const std::function<void()>& action) {
  std::thread(action).join();
}

class FrontEndRules : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!checks::kEnabled) GTEST_SKIP() << "built without checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

struct LoopCall {
  const char* name;
  std::function<void(std::unique_ptr<cli::EventLoop>&)> call;
  friend void PrintTo(const LoopCall& c, std::ostream* os) { *os << c.name; }
};

class EventLoopOnAnotherThread : public FrontEndRules,
                                 public ::testing::WithParamInterface<LoopCall> {};

TEST_P(EventLoopOnAnotherThread, IsCaught) {
  EXPECT_RULE_CAUGHT(
      {
        auto loop = std::make_unique<cli::EventLoop>();
        OnAnotherThread([&] { GetParam().call(loop); });
      },
      "EventLoop: runs on the thread that made it");
}

// Each call would do nothing harmful on the right thread: the check comes first.
INSTANTIATE_TEST_SUITE_P(
    Calls, EventLoopOnAnotherThread,
    ::testing::Values(LoopCall{"Watch", [](auto& l) { l->Watch(0, [] {}); }},
                      LoopCall{"Unwatch", [](auto& l) { l->Unwatch(0); }},
                      LoopCall{"UnwatchAll", [](auto& l) { l->UnwatchAll(); }},
                      LoopCall{"AddWriter",
                               [](auto& l) {
                                 cli::PacedWriter writer(-1, 1, cli::PacedWriter::AtBound::kDrop);
                                 l->AddWriter(writer);
                               }},
                      LoopCall{"HoldMessagesWhile",
                               [](auto& l) { l->HoldMessagesWhile([] { return false; }); }},
                      LoopCall{"Defer", [](auto& l) { l->Defer([] {}); }},
                      LoopCall{"Run", [](auto& l) { l->Run([] { return true; }); }},
                      LoopCall{"Stop", [](auto& l) { l->Stop(); }},
                      LoopCall{"Stopped", [](auto& l) { l->Stopped(); }},
                      LoopCall{"DispatchMessages", [](auto& l) { l->DispatchMessages(0); }}),
    [](const auto& info) { return std::string(info.param.name); });

// A session with nothing to open: made, and then run or destroyed from another thread.
TEST_F(FrontEndRules, ASessionDrivenFromAnotherThreadIsCaught) {
  const auto session = [](const std::function<void(std::unique_ptr<cli::Session>&)>& call) {
    cli::Options options;
    cli::StopSignals signals;
    cli::Keyboard keyboard(-1);
    auto made = std::make_unique<cli::Session>(options, signals, keyboard);
    OnAnotherThread([&] { call(made); });
  };
  EXPECT_RULE_CAUGHT(session([](auto& s) { s->Run(); }),
                     "Session: runs on the thread that made it");
  EXPECT_RULE_CAUGHT(session([](auto& s) { s.reset(); }),
                     "Session: runs on the thread that made it");
}

}  // namespace
