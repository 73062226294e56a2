// A test that runs past its time is stopped here, shortly before ctest would kill it: ctest's
// kill loses what the program had not flushed, and says nothing of where it was stuck. Here
// the program names the test, prints every thread's stack (through gdb, where there is one)
// and ends with status 124. Compiled into each test program, like the fault reset.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

extern char** environ;

namespace {

#ifndef COMUNICACAO_TEST_TIMEOUT_S
#define COMUNICACAO_TEST_TIMEOUT_S 120
#endif
// Leaves ctest's own limit room for the stacks to be printed. COMUNICACAO_TEST_TIME_LIMIT_S
// sets another (0: none), for runs outside ctest such as the long proof.
std::chrono::seconds Limit() {
  const char* set = std::getenv("COMUNICACAO_TEST_TIME_LIMIT_S");
  return std::chrono::seconds(set != nullptr ? std::atol(set) : COMUNICACAO_TEST_TIMEOUT_S - 15);
}

void PrintStacks() {
  const std::string pid = std::to_string(getpid());
  // The stacks are this process's own: let the child attach whatever the ptrace scope.
  prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
  const char* argv[] = {
      "timeout", "10", "gdb", "-p", pid.c_str(), "-batch", "-nx", "-ex", "thread apply all bt",
      nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t child = -1;
  if (posix_spawnp(&child, "timeout", &actions, nullptr, const_cast<char**>(argv), environ) == 0) {
    int status = 0;
    waitpid(child, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

// Lives as long as the process (never destroyed), so its thread can never wait on a mutex
// that static destruction has taken away.
class Watchdog {
 public:
  Watchdog() {
    if (limit_.count() > 0) std::thread([this] { Watch(); }).detach();
  }

  void Started(std::string test) {
    std::lock_guard<std::mutex> lock(mutex_);
    test_ = std::move(test);
    deadline_ = Clock::now() + limit_;
    running_ = true;
    changed_.notify_all();
  }
  void Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
    changed_.notify_all();
  }

 private:
  using Clock = std::chrono::steady_clock;

  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!running_ || Clock::now() < deadline_) {
      if (running_) {
        changed_.wait_until(lock, deadline_);
      } else {
        changed_.wait(lock);
      }
    }
    const std::string test = test_;
    lock.unlock();  // so the test's own thread shows where it is stuck, not waiting for this
    std::fflush(stdout);
    std::fprintf(stderr, "\n%s has run for %lld s without ending: stopped; its threads:\n",
                 test.c_str(), static_cast<long long>(limit_.count()));
    PrintStacks();
    std::fflush(stderr);
    std::_Exit(124);
  }

  const std::chrono::seconds limit_ = Limit();
  std::mutex mutex_;
  std::condition_variable changed_;
  bool running_ = false;
  std::string test_;
  Clock::time_point deadline_;
};

class TimeLimitListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    watchdog_->Started(std::string(info.test_suite_name()) + "." + info.name());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { watchdog_->Ended(); }

  Watchdog* watchdog_ = new Watchdog;
};

const bool kRegistered = [] {
  // Line by line, so a failure's text is out before anything can stop the program.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::testing::UnitTest::GetInstance()->listeners().Append(new TimeLimitListener);
  return true;
}();

}  // namespace
