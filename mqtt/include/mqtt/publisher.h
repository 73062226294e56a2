// The link to the broker: frames handed to Publish go out to PREFIX/rx (QoS 1) from a thread
// of its own, in order, at most kWindow unacknowledged at once; libmosquitto's network thread
// (mosquitto_loop_start) keeps the connection and reconnects after a loss, waiting 1 s, then
// doubling up to 16 s. Publish never waits for the network: frames wait in a FrameQueue of
// kQueueLimit frames (the oldest dropped beyond it, and counted).
//
// Topics: PREFIX/status "online" (retained) at each connection, "offline" as the last will and
// at an orderly end; PREFIX/line the line's settings (retained); PREFIX/dropped the number of
// frames dropped so far, whenever it grew, once the broker takes it; PREFIX/tx is subscribed
// (QoS 1), and what comes there is handed to the owner's thread through EventFd and Take.
//
// What a broker can make the process hold is bounded, whatever it sends: a broker that breaks
// the protocol in a way that would pile up memory (a message above the QoS subscribed, which
// libmosquitto keeps until its release; more than kUnansweredLimit messages while it does not
// read their acknowledgements, which pile up in the library's output) or that makes the
// process grow by more than kBrokerMemory (one huge packet, which the library reads whole
// before handing it over) is cut off for good, and that is fatal to the run.
//
// Thread rules (checked): the thread that made it calls Start, Publish, SetLine, Take and Stop
// and destroys it; CurrentStats, EverConnected and Trouble may be asked from any thread.
// libmosquitto's network thread runs the callbacks, and two threads of its own send (SendLoop)
// and watch the memory (WatchLoop). lock_ guards everything the threads share; a *Locked member
// needs it held, and libmosquitto is called without it (its callbacks take it). The connection
// is one state (mqtt/connection_state.h), moved by MoveLocked only.
#pragma once

#include <checks/checked_mutex.h>
#include <checks/first_caller.h>
#include <checks/owner_thread.h>
#include <mqtt/broker_url.h>
#include <mqtt/connection_state.h>
#include <mqtt/frame_queue.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace mqtt {

namespace testing {
struct PublisherProbe;
}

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
  static constexpr int kTxQos = 1;
  // Growth of the process, beyond twice the frames it holds itself, at which the broker is cut.
  static constexpr std::size_t kBrokerMemory = 64 << 20;
  static constexpr std::chrono::milliseconds kWatchPeriod{10};
  // QoS 1 messages taken while none of the acknowledgements could be written.
  static constexpr int kUnansweredLimit = 1000;
  // While the broker is away: tries after this many seconds, doubling up to the longest.
  static constexpr unsigned kFirstRetrySeconds = 1;
  static constexpr unsigned kLongestRetrySeconds = 16;

  // Throws std::runtime_error with a one-line reason when the client cannot be set up (the CA
  // file cannot be read, libmosquitto fails).
  explicit Publisher(PublisherConfig config, std::size_t queueLimit = kQueueLimit);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Starts connecting; the threads run from here on. Once only.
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
    std::uint64_t strays = 0;        // messages on topics other than PREFIX/tx, not sent
  };
  Events Take();

  struct Stats {
    std::uint64_t published = 0;  // acknowledged by the broker
    std::uint64_t queued = 0;     // waiting, or sent and not yet acknowledged
    std::uint64_t dropped = 0;
  };
  Stats CurrentStats();
  // Whether a broker ever accepted the connection, and the last trouble said on the way.
  bool EverConnected();
  std::string Trouble();
  const std::string& Where() const { return where_; }  // host:port

  // The orderly end: waits at most `limit` for the frames still queued to be acknowledged,
  // publishes "offline" and disconnects, within about 1 s more whatever the broker does (a
  // broker that does not answer has the socket ended under it). Returns the frames left
  // unpublished. Nothing before Start or after the first Stop.
  std::uint64_t Stop(std::chrono::milliseconds limit);

 private:
  friend struct testing::PublisherProbe;
  using Lock = std::unique_lock<checks::CheckedMutex>;

  // The callbacks' object, checked to be called without lock_ held (each takes it).
  static Publisher* Self(void* self);
  static void OnConnect(mosquitto*, void* self, int rc);
  static void OnDisconnect(mosquitto*, void* self, int rc);
  static void OnPublish(mosquitto*, void* self, int mid);
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void OnLog(mosquitto*, void* self, int level, const char* text);
  void SendLoop();
  // Publishes what is due while connected; lets lock_ go around each call into libmosquitto.
  void PublishDueLocked(Lock& lock);
  bool SendOneLocked(Lock& lock, const std::string& topic, const std::string& payload, bool retain,
                     bool frame);
  void NoteLocked(std::string text);
  void Wake();
  // A broker that misbehaves: the run is told (fatal) and the connection ends for good. True
  // when the caller is to call Sever (after letting lock_ go): not when the broker was cut
  // already. Nothing here may call into libmosquitto in a way that logs: it runs inside the
  // log callback.
  bool MarkCutLocked(const std::string& reason);
  void Sever();  // without lock_ held
  // Ends the TCP connection under the library's feet: its thread, even one in the middle of a
  // huge packet or waiting on a broker that reads nothing, sees the end at once. Without lock_.
  void ShutSocket();
  void WatchLoop();
  void OnPublishArriving(int qos);  // the network thread, from its log; without lock_ held

  // The one way the connection's state changes: a move the table does not allow fails a check.
  void MoveLocked(ConnectionState to);
  // Started and not yet at the end (the threads run, Stop has work to do).
  bool RunningLocked() const;
  // Stop has begun: the sender and the watch leave.
  bool EndingLocked() const;
  // A connection is up (the end waits for it to go).
  bool LinkUpLocked() const;
  void CheckLockHeld() const;
  void CheckOwnerThread() const;

  PublisherConfig config_;
  std::string where_;  // host:port, for the notes
  mosquitto* client_ = nullptr;
  int eventFd_ = -1;
  std::thread sender_;
  checks::OwnerThread owner_;
  checks::FirstCaller network_;  // libmosquitto's thread, as the log callback sees it

  checks::CheckedMutex lock_;
  ConnectionState state_ = ConnectionState::kIdle;
  std::condition_variable_any changed_;
  FrameQueue queue_;
  std::string txTopic_;
  std::map<int, std::size_t> inFlight_;  // frames sent and not yet acknowledged: id, bytes
  std::size_t inFlightBytes_ = 0;
  std::size_t framesPeak_ = 0;  // the most bytes of frames held at once
  std::size_t baseline_ = 0;    // resident bytes at the start
  std::thread watch_;
  std::condition_variable_any watchWake_;
  int unanswered_ = 0;  // the network thread's own
  std::string trouble_;
  bool certificateRefused_ = false;  // a fact: the trouble stays the certificate's first reason
  std::set<int> otherInFlight_;      // status, line and dropped messages
  std::set<int> earlyAcks_;          // acknowledged before their id was noted
  bool everConnected_ = false;       // a fact beside the state (mqtt/connection_state.h)
  bool announceDue_ = false;
  bool lineDue_ = false;
  std::string line_;
  std::uint64_t droppedSaid_ = 0;  // the count PREFIX/dropped last carried
  std::uint64_t published_ = 0;
  Events events_;
  std::size_t sendBytes_ = 0;
  std::string lastLog_;
};

}  // namespace mqtt
