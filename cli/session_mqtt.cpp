// The console program's run, its broker side (--mqtt): started before the port opens, what
// comes from PREFIX/tx sent or counted, and ended after the port closed.
#include "session.h"
#include "shown_text.h"

namespace cli {

namespace {

using Cause = RunState::Cause;

}  // namespace

void Session::StartMqtt() {
  mqtt_ = std::make_unique<MqttLink>(options_);
  loop_.Watch(mqtt_->EventFd(), [this] { OnMqttEvents(); });
  if (options_.stats) {
    statsTimer_.Arm(MqttLink::kStatsPeriod, MqttLink::kStatsPeriod);
    loop_.Watch(statsTimer_.Fd(), [this] { OnStatsTimer(); });
  }
  mqtt_->Start();
}

void Session::OnMqttEvents() {
  mqtt::Publisher::Events events = mqtt_->Take();
  for (const std::string& note : events.notes) Say(note);
  if (!events.fatal.empty()) {
    mqttFatal_ = true;
    End(kExitFailure, Cause::kFailure, events.fatal);
    return;
  }
  if (events.sendsRefused > 0 && txRefused_ == 0)
    Say(std::to_string(events.sendsRefused) + " bytes from " + options_.mqtt->prefix +
        "/tx were not sent: more came than the port could be handed (counted from here on)");
  CountMqttEvents(events);
  if (LineOpen() && run_.Running())
    for (const std::string& bytes : events.sends) Send(bytes);
}

void Session::CountMqttEvents(const mqtt::Publisher::Events& events) {
  txStrays_ += events.strays;
  txRefused_ += events.sendsRefused;
  if (LineOpen() && run_.Running()) return;
  txWhileClosed_ += events.sends.size();
  for (const std::string& bytes : events.sends) txBytesWhileClosed_ += bytes.size();
}

void Session::SayTxWhileClosed() {
  if (txWhileClosed_ == 0) return;
  Say(std::to_string(txWhileClosed_) + " messages (" + std::to_string(txBytesWhileClosed_) +
      " bytes) from " + options_.mqtt->prefix +
      "/tx came while the port was closed (or the run ending) and were not sent");
  txWhileClosed_ = 0;
  txBytesWhileClosed_ = 0;
}

void Session::OnStatsTimer() {
  if (statsTimer_.Take() == 0) return;
  if (const std::string line = mqtt_->StatsLine(); !line.empty()) Say(line);
}

void Session::StopMqtt() {
  if (!mqtt_) return;
  statsTimer_.Disarm();
  const std::uint64_t left = mqtt_->Stop();
  if (options_.stats)
    if (const std::string line = mqtt_->StatsLine(); !line.empty()) Say(line);
  // Frames that never reached the broker are a failure of a run that was to publish them.
  if (left > 0)
    Decide(kExitFailure, Cause::kFailure,
           "mqtt: " + std::to_string(left) +
               " frames were not published (the broker did not take them within " +
               SecondsText(MqttLink::kEndLimit) + ")");
  // What came meanwhile is said; what it asked to send can go nowhere now.
  const mqtt::Publisher::Events events = mqtt_->Take();
  for (const std::string& note : events.notes) Say(note);
  CountMqttEvents(events);
  SayTxWhileClosed();
  const std::string tx = options_.mqtt->prefix + "/tx";
  if (txStrays_ > 0)
    Say("mqtt: " + std::to_string(txStrays_) + " messages on topics other than " + tx +
        " were ignored");
  if (txRefused_ > 0)
    Decide(kExitFailure, Cause::kFailure,
           "mqtt: " + std::to_string(txRefused_) + " bytes from " + tx +
               " were refused (more than " + std::to_string(mqtt::Publisher::kSendLimit >> 10) +
               " KiB waiting for the port)");
  // A run meant to publish that never reached a broker did not do its job.
  if (!mqtt_->EverConnected() && !mqttFatal_) {
    const std::string trouble = mqtt_->Trouble();
    Decide(kExitFailure, Cause::kFailure,
           "mqtt: no broker at " + mqtt_->Where() + " accepted the connection" +
               (trouble.empty() ? "" : " (" + trouble + ")"));
  }
}

}  // namespace cli
