// comunicacao-cli --mqtt over TLS to a real mosquitto whose certificate is refused: the run
// ends at once with status 1, saying which of the certificate's faults it was.
#include <gtest/gtest.h>

#include <string>

#include "cli_process.h"
#include "support/pty_pair.h"
#include "tls_broker.h"

namespace {

using test::CliProcess;
using test::TlsBroker;

// One broken certificate setup and the reason the run must give for it.
struct Refusal {
  const char* name;
  TlsBroker::Certificate certificate;
  bool withCa;       // --mqtt-ca names the test's CA; else the system's store is asked
  const char* said;  // after "mqtt: localhost:PORT: "
};

class CliMqttTlsRefusalTest : public ::testing::TestWithParam<Refusal> {};

// The wait of 20 s is shorter than the run's own --timeout of 60 s, so an exit seen here comes
// from the refusal and not from the time running out.
TEST_P(CliMqttTlsRefusalTest, EndsTheRunAsAFailureSayingWhy) {
  const Refusal refusal = GetParam();
  TlsBroker broker(refusal.certificate);
  test::PtyPair instrument;
  std::vector<std::string> args = {instrument.SlavePath(), "--mqtt", broker.Url("lab"), "--timeout",
                                   "60"};
  if (refusal.withCa) args.insert(args.end(), {"--mqtt-ca", broker.CaFile()});
  CliProcess cli(args);
  EXPECT_EQ(cli.WaitForExit(20000), 1) << cli.Stderr();
  // The match runs from the program's name to the newline, so a reason with anything added behind
  // it fails too.
  EXPECT_NE(cli.Stderr().find("comunicacao-cli: mqtt: localhost:" + std::to_string(broker.Port()) +
                              ": " + refusal.said + "\n"),
            std::string::npos)
      << cli.Stderr();
  // The refusal must come before the connection is ever reported as made.
  EXPECT_EQ(cli.Stderr().find("mqtt: connected"), std::string::npos) << cli.Stderr();
}

// Each row has a single fault. Expired and OtherName are given the CA, so an unknown signer cannot
// be the reason; UnknownCa uses the good certificate and lacks only --mqtt-ca.
INSTANTIATE_TEST_SUITE_P(
    Certificates, CliMqttTlsRefusalTest,
    ::testing::Values(Refusal{"Expired", TlsBroker::Certificate::kExpired, true,
                              "the broker's certificate has expired"},
                      Refusal{"UnknownCa", TlsBroker::Certificate::kGood, false,
                              "the broker's certificate is signed by a CA not trusted here "
                              "(--mqtt-ca names one)"},
                      Refusal{"OtherName", TlsBroker::Certificate::kOtherName, true,
                              "the broker's certificate is not made out to localhost"}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of UnknownCa: the same good certificate, with the CA now named, must connect.
// This shows that the refusal there hangs on the missing option alone.
TEST(CliMqttTlsTest, TheTestCaIsTrustedWhenGiven) {
  TlsBroker broker(TlsBroker::Certificate::kGood);
  test::PtyPair instrument;
  CliProcess cli({instrument.SlavePath(), "--mqtt", broker.Url("lab"), "--mqtt-ca", broker.CaFile(),
                  "--timeout", "30"});
  EXPECT_TRUE(cli.WaitForStderr("mqtt: connected to localhost:")) << cli.Stderr();
}

}  // namespace
