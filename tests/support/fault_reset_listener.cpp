// Every test of every suite starts and ends with no armed fault, so one that fails (or returns
// early) with a fault still armed cannot make the next test in the same process fail for it.
// Compiled into each test program (an interface source of test_support, so no linker can drop
// it as unreferenced).
//
// With COMUNICACAO_FAULT_RESET_PROBE set, the program also gets two probe tests that show the
// reset at work: the first arms a fault for good and fails; the second needs that fault gone.
#include <gtest/gtest.h>
#include <platform/testing.h>

#include <cstdlib>

namespace {

class ClearFaultsListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { platform::testing::ClearFaults(); }
  void OnTestEnd(const ::testing::TestInfo&) override { platform::testing::ClearFaults(); }
};

class ArmsAFaultAndFails : public ::testing::Test {
  void TestBody() override {
    platform::testing::InjectFault(
        {platform::testing::FaultKind::CreateEvent, ERROR_NOT_ENOUGH_MEMORY, 0, -1});
    ADD_FAILURE() << "failed on purpose with a fault armed";
  }
};

class StartsWithNoFaultArmed : public ::testing::Test {
  void TestBody() override {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    EXPECT_NE(event, nullptr) << "the previous test's fault is still armed";
    if (event != nullptr) CloseHandle(event);
  }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClearFaultsListener);
  if (std::getenv("COMUNICACAO_FAULT_RESET_PROBE") != nullptr) {
    ::testing::RegisterTest("FaultResetProbe", "ArmsAFaultAndFails", nullptr, nullptr, __FILE__,
                            __LINE__, []() -> ::testing::Test* { return new ArmsAFaultAndFails; });
    ::testing::RegisterTest("FaultResetProbe", "StartsWithNoFaultArmed", nullptr, nullptr, __FILE__,
                            __LINE__,
                            []() -> ::testing::Test* { return new StartsWithNoFaultArmed; });
  }
  return true;
}();

}  // namespace
