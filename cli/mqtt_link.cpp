/*
 * Feeds received frames to an MQTT publisher. PublisherConfigFor settles the password and client
 * id before the publisher is constructed, so an unreadable password file throws out of MqttLink's
 * constructor. From then on Publish turns each frame into JSON, using the number and time kept
 * from the call before, and StatsLine words the publisher's counters.
 */
#include "mqtt_link.h"

#include <mqtt/frame_json.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "shown_text.h"

namespace cli {

namespace {

constexpr char kPasswordVariable[] = "COMUNICACAO_MQTT_PASSWORD";

std::string PasswordFromFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    throw std::runtime_error("mqtt: the password file " + ShownName(path) + " cannot be read");
  std::string password;
  std::getline(file, password);
  // getline drops only the LF, so a file with CR LF line ends would leave a CR in the password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  if (password.empty())
    throw std::runtime_error("mqtt: the password file " + ShownName(path) +
                             " has no password on its first line");
  return password;
}

std::string HostName() {
  // The call is offered one byte less than the zeroed buffer, so the name ends in a NUL even when
  // it is cut.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "host";
  return name;
}

}  // namespace

mqtt::PublisherConfig PublisherConfigFor(const Options& options) {
  mqtt::PublisherConfig config;
  config.url = *options.mqtt;
  config.caFile = options.mqttCaFile;
  // A password file named in the options wins: the environment is then not looked at.
  if (!options.mqttPasswordFile.empty()) {
    config.password = PasswordFromFile(options.mqttPasswordFile);
  } else if (const char* env = std::getenv(kPasswordVariable); env != nullptr && *env != '\0') {
    // Set for a whole shell, it is for the runs that log in only.
    if (!config.url.user.empty()) config.password = env;
  }
  // Unique on the broker: a second program with the same id would push this one off.
  config.clientId = "comunicacao-cli-" + HostName() + "-" + std::to_string(getpid());
  return config;
}

// The options are kept by reference and read at each Publish, so they must outlive the link.
MqttLink::MqttLink(const Options& options)
    : options_(options), publisher_(PublisherConfigFor(options)) {}

void MqttLink::Publish(const std::uint8_t* bytes, std::size_t count, frames::Verdict verdict) {
  const auto now = std::chrono::steady_clock::now();
  mqtt::FrameFacts facts;
  facts.seq = ++seq_;
  facts.port = options_.port;
  facts.arrival = std::chrono::system_clock::now();
  // Measured on the steady clock, so setting the system's time does not distort it; the first
  // frame has no gap.
  if (previous_) facts.gap = now - *previous_;
  previous_ = now;
  facts.bytes = bytes;
  facts.size = count;
  facts.view = options_.view;
  if (verdict != frames::Verdict::kNone) facts.verdict = verdict;
  publisher_.Publish(mqtt::FrameJson(facts));
}

std::string MqttLink::StatsLine() {
  const mqtt::Publisher::Stats stats = publisher_.CurrentStats();
  if (statsSaid_ && statsSaid_->published == stats.published &&
      statsSaid_->queued == stats.queued && statsSaid_->dropped == stats.dropped)
    return {};
  statsSaid_ = stats;
  std::string line = "mqtt: " + std::to_string(stats.published) + " frames published, " +
                     std::to_string(stats.queued) + " queued";
  if (stats.dropped > 0) line += ", " + std::to_string(stats.dropped) + " dropped";
  return line;
}

}  // namespace cli
