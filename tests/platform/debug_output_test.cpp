// Debugger output: silent unless shown, by the environment or by ShowDebugOutput; a capture gets
// every text either way.
#include <gtest/gtest.h>
#include <platform/debug_output.h>
#include <platform/testing.h>
#include <platform/winapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::testing::DebugOutputCapture;

// Restores the setting a test changed, so the next one starts from the environment's.
class DebugOutput : public ::testing::Test {
 protected:
  void TearDown() override { platform::ShowDebugOutput(shownAtStart_); }

 private:
  bool shownAtStart_ = platform::DebugOutputShown();
};

std::string StderrOf(const char* text) {
  ::testing::internal::CaptureStderr();
  OutputDebugStringA(text);
  return ::testing::internal::GetCapturedStderr();
}

TEST_F(DebugOutput, ReachesStderrOnlyWhileShown) {
  platform::ShowDebugOutput(false);
  EXPECT_EQ(StderrOf("Time to Exit"), "");
  platform::ShowDebugOutput(true);
  EXPECT_EQ(StderrOf("Time to Exit"), "Time to Exit\n");
  platform::ShowDebugOutput(false);
  EXPECT_EQ(StderrOf("Time to Exit"), "");
}

TEST_F(DebugOutput, CaptureGetsEveryTextWhateverTheSettingAndNothingReachesStderr) {
  DebugOutputCapture capture;
  platform::ShowDebugOutput(false);
  EXPECT_EQ(StderrOf("hidden"), "");
  platform::ShowDebugOutput(true);
  EXPECT_EQ(StderrOf("shown"), "");
  EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"hidden", "shown"}));
}

// The environment is read once, at first use, so each case runs in a fresh process (a death
// test in the style that re-executes this program) whose exit code says whether it was shown.
struct EnvironmentCase {
  const char* name;
  const char* value;  // nullptr: unset
  bool shown;
};

class DebugOutputEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(DebugOutputEnvironment, DecidesTheSettingAtStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const EnvironmentCase& c = GetParam();
  if (c.value == nullptr) {
    unsetenv("COMUNICACAO_DEBUG_OUTPUT");
  } else {
    setenv("COMUNICACAO_DEBUG_OUTPUT", c.value, 1);
  }
  const char* expectedStderr = c.shown ? "^from the environment\n$" : "^$";
  EXPECT_EXIT(
      {
        OutputDebugStringA("from the environment");
        std::exit(platform::DebugOutputShown() ? 1 : 0);
      },
      ::testing::ExitedWithCode(c.shown ? 1 : 0), expectedStderr);
  unsetenv("COMUNICACAO_DEBUG_OUTPUT");
}

INSTANTIATE_TEST_SUITE_P(Values, DebugOutputEnvironment,
                         ::testing::Values(EnvironmentCase{"Unset", nullptr, false},
                                           EnvironmentCase{"Zero", "0", false},
                                           EnvironmentCase{"One", "1", true},
                                           EnvironmentCase{"AnyOtherText", "yes", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
