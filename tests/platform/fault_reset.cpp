// Every test starts with no armed fault, whatever the previous one left behind.
#include <gtest/gtest.h>
#include <platform/testing.h>

namespace {

class ClearFaultsListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { platform::testing::ClearFaults(); }
  void OnTestEnd(const ::testing::TestInfo&) override { platform::testing::ClearFaults(); }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ClearFaultsListener);
  return true;
}();

}  // namespace
