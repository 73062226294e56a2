// A real mosquitto broker for the --mqtt tests, on a free port of 127.0.0.1, its files in a
// temporary directory; and a subscriber (mosquitto_sub -v) whose lines the test waits for.
//
// mosquitto cannot be handed a listening socket, so its port is one it binds itself: one
// outside the kernel's range for ports it gives out on its own (no connection elsewhere on the
// machine takes it as its local port, before the start or between a Stop and a Start), and
// when another program binds it first anyway, mosquitto says so and ends, and another port is
// tried. The broker is taken as up once it says it runs (its listener is open by then).
// The broker keeps its sessions across a restart (persistence), so a subscriber with a lasting
// session misses nothing while the broker is down.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/peer_process.h"

namespace test {

class MqttBroker {
 public:
  struct Setup {
    bool login = false;  // a password file with user "meter", password "s3cret"
    bool tls = false;    // a test CA and a server certificate for localhost
    // With tls: a folder that already holds ca.pem, server.pem and server.key (certificates
    // made some other way); empty: they are made here.
    std::string certificates;
  };
  explicit MqttBroker(Setup setup);
  MqttBroker() : MqttBroker(Setup{}) {}

  int Port() const { return port_; }
  // mqtt://[user@]127.0.0.1:PORT/prefix (or mqtts://[user@]localhost:PORT/prefix).
  std::string Url(const std::string& prefix, const std::string& user = "") const;
  const std::string& CaFile() const { return caFile_; }
  std::string File(const std::string& name) const { return dir_.File(name); }

  // How long a Stop waits for the broker to save its sessions and end.
  static constexpr std::chrono::milliseconds kStopGrace{10000};

  bool Running() const { return process_ != nullptr; }
  void Stop();   // SIGTERM: it saves its sessions (a failure when it had to be killed)
  void Start();  // again, on the same port

 private:
  enum class Launched { kRunning, kPortTaken, kFailed };
  Launched Launch();

  TempDir dir_;
  Setup setup_;
  int port_ = 0;
  std::string settings_;  // mosquitto.conf but its listener line
  std::string caFile_;
  std::unique_ptr<PeerProcess> process_;
};

// mosquitto_sub -v on `topic` (QoS 1, a lasting session), connected when made.
class MqttSubscriber {
 public:
  MqttSubscriber(const MqttBroker& broker, const std::string& topic);
  ::testing::AssertionResult WaitFor(const std::string& text, int timeoutMs = 20000) {
    return process_->WaitForOutput(text, timeoutMs);
  }
  // Waits until `done` holds (looked at whenever output came, and at least every 100 ms);
  // `what` names it in the failure.
  ::testing::AssertionResult WaitUntil(const std::function<bool()>& done, const std::string& what,
                                       int timeoutMs = 20000);
  std::vector<std::string> Lines() const;

 private:
  std::unique_ptr<PeerProcess> process_;
};

// A port of 127.0.0.1 outside the kernel's own range (see above), different at each call.
int PortOutsideTheKernelsRange();

// Runs a command line through sh; true when it exits 0.
bool RunShell(const std::string& command);

}  // namespace test
