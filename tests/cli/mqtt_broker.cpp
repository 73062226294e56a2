/*
 * Runs a mosquitto process for a test and learns its state from what it prints. The constructor
 * builds the settings once without the listener line, and each launch writes them out with the
 * current port, so a retry on another port and a restart share one configuration. The subscriber
 * asks the broker object for its CA file and password file to decide how to connect. Its waits and
 * its list of lines read the growing output of one mosquitto_sub process.
 */
#include "mqtt_broker.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <utility>

namespace test {

namespace {

// Tries of a broker's first start, each on another port, before that is a failure.
constexpr int kPortTries = 8;

// The kernel's range for the local ports it picks itself (connect, bind to port 0).
std::pair<int, int> KernelPortRange() {
  // These values stand when the file cannot be opened, since a failed stream leaves the pair
  // untouched.
  std::pair<int, int> range{32768, 60999};
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> range.first >> range.second;
  return range;
}

}  // namespace

int PortOutsideTheKernelsRange() {
  // One generator for the whole process: a later call goes on in its sequence instead of seeding
  // again.
  static std::mt19937 random(std::random_device{}());
  const auto [low, high] = KernelPortRange();
  // Below the range where it leaves room (it starts at 32768 unless set otherwise), else above.
  if (low > 11000) return std::uniform_int_distribution<int>(10000, low - 1)(random);
  // Both limits ask for a choice of at least 1001 ports: a range starting at 11001 leaves 10000 to
  // 11000 below it, one ending at 64534 leaves 64535 to 65535 above.
  if (high < 64535) return std::uniform_int_distribution<int>(high + 1, 65535)(random);
  // Little room on either side: a range from 5000 to 65535 gives 1024 to 4999. The max keeps the
  // upper bound from falling below the lower, which the distribution requires.
  return std::uniform_int_distribution<int>(1024, std::max(1024, low - 1))(random);
}

namespace {

// The temporary stream closes at the end of the statement, so the text is written out before a
// program is started to read it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

}  // namespace

bool RunShell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

// A constructor cannot use the ASSERT_ macros, so a failure is recorded and the object stays
// without a process; Running() then says false.
MqttBroker::MqttBroker(Setup setup) : setup_(setup) {
  std::string conf;
  if (setup.tls && !setup.certificates.empty()) {
    const std::string& d = setup.certificates;
    caFile_ = d + "/ca.pem";
    conf +=
        "cafile " + d + "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d + "/server.key\n";
  } else if (setup.tls) {
    const std::string d = dir_.Path();
    caFile_ = d + "/ca.pem";
    // A CA of the test's own and a certificate it signs for localhost.
    WriteFile(d + "/san.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // -nodes leaves the keys unencrypted, so that nothing asks for a passphrase.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The steps are joined by &&, as each needs the files of the one before: the CA, the server's
    // request, then the signed certificate. The extension file gives it the name localhost, which
    // clients check against the host they connect to.
    EXPECT_TRUE(RunShell("cd " + d + " && openssl req -x509" + key +
                         " -keyout ca.key -out ca.pem -days 2 -subj /CN=TestCA 2>/dev/null"
                         " && openssl req" +
                         key +
                         " -keyout server.key -out server.csr -subj /CN=localhost 2>/dev/null"
                         " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key"
                         " -CAcreateserial -out server.pem -days 2 -extfile san.ext 2>/dev/null"));
    conf +=
        "cafile " + d + "/ca.pem\ncertfile " + d + "/server.pem\nkeyfile " + d + "/server.key\n";
  }
  if (setup.login) {
    EXPECT_TRUE(RunShell("/usr/bin/mosquitto_passwd -c -b " + dir_.File("passwd") +
                         " meter s3cret >/dev/null 2>&1"));
    conf += "allow_anonymous false\npassword_file " + dir_.File("passwd") + "\n";
  } else {
    conf += "allow_anonymous true\n";
  }
  // Started as root, mosquitto would switch to another user, who may not reach the temporary
  // directory. Zero lifts the limit on queued messages, so an offline subscriber's messages are
  // not cut short. Launch needs the log on stderr.
  conf += "user root\npersistence true\npersistence_location " + dir_.Path() +
          "/\nmax_queued_messages 0\nlog_dest stderr\n";
  settings_ = conf;
  for (int tried = 0; tried < kPortTries; ++tried) {
    port_ = PortOutsideTheKernelsRange();
    const Launched launched = Launch();
    if (launched == Launched::kRunning) return;
    // Only a taken port is worth another try; a broker that fails for another reason would fail on
    // the next port too.
    if (launched == Launched::kFailed) break;
  }
  ADD_FAILURE() << "mosquitto did not start (" << kPortTries << " ports tried, the last " << port_
                << ")";
}

MqttBroker::Launched MqttBroker::Launch() {
  WriteFile(dir_.File("mosquitto.conf"),
            "listener " + std::to_string(port_) + " 127.0.0.1\n" + settings_);
  process_ = std::make_unique<PeerProcess>(
      std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_.File("mosquitto.conf")});
  // " running" comes once its listener is open; a port taken is "Error: Address already in
  // use", and it ends.
  const ::testing::AssertionResult said = process_->WaitUntil(
      [](const std::string& out) {
        // An error ends the wait as well, so a taken port is known at once instead of after 10
        // seconds.
        return out.find(" running") != std::string::npos ||
               out.find("Error: ") != std::string::npos;
      },
      10000, "\" running\" (its listener open) or an error");
  // Copied, because the text is still needed after the process object is gone.
  const std::string out = process_->Output();
  if (said && out.find(" running") != std::string::npos) return Launched::kRunning;
  process_.reset();
  if (out.find("Error: Address already in use") != std::string::npos) return Launched::kPortTaken;
  ADD_FAILURE() << "mosquitto on port " << port_ << ": " << said.message();
  return Launched::kFailed;
}

std::string MqttBroker::Url(const std::string& prefix, const std::string& user) const {
  std::string url = setup_.tls ? "mqtts://" : "mqtt://";
  if (!user.empty()) url += user + "@";
  url += setup_.tls ? "localhost" : "127.0.0.1";
  return url + ":" + std::to_string(port_) + "/" + prefix;
}

// Does nothing when no broker runs, so a second call is harmless. The process is let go last,
// since the failure message reads its output.
void MqttBroker::Stop() {
  if (!process_) return;
  const PeerProcess::Ending ending = process_->End(kStopGrace);
  EXPECT_FALSE(ending.killed) << "mosquitto had not ended " << kStopGrace.count()
                              << " ms after SIGTERM (killed: its sessions were not saved); it "
                                 "printed:\n"
                              << process_->Output();
  process_.reset();
}

// Call it after Stop: Launch makes the new process before it releases the old one, which would
// still hold the port. The persistence directory is unchanged, so the saved sessions are found
// again.
void MqttBroker::Start() {
  // Outside the kernel's range only another test's own choice can take the port meanwhile.
  EXPECT_EQ(Launch(), Launched::kRunning) << "mosquitto could not have port " << port_ << " again";
}

MqttSubscriber::MqttSubscriber(const MqttBroker& broker, const std::string& topic) {
  const std::string id = "test-sub-" + std::to_string(getpid());
  // Line-buffered: each message reaches the pipe as it comes.
  std::vector<std::string> args = {"/usr/bin/stdbuf",
                                   "-oL",
                                   "/usr/bin/mosquitto_sub",
                                   "-d",
                                   "-v",
                                   "-q",
                                   "1",
                                   "-c",
                                   "-i",
                                   id,
                                   "-p",
                                   std::to_string(broker.Port()),
                                   "-t",
                                   topic};
  if (!broker.CaFile().empty()) {
    args.insert(args.end(), {"-h", "localhost", "--cafile", broker.CaFile()});
  } else {
    args.insert(args.end(), {"-h", "127.0.0.1"});
  }
  // The path is never empty, so the file's existence decides: it is made only for a broker with a
  // login.
  if (broker.File("passwd") != "" && std::ifstream(broker.File("passwd")))
    args.insert(args.end(), {"-u", "meter", "-P", "s3cret"});
  process_ = std::make_unique<PeerProcess>(args);
  // The -d log shows the SUBACK. Waiting for it means that what is published after the constructor
  // returns meets a subscription already in place.
  EXPECT_TRUE(process_->WaitForOutput("received SUBACK", 10000)) << process_->Output();
}

::testing::AssertionResult MqttSubscriber::WaitUntil(const std::function<bool()>& done,
                                                     const std::string& what, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is looked at before the time, so one that already holds succeeds even with a
  // timeout of 0.
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return ::testing::AssertionFailure()
             << "mosquitto_sub: waited " << timeoutMs << " ms in vain for " << what;
    // Sleeps until the output grows, for 100 ms at most or the time left if less. A slice that
    // runs out is no failure, so its result is dropped.
    const std::size_t seen = process_->Output().size();
    (void)process_->WaitUntil([&](const std::string& out) { return out.size() > seen; },
                              static_cast<int>(std::min<long>(left.count(), 100)), "more output");
  }
  return ::testing::AssertionSuccess();
}

std::vector<std::string> MqttSubscriber::Lines() const {
  // -d adds the client's own log lines; the messages are the rest.
  std::vector<std::string> lines;
  const std::string& out = process_->Output();
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    // A last line without its newline is still being written; it is left for a later call rather
    // than returned cut off.
    if (end == std::string::npos) break;
    std::string line = out.substr(at, end - at);
    if (!line.starts_with("Client ") && !line.starts_with("Subscribed")) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace test
