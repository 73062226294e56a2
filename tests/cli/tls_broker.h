// A real mosquitto speaking MQTT over TLS on a free port of 127.0.0.1, with a test CA of its
// own and a server certificate made the way the test asks: good, expired, or made out to
// another name. The certificates are made with python3's cryptography (openssl's command
// line cannot date one in the past).
#pragma once

#include <memory>
#include <string>

#include "mqtt_broker.h"
#include "support/files.h"

namespace test {

class TlsBroker {
 public:
  enum class Certificate { kGood, kExpired, kOtherName };
  explicit TlsBroker(Certificate certificate);

  int Port() const { return broker_->Port(); }
  std::string Url(const std::string& prefix) const { return broker_->Url(prefix); }
  std::string CaFile() const { return dir_.File("ca.pem"); }

 private:
  TempDir dir_;  // the certificates
  std::unique_ptr<MqttBroker> broker_;
};

}  // namespace test
