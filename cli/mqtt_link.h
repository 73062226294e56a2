// The console program's side of --mqtt: the publisher made from the options (the password from
// --mqtt-password-file or COMUNICACAO_MQTT_PASSWORD), each shown burst or frame turned into its
// JSON (numbered, with its arrival time and gap), and the --stats line.
#pragma once

#include <frames/framer.h>
#include <mqtt/publisher.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "options.h"

namespace cli {

class MqttLink {
 public:
  static constexpr std::chrono::seconds kStatsPeriod{1};
  // The longest an end waits for the broker to take the frames still queued.
  static constexpr std::chrono::seconds kEndLimit{2};

  // Throws std::runtime_error with a one-line reason ("mqtt: ...").
  explicit MqttLink(const Options& options);

  int EventFd() const { return publisher_.EventFd(); }
  void Start() { publisher_.Start(); }
  void Publish(const std::uint8_t* bytes, std::size_t count, frames::Verdict verdict);
  void SetLine(std::string settings) { publisher_.SetLine(std::move(settings)); }
  mqtt::Publisher::Events Take() { return publisher_.Take(); }
  bool EverConnected() { return publisher_.EverConnected(); }
  std::string Trouble() { return publisher_.Trouble(); }
  const std::string& Where() const { return publisher_.Where(); }
  // "mqtt: 12 frames published, 3 queued[, 1 dropped]", or empty when nothing changed since the
  // line last given.
  std::string StatsLine();
  // Frames left unpublished.
  std::uint64_t Stop() { return publisher_.Stop(kEndLimit); }

 private:
  const Options& options_;
  mqtt::Publisher publisher_;
  std::uint64_t seq_ = 0;
  std::optional<std::chrono::steady_clock::time_point> previous_;
  std::optional<mqtt::Publisher::Stats> statsSaid_;
};

// The publisher's settings from the options; throws std::runtime_error when the password
// cannot be had.
mqtt::PublisherConfig PublisherConfigFor(const Options& options);

}  // namespace cli
