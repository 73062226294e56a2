// The fault reset of the shared test support (support/fault_reset_listener.cpp) is in every
// suite program: run as a child with its probe tests, each program shows a fault that a
// failed test left armed gone before the next test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace {

std::vector<std::string> SuitePrograms() {
  std::vector<std::string> programs;
  std::stringstream list(SUITE_PROGRAMS);  // ':'-separated, from the build
  for (std::string program; std::getline(list, program, ':');) {
    if (!program.empty()) programs.push_back(program);
  }
  return programs;
}

TEST(FaultReset, NoSuiteCarriesAFailedTestsFaultIntoTheNext) {
  const std::vector<std::string> programs = SuitePrograms();
  ASSERT_FALSE(programs.empty());
  setenv("COMUNICACAO_FAULT_RESET_PROBE", "1", 1);
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    test::PeerProcess child({program, "--gtest_filter=FaultResetProbe.*"});
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(child.WaitForOutput("tests from 1 test suite ran.", 60000)) << child.Output();
    child.WaitForOutput("FAILED TEST", 5000);  // the summary after it
    const std::string& output = child.Output();
    EXPECT_NE(output.find("[  FAILED  ] FaultResetProbe.ArmsAFaultAndFails"), std::string::npos)
        << output;
    EXPECT_NE(output.find("[       OK ] FaultResetProbe.StartsWithNoFaultArmed"), std::string::npos)
        << output;
  }
  unsetenv("COMUNICACAO_FAULT_RESET_PROBE");
}

}  // namespace
