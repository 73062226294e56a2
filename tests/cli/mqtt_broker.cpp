/*
 * Runs a real mosquitto broker and a mosquitto_sub client as child processes for tests. The
 * broker's constructor picks a port, writes certificates, passwords and configuration into its own
 * directory, then starts the process and waits until it reports running. A subscriber takes its
 * port, CA file and login from that broker, so the broker must be built first. Received messages
 * are read back from the subscriber's output.
 */
#include "mqtt_broker.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

namespace test {

namespace {}  // namespace

// Binding with the port left at 0 makes the kernel choose a free one, which getsockname then reads
// back. A failed bind or getsockname gives 0, which the broker's constructor reports.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

}  // namespace

bool RunShell(const std::string& command) {
  return std::system(command.c_str()) == 0;
}

MqttBroker::MqttBroker(Setup setup) : setup_(setup) {
  port_ = FreeLoopbackPort();
  EXPECT_NE(port_, 0);
  std::string conf = "listener " + std::to_string(port_) + " 127.0.0.1\n";
  if (setup.tls) {
    const std::string d = dir_.Path();
    caFile_ = d + "/ca.pem";
    // A CA of the test's own and a certificate it signs for localhost.
    WriteFile(d + "/san.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    // -nodes leaves the key unencrypted, so neither openssl nor the broker stops to ask for a
    // passphrase.
    const std::string key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The && chain ends at the first failing step, so its exit status covers all three: the CA,
    // the server's request and the signing.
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
  // Persistent data goes in the broker's own directory, so sessions and queued messages can
  // outlast a restart. A queue limit of 0 means no limit.
  conf += "user root\npersistence true\npersistence_location " + dir_.Path() +
          "/\nmax_queued_messages 0\nlog_dest stderr\n";
  WriteFile(dir_.File("mosquitto.conf"), conf);
  Start();
}

std::string MqttBroker::Url(const std::string& prefix, const std::string& user) const {
  std::string url = setup_.tls ? "mqtts://" : "mqtt://";
  if (!user.empty()) url += user + "@";
  url += setup_.tls ? "localhost" : "127.0.0.1";
  return url + ":" + std::to_string(port_) + "/" + prefix;
}

// The port, configuration and data directory stay, so a later Start serves the same URL.
void MqttBroker::Stop() {
  process_.reset();
}

// Returning only after " running" appears lets clients connect at once. A failed ASSERT leaves
// just this function, so the caller carries on.
void MqttBroker::Start() {
  process_ = std::make_unique<PeerProcess>(
      std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir_.File("mosquitto.conf")});
  ASSERT_TRUE(process_->Started());
  ASSERT_TRUE(process_->WaitForOutput(" running", 10000)) << process_->Output();
}

// The -c flag with a fixed id asks for a lasting session, in which the broker keeps QoS 1 messages
// while the client is away. Waiting for SUBACK ensures that messages published afterwards are not
// missed.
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
  // The password file exists only when the broker was set up with a login, so its presence decides
  // whether to send one.
  if (broker.File("passwd") != "" && std::ifstream(broker.File("passwd")))
    args.insert(args.end(), {"-u", "meter", "-P", "s3cret"});
  process_ = std::make_unique<PeerProcess>(args);
  EXPECT_TRUE(process_->WaitForOutput("received SUBACK", 10000)) << process_->Output();
}

// The condition is tested before the deadline, so even a timeout of 0 checks it once.
bool MqttSubscriber::WaitUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // Text that never comes: this only reads what does, waiting at most 100 ms for it.
    process_->WaitForOutput("\x01never\x01", 100);
  }
  return true;
}

std::vector<std::string> MqttSubscriber::Lines() const {
  // -d adds the client's own log lines; the messages are the rest.
  std::vector<std::string> lines;
  const std::string& out = process_->Output();
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    // An unfinished last line is left out until its newline arrives, so no message is returned cut
    // short.
    if (end == std::string::npos) break;
    std::string line = out.substr(at, end - at);
    if (!line.starts_with("Client ") && !line.starts_with("Subscribed")) lines.push_back(line);
    at = end + 1;
  }
  return lines;
}

}  // namespace test
