// The link to the broker: frames handed to Publish go out to PREFIX/rx (QoS 1) from a thread
// of its own, in order, at most kWindow unacknowledged at once; libmosquitto's network thread
// (mosquitto_loop_start) keeps the connection and reconnects after a loss, waiting 1 s, then
// doubling up to 16 s. Publish never waits for the network: frames wait in a FrameQueue of
// kQueueLimit frames (the oldest dropped beyond it, and counted).
//
// Topics: PREFIX/status "online" (retained) at each connection, "offline" as the last will and
// at an orderly end; PREFIX/line the line's settings (retained); PREFIX/dropped the number of
// frames dropped so far, whenever it grew, once the broker takes it; PREFIX/tx is subscribed,
// and what comes there is handed to the owner's thread through EventFd and Take.
#pragma once

#include <mqtt/broker_url.h>
#include <mqtt/frame_queue.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mqtt {

struct PublisherConfig {
  BrokerUrl url;
  std::optional<std::string> password;
  std::string caFile;  // empty: the system's CA store (for mqtts)
  std::string clientId;
};

class Publisher {
 public:
  static constexpr std::size_t kQueueLimit = 10000;
  static constexpr int kWindow = 20;  // libmosquitto's own in-flight limit for MQTT 3.1.1
  // Bytes taken from PREFIX/tx and not yet collected by Take, beyond which more are refused.
  static constexpr std::size_t kSendLimit = 1 << 20;

  // Throws std::runtime_error with a one-line reason when the client cannot be set up (the CA
  // file cannot be read, libmosquitto fails).
  explicit Publisher(PublisherConfig config, std::size_t queueLimit = kQueueLimit);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Starts connecting; the threads run from here on.
  void Start();
  void Publish(std::string json);
  // The line's settings for PREFIX/line, published now or at the next connection.
  void SetLine(std::string settings);

  // Readable when Take has something.
  int EventFd() const { return eventFd_; }
  struct Events {
    std::vector<std::string> sends;  // PREFIX/tx payloads, in order
    std::vector<std::string> notes;  // for standard error
    std::string fatal;               // the broker refused us for good: the run must end
    std::uint64_t sendsRefused = 0;  // bytes from PREFIX/tx refused over kSendLimit
  };
  Events Take();

  struct Stats {
    std::uint64_t published = 0;  // acknowledged by the broker
    std::uint64_t queued = 0;     // waiting, or sent and not yet acknowledged
    std::uint64_t dropped = 0;
  };
  Stats CurrentStats();

  // The orderly end: waits at most `limit` for the frames still queued to be acknowledged,
  // publishes "offline" and disconnects. Returns the frames left unpublished.
  std::uint64_t Stop(std::chrono::milliseconds limit);

 private:
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);
  void SendLoop();
  // Publishes what is due while connected; called with lock_ held, which it lets go around
  // each call into libmosquitto.
  void PublishDue(std::unique_lock<std::mutex>& lock);
  bool SendOne(std::unique_lock<std::mutex>& lock, const std::string& topic,
               const std::string& payload, bool retain, bool frame);
  void Note(std::string text);  // lock_ held
  void Wake();

  PublisherConfig config_;
  std::string where_;  // host:port, for the notes
  mosquitto* client_ = nullptr;
  int eventFd_ = -1;
  std::thread sender_;
  bool started_ = false;

  std::mutex lock_;
  std::condition_variable changed_;
  FrameQueue queue_;
  std::set<int> inFlight_;       // message ids of frames sent and not yet acknowledged
  std::set<int> otherInFlight_;  // status, line and dropped messages
  std::set<int> earlyAcks_;      // acknowledged before their id was noted
  bool connected_ = false;
  bool everConnected_ = false;
  bool announceDue_ = false;
  bool lineDue_ = false;
  std::string line_;
  std::uint64_t droppedSaid_ = 0;  // the count PREFIX/dropped last carried
  std::uint64_t published_ = 0;
  bool quit_ = false;
  Events events_;
  std::size_t sendBytes_ = 0;
  std::string lastLog_;
};

}  // namespace mqtt
