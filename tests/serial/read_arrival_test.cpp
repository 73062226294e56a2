// When a read's first byte reached the port: for bytes that waited in the queue before the
// read, for bytes a pending read took as they came, and what a port says for a read it did
// not end. The simulated device puts fed bytes into the port before Feed returns, so each
// feed is bracketed by clock readings.
#include <gtest/gtest.h>
#include <platform/read_arrival.h>
#include <platform/sim_device.h>
#include <platform/winapi.h>

#include <chrono>

#include "serial/arrival_times.h"
#include "serial/overlapped_op.h"

using namespace serial_test;
using platform::sim::SimDevice;
using Clock = std::chrono::steady_clock;

namespace {

class ReadArrivalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_ = SimDevice::Register("sim:arrival");
    port_ = OpenPort("sim:arrival");
    ASSERT_NE(port_, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetIntervalTimeouts(port_, 50));
  }
  void TearDown() override {
    if (port_ != INVALID_HANDLE_VALUE) CloseHandle(port_);
  }
  // Feeds `bytes`; the times just before and after.
  std::pair<Clock::time_point, Clock::time_point> Fed(const std::string& bytes) {
    const Clock::time_point before = Clock::now();
    device_->Feed(bytes);
    return {before, Clock::now()};
  }

  std::shared_ptr<SimDevice> device_;
  HANDLE port_ = INVALID_HANDLE_VALUE;
};

TEST_F(ReadArrivalTest, QueuedBytesKeepTheTimeTheyCame) {
  const auto [before, after] = Fed("ab");
  Fed("cd");
  const Clock::time_point asked = Clock::now();
  OverlappedOp read;
  char buffer[3] = {};
  ASSERT_TRUE(ReadFile(port_, buffer, 3, nullptr, &read.ov)) << "the queue holds all three";
  Clock::time_point first;
  ASSERT_TRUE(platform::ReadFirstArrival(port_, &read.ov, &first));
  EXPECT_GE(first, before);
  EXPECT_LE(first, after);
  EXPECT_LT(first, asked);

  // The rest of the second feed leads the next read.
  const auto [before2, after2] = Fed("ef");
  ASSERT_TRUE(ReadFile(port_, buffer, 3, nullptr, &read.ov));
  ASSERT_TRUE(platform::ReadFirstArrival(port_, &read.ov, &first));
  EXPECT_LE(first, before2) << "'d' came with the second feed, before the third";
}

TEST_F(ReadArrivalTest, APendingReadKeepsTheTimeOfItsFirstByte) {
  OverlappedOp read;
  char buffer[16] = {};
  ASSERT_FALSE(ReadFile(port_, buffer, sizeof buffer, nullptr, &read.ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  const auto [before, after] = Fed("+4.5");
  Fed("678");  // within the interval: the same read
  const Outcome outcome = ResultOf(port_, read, true);
  ASSERT_TRUE(outcome.ok);
  Clock::time_point first;
  ASSERT_TRUE(platform::ReadFirstArrival(port_, &read.ov, &first));
  EXPECT_GE(first, before);  // in one read or two, its first byte is the first feed's
  EXPECT_LE(first, after);
}

TEST_F(ReadArrivalTest, OnlyTheReadThePortEndedLastHasOne) {
  Clock::time_point first;
  OverlappedOp never;
  EXPECT_FALSE(platform::ReadFirstArrival(port_, &never.ov, &first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  Fed("x");
  OverlappedOp read;
  char byte = 0;
  ASSERT_TRUE(ReadFile(port_, &byte, 1, nullptr, &read.ov));
  EXPECT_TRUE(platform::ReadFirstArrival(port_, &read.ov, &first));
  EXPECT_FALSE(platform::ReadFirstArrival(port_, &never.ov, &first)) << "another record's";

  // A read that ended with nothing (aborted) leaves none for its record.
  ASSERT_FALSE(ReadFile(port_, &byte, 1, nullptr, &read.ov));
  ASSERT_TRUE(PurgeComm(port_, PURGE_RXABORT));
  EXPECT_FALSE(platform::ReadFirstArrival(port_, &read.ov, &first));

  EXPECT_FALSE(platform::ReadFirstArrival(nullptr, &read.ov, &first));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ArrivalTimes, TheOldestByteLeftLeadsWhatIsTaken) {
  platform::serial::ArrivalTimes times;
  const Clock::time_point t0{};
  const auto at = [&](int ms) { return t0 + std::chrono::milliseconds(ms); };
  EXPECT_EQ(times.Take(1), std::nullopt);
  times.Add(0, at(1));
  times.Add(2, at(2));
  times.Add(3, at(3));
  times.Add(1, at(3));  // the same arrival, grown
  EXPECT_EQ(times.Take(1), at(2));
  EXPECT_EQ(times.Take(2), at(2));  // the second of the first arrival, then one of the next
  EXPECT_EQ(times.Take(0), std::nullopt);
  EXPECT_EQ(times.Take(10), at(3));  // all that is left
  EXPECT_EQ(times.Take(1), std::nullopt);
  times.Add(1, at(4));
  times.Clear();
  EXPECT_EQ(times.Take(1), std::nullopt);
}

}  // namespace
