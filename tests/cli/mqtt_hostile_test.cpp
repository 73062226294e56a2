// comunicacao-cli --mqtt against brokers that break the rules (a scripted peer) and against a
// real mosquitto sending more than the device can be given: memory and the end stay bounded,
// only PREFIX/tx reaches the device, and what was not sent is counted and said.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "cli_process.h"
#include "hostile_broker.h"
#include "mqtt_broker.h"
#include "support/pty_pair.h"
#include "support/tcp_peer.h"

namespace {

using test::CliProcess;
using test::HostileBroker;
using test::PeakWatch;
using Clock = std::chrono::steady_clock;

// The program's own bound is 64 MiB of growth beyond its start (its resident memory, so a
// sanitizer's shadow counts too); the faults reach gigabytes.
constexpr std::uint64_t kPeakBoundKib = 200 * 1024;
constexpr std::uint64_t kKillKib = 2 * kPeakBoundKib;

long MsSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Under AddressSanitizer freed blocks are held back (its quarantine) and count as resident:
// a flood of small packets then reaches the memory bound before the count of unacknowledged
// messages, and either cut is the bound holding.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kFreedMemoryStaysResident = true;
#else
constexpr bool kFreedMemoryStaysResident = false;
#endif
constexpr char kGrewTooMuch[] =
    "made this program grow by more than 64 MiB (a packet too large, or too many); the "
    "connection is closed\n";

struct Attack {
  const char* name;
  const char* mode;
  const char* said;  // the reason the run ends with
  bool floodOfSmallPackets = false;
};

class CliHostileBrokerTest : public ::testing::TestWithParam<Attack> {
 protected:
  test::PtyPair instrument;
};

TEST_P(CliHostileBrokerTest, IsCutOffWithMemoryBoundedAndTheRunFails) {
  const Attack attack = GetParam();
  HostileBroker broker(attack.mode, "lab");
  CliProcess cli({instrument.SlavePath(), "--mqtt", broker.Url(), "--timeout", "60"});
  PeakWatch peak(cli.Pid(), kKillKib);
  ASSERT_TRUE(broker.WaitFor("subscribed")) << broker.Output() << cli.Stderr();
  const auto attacked = Clock::now();
  const std::optional<int> status = cli.WaitForExit(40000);
  const long endedMs = MsSince(attacked);
  EXPECT_FALSE(peak.Killed()) << "passed " << kKillKib / 1024 << " MiB";
  EXPECT_EQ(status, 1) << cli.Stderr();
  const bool grewTooMuch = cli.Stderr().find(kGrewTooMuch) != std::string::npos;
  EXPECT_TRUE(cli.Stderr().find(attack.said) != std::string::npos ||
              (attack.floodOfSmallPackets && kFreedMemoryStaysResident && grewTooMuch))
      << cli.Stderr();
  EXPECT_LT(peak.PeakKib(), kPeakBoundKib);
  std::cout << "[ measured ] " << attack.name << ": peak RSS " << peak.PeakKib() / 1024
            << " MiB, ended " << endedMs << " ms after the attack began\n";
}

INSTANTIATE_TEST_SUITE_P(
    Attacks, CliHostileBrokerTest,
    ::testing::Values(
        Attack{"QoS2NeverReleased", "qos2",
               "sent a QoS 2 message where QoS 1 was subscribed; the connection is closed\n"},
        Attack{"FloodUnread", "flood",
               "sent more than 1000 messages while not taking their acknowledgements; the "
               "connection is closed\n",
               true},
        Attack{"HugePacket", "big", kGrewTooMuch}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CliStrayTopicTest, OnlyPrefixTxReachesTheDeviceAndTheRestIsCounted) {
  test::PtyPair instrument(test::PtyPair::Start::kRaw);
  HostileBroker broker("stray", "lab");
  CliProcess cli({instrument.SlavePath(), "--mqtt", broker.Url()});
  ASSERT_TRUE(cli.WaitForStderr(" open at ")) << cli.Stderr();
  // The strays came first on the one connection: had any gone to the device, it would be here
  // before "yes".
  const std::vector<std::uint8_t> got = instrument.Receive(4);
  EXPECT_EQ(std::string(got.begin(), got.end()), "yes\n") << cli.Stderr();
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.WaitForExit(), 128 + SIGTERM) << cli.Stderr();
  EXPECT_NE(cli.Stderr().find(
                "comunicacao-cli: mqtt: 3 messages on topics other than lab/tx were ignored\n"),
            std::string::npos)
      << cli.Stderr();
}

// Nothing waited to be published, yet the run was to publish: it did not do its job.
TEST(CliMqttNeverConnectedTest, ARunNoBrokerAcceptedFails) {
  test::PtyPair instrument;
  test::TcpPeer::RefusingPort refusing;
  CliProcess cli({instrument.SlavePath(), "--mqtt",
                  "mqtt://127.0.0.1:" + std::to_string(refusing.Port()) + "/lab", "--timeout",
                  "1"});
  EXPECT_EQ(cli.WaitForExit(), 1) << cli.Stderr();
  EXPECT_NE(cli.Stderr().find("comunicacao-cli: mqtt: no broker at 127.0.0.1:" +
                              std::to_string(refusing.Port()) + " accepted the connection"),
            std::string::npos)
      << cli.Stderr();
}

class CliMqttTxTest : public ::testing::Test {
 protected:
  void Publish(const std::string& topic, const std::string& payload) {
    std::ofstream(dir.File("payload"), std::ios::binary) << payload;
    ASSERT_TRUE(test::RunShell("/usr/bin/mosquitto_pub -q 1 -h 127.0.0.1 -p " +
                               std::to_string(broker.Port()) + " -t " + topic + " -f " +
                               dir.File("payload")));
  }
  // Many messages, one per line of `lines`, in one connection.
  void PublishLines(const std::string& topic, int count) {
    std::ofstream file(dir.File("lines"));
    for (int i = 0; i < count; ++i) file << "m" << i << "\n";
    file.close();
    ASSERT_TRUE(test::RunShell("/usr/bin/mosquitto_pub -q 1 -h 127.0.0.1 -p " +
                               std::to_string(broker.Port()) + " -t " + topic + " -l < " +
                               dir.File("lines")));
  }

  test::TempDir dir;
  test::MqttBroker broker;
};

// More than the port can be handed is refused, said, and the run fails.
TEST_F(CliMqttTxTest, BytesRefusedOverTheLimitFailTheRun) {
  test::PtyPair instrument(test::PtyPair::Start::kRaw);
  CliProcess cli({instrument.SlavePath(), "--mqtt", broker.Url("lab"), "--timeout", "20"});
  ASSERT_TRUE(cli.WaitForStderr("mqtt: connected to ")) << cli.Stderr();
  Publish("lab/tx", std::string(2 << 20, 'z'));
  ASSERT_TRUE(
      cli.WaitForStderr("bytes from lab/tx were not sent: more came than the port "
                        "could be handed",
                        1, 20000))
      << cli.Stderr();
  cli.Signal(SIGINT);  // its own status, which the refusal does not hide
  EXPECT_EQ(cli.WaitForExit(), 128 + SIGINT) << cli.Stderr();
  EXPECT_NE(cli.Stderr().find("comunicacao-cli: mqtt: 2097152 bytes from lab/tx were refused "
                              "(more than 1024 KiB waiting for the port)\n"),
            std::string::npos)
      << cli.Stderr();
}

TEST_F(CliMqttTxTest, BytesRefusedOverTheLimitTurnACleanEndIntoAFailure) {
  test::PtyPair instrument(test::PtyPair::Start::kRaw);
  CliProcess cli({instrument.SlavePath(), "--mqtt", broker.Url("lab"), "--timeout", "4"});
  ASSERT_TRUE(cli.WaitForStderr("mqtt: connected to ")) << cli.Stderr();
  Publish("lab/tx", std::string(2 << 20, 'z'));
  EXPECT_EQ(cli.WaitForExit(20000), 1) << cli.Stderr();
  EXPECT_NE(cli.Stderr().find("comunicacao-cli: mqtt: 2097152 bytes from lab/tx were refused"),
            std::string::npos)
      << cli.Stderr();
}

// The device is a name that follows it: it vanishes with a hang-up and comes back later.
TEST_F(CliMqttTxTest, WhatComesWhileThePortIsClosedIsSaidOnceWithACount) {
  const std::string link = dir.File("ttyInstrument");
  auto device = std::make_unique<test::PtyPair>(test::PtyPair::Start::kRaw);
  std::filesystem::create_symlink(device->SlavePath(), link);
  CliProcess cli({link, "--reconnect", "--mqtt", broker.Url("lab")});
  ASSERT_TRUE(cli.WaitForStderr("mqtt: connected to ")) << cli.Stderr();
  device->CloseMaster();
  std::filesystem::remove(link);
  ASSERT_TRUE(cli.WaitForStderr(" hung up; reopening ")) << cli.Stderr();
  PublishLines("lab/tx", 5000);
  device = std::make_unique<test::PtyPair>(test::PtyPair::Start::kRaw);
  std::filesystem::create_symlink(device->SlavePath(), link);
  const std::string said =
      " from lab/tx came while the port was closed (or the run ending) and were not sent\n";
  ASSERT_TRUE(cli.WaitForStderr("reopened " + link + "\n")) << cli.Stderr();
  // The spell's end is the reopening: what came after it goes to the device, up to a last
  // message that comes after all of them.
  Publish("lab/tx", "END");
  std::string got;
  while (!got.ends_with("END")) {
    const std::vector<std::uint8_t> byte = device->Receive(1);
    ASSERT_EQ(byte.size(), 1u) << got << cli.Stderr();
    got += static_cast<char>(byte[0]);
  }
  cli.Signal(SIGTERM);
  EXPECT_EQ(cli.WaitForExit(), 128 + SIGTERM);
  const std::string& err = cli.Stderr();
  EXPECT_EQ(err.find("the port is closed"), std::string::npos) << err.substr(0, 2000);
  std::size_t times = 0;
  for (std::size_t at = err.find(said); at != std::string::npos; at = err.find(said, at + 1))
    ++times;
  EXPECT_EQ(times, 1u) << err.substr(0, 2000);
  // "comunicacao-cli: N messages (B bytes) from lab/tx came while ..."
  const std::size_t at = err.find(said);
  ASSERT_NE(at, std::string::npos) << err.substr(0, 2000);
  const std::size_t line = err.rfind('\n', at) + 1;
  const long counted = std::atol(err.c_str() + line + std::string("comunicacao-cli: ").size());
  EXPECT_EQ(counted + std::count(got.begin(), got.end(), 'm'), 5000) << err << got;
  EXPECT_LT(err.size(), 2000u) << err.substr(0, 2000);
}

}  // namespace
