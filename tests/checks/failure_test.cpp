// What a failed check does. Aborting: its line ("Check failed: <rule> (file:line)") goes to
// standard error, and nothing else runs before the abort (not even the failure output, whose
// lock may be the one held wrongly). Going on: each check's line goes once to standard error and
// once to the failure output, however often that check fails, and the program goes on.
#include <checks/check.h>
#include <checks/failure_output.h>
#include <checks/testing.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::vector<std::string> g_output;

void Record(const char* line) {
  g_output.emplace_back(line);
}

[[noreturn]] void ExitFromTheOutput(const char*) {
  std::_Exit(7);
}

void BreakTheFirstRule() {
  COMUNICACAO_CHECK(false, "Failure: the first rule");
}

void BreakTheSecondRule() {
  COMUNICACAO_CHECK(1 + 1 == 3, "Failure: the second rule");
}

// Standard error from here on, as written to a file of its own.
class CapturedStderr {
 public:
  CapturedStderr() : file_(std::tmpfile()) {
    std::fflush(stderr);
    dup2(fileno(file_), STDERR_FILENO);
  }
  std::vector<std::string> Lines() {
    std::fflush(stderr);
    std::rewind(file_);
    std::vector<std::string> lines;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, file_) != nullptr) lines.emplace_back(buffer);
    return lines;
  }

 private:
  std::FILE* file_;
};

int CountStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  int count = 0;
  for (const std::string& line : lines) count += line.rfind(start, 0) == 0 ? 1 : 0;
  return count;
}

class FailedCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!checks::kEnabled) GTEST_SKIP() << "built without checks";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

TEST_F(FailedCheck, AbortingWritesItsLineToStandardErrorOnly) {
  EXPECT_EXIT(
      {
        checks::testing::SetFailureAborts(true);
        checks::SetFailureOutput(&ExitFromTheOutput);
        BreakTheFirstRule();
      },
      ::testing::KilledBySignal(SIGABRT),
      "Check failed: Failure: the first rule \\(.*failure_test\\.cpp:[0-9]+\\)");
}

TEST_F(FailedCheck, GoingOnLogsEachCheckOnceToStandardErrorAndTheOutput) {
  EXPECT_EXIT(
      {
        checks::testing::SetFailureAborts(false);
        checks::SetFailureOutput(&Record);
        CapturedStderr captured;
        for (int i = 0; i < 3; ++i) BreakTheFirstRule();
        for (int i = 0; i < 2; ++i) BreakTheSecondRule();
        const std::vector<std::string> lines = captured.Lines();
        const char first[] = "Check failed: Failure: the first rule (";
        const char second[] = "Check failed: Failure: the second rule (";
        // One digit for each count that is wrong: standard error's two, then the output's.
        const int status = (CountStartingWith(lines, first) != 1) * 1 +
                           (CountStartingWith(lines, second) != 1) * 2 +
                           (CountStartingWith(g_output, first) != 1) * 4 +
                           (CountStartingWith(g_output, second) != 1) * 8 +
                           (lines.size() != 2 || g_output.size() != 2) * 16;
        std::exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
