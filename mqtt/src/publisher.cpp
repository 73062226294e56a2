#include <checks/check.h>
#include <mosquitto.h>
#include <mqtt/publisher.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "broker_log.h"
#include "certificate_trouble.h"
#include "resident_memory.h"

namespace mqtt {

namespace {

constexpr int kKeepAliveSeconds = 30;
// At the end: the "offline" message and the goodbye share this, after the frames' own limit.
constexpr std::chrono::milliseconds kGoodbyeLimit{1000};
constexpr std::chrono::milliseconds kLeaveLimit{300};  // for the DISCONNECT, at least

std::string Mib(std::size_t bytes) {
  return std::to_string(bytes >> 20) + " MiB";
}

// The port a socket's far end has, or -1.
int PeerPort(int fd) {
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return -1;
  if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
  if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
  return -1;
}

// Used as a function-local static, so the library is set up once however many publishers are made.
struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
};

// MOSQ_ERR_ERRNO says only that a system call failed; the reason is then in errno, so nothing may
// run in between that could change it.
void Check(int rc, const std::string& what) {
  if (rc != MOSQ_ERR_SUCCESS)
    throw std::runtime_error(
        "mqtt: " + what + ": " +
        (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)));
}

// Refusals that trying again cannot mend.
bool Final(int connack) {
  // MQTT 3.1.1 return codes: protocol version, client identifier, bad login and not authorized.
  // Code 3, server unavailable, is left out because it can pass.
  return connack == 1 || connack == 2 || connack == 4 || connack == 5;
}

}  // namespace

Publisher::Publisher(PublisherConfig config, std::size_t queueLimit)
    : config_(std::move(config)), queue_(queueLimit) {
  static LibraryInit init;
  const BrokerUrl& url = config_.url;
  where_ = (url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host) + ":" +
           std::to_string(url.port);
  txTopic_ = url.prefix + "/tx";
  eventFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (eventFd_ < 0) throw std::runtime_error(std::string("mqtt: eventfd: ") + std::strerror(errno));
  client_ = mosquitto_new(config_.clientId.c_str(), true, this);
  if (client_ == nullptr) {
    close(eventFd_);
    throw std::runtime_error("mqtt: cannot make the client");
  }
  try {
    mosquitto_connect_callback_set(client_, OnConnect);
    mosquitto_disconnect_callback_set(client_, OnDisconnect);
    mosquitto_publish_callback_set(client_, OnPublish);
    mosquitto_message_callback_set(client_, OnMessage);
    mosquitto_log_callback_set(client_, OnLog);
    const std::string status = url.prefix + "/status";
    Check(mosquitto_will_set(client_, status.c_str(), 7, "offline", 1, true), "last will");
    if (!url.user.empty())
      Check(mosquitto_username_pw_set(client_, url.user.c_str(),
                                      config_.password ? config_.password->c_str() : nullptr),
            "login");
    if (url.tls) {
      if (!config_.caFile.empty()) {
        if (access(config_.caFile.c_str(), R_OK) != 0)
          throw std::runtime_error("mqtt: CA file " + config_.caFile + ": " + std::strerror(errno));
        Check(
            mosquitto_tls_set(client_, config_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr),
            "CA file " + config_.caFile);
      } else {
        Check(mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1), "the system's CA store");
      }
    }
    Check(mosquitto_reconnect_delay_set(client_, Publisher::kFirstRetrySeconds,
                                        Publisher::kLongestRetrySeconds, true),
          "retry delay");
  } catch (...) {
    mosquitto_destroy(client_);
    close(eventFd_);
    throw;
  }
}

Publisher::~Publisher() {
  CheckOwnerThread();
  Stop(std::chrono::milliseconds(0));
  mosquitto_destroy(client_);
  close(eventFd_);
}

void Publisher::CheckOwnerThread() const {
  COMUNICACAO_CHECK(owner_.IsCurrent(),
                    "Publisher: its owner's members run on the thread that made it");
}

void Publisher::CheckLockHeld() const {
  COMUNICACAO_CHECK(lock_.HeldByCaller(), "Publisher: a *Locked member runs with lock_ held");
}

void Publisher::MoveLocked(ConnectionState to) {
  CheckLockHeld();
  COMUNICACAO_CHECK(MayMove(state_, to),
                    "Publisher: the connection moves only as its table allows");
  state_ = to;
}

bool Publisher::RunningLocked() const {
  CheckLockHeld();
  return state_ == ConnectionState::kConnecting || state_ == ConnectionState::kConnected ||
         state_ == ConnectionState::kLost || state_ == ConnectionState::kCut;
}

bool Publisher::EndingLocked() const {
  CheckLockHeld();
  return state_ == ConnectionState::kLeaving || state_ == ConnectionState::kStopping ||
         state_ == ConnectionState::kStopped;
}

bool Publisher::LinkUpLocked() const {
  CheckLockHeld();
  return state_ == ConnectionState::kConnected || state_ == ConnectionState::kLeaving;
}

void Publisher::Start() {
  CheckOwnerThread();
  {
    std::lock_guard hold(lock_);
    COMUNICACAO_CHECK(state_ == ConnectionState::kIdle, "Publisher: Start runs once");
    if (state_ != ConnectionState::kIdle) return;
    // Before the library can call back: its callbacks move on from here.
    MoveLocked(ConnectionState::kConnecting);
    NoteLocked("connecting to " + where_);
    baseline_ = ResidentBytes();
  }
  // Failing at once (no such host) is retried by the network thread like a lost broker.
  const int rc = mosquitto_connect_async(client_, config_.url.host.c_str(), config_.url.port,
                                         kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::lock_guard hold(lock_);
    NoteLocked(std::string("cannot reach ") + where_ + " (" +
               (rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc)) +
               "); trying again");
  }
  if (const int loop = mosquitto_loop_start(client_); loop != MOSQ_ERR_SUCCESS) {
    {
      std::lock_guard hold(lock_);
      MoveLocked(ConnectionState::kIdle);
    }
    Check(loop, "network thread");
  }
  sender_ = std::thread([this] { SendLoop(); });
  watch_ = std::thread([this] { WatchLoop(); });
}

void Publisher::Publish(std::string json) {
  CheckOwnerThread();
  {
    std::lock_guard hold(lock_);
    queue_.Push(std::move(json));
    framesPeak_ = std::max(framesPeak_, queue_.Bytes() + inFlightBytes_);
  }
  changed_.notify_all();
}

void Publisher::SetLine(std::string settings) {
  CheckOwnerThread();
  {
    std::lock_guard hold(lock_);
    line_ = std::move(settings);
    lineDue_ = true;
  }
  changed_.notify_all();
}

Publisher::Events Publisher::Take() {
  CheckOwnerThread();
  std::uint64_t count;
  (void)!read(eventFd_, &count, sizeof count);
  std::lock_guard hold(lock_);
  Events events = std::move(events_);
  events_ = Events{};
  sendBytes_ = 0;
  return events;
}

bool Publisher::EverConnected() {
  std::lock_guard hold(lock_);
  return everConnected_;
}

std::string Publisher::Trouble() {
  std::lock_guard hold(lock_);
  return trouble_;
}

Publisher::Stats Publisher::CurrentStats() {
  std::lock_guard hold(lock_);
  return {published_, queue_.Size() + inFlight_.size(), queue_.Dropped()};
}

void Publisher::NoteLocked(std::string text) {
  CheckLockHeld();
  events_.notes.push_back("mqtt: " + std::move(text));
  Wake();
}

void Publisher::Wake() {
  // The eventfd adds these up and one read clears the sum, so many events may share one wake-up.
  const std::uint64_t one = 1;
  (void)!write(eventFd_, &one, sizeof one);
}

bool Publisher::MarkCutLocked(const std::string& reason) {
  CheckLockHeld();
  if (state_ == ConnectionState::kCut) return false;
  // During the end the state keeps on its way out; the socket is ended all the same.
  if (RunningLocked()) MoveLocked(ConnectionState::kCut);
  if (events_.fatal.empty())
    events_.fatal = "mqtt: " + where_ + " " + reason + "; the connection is closed";
  Wake();
  watchWake_.notify_all();  // it tells the library not to reconnect
  return true;
}

void Publisher::Sever() {
  ShutSocket();
  changed_.notify_all();
}

void Publisher::ShutSocket() {
  COMUNICACAO_CHECK(!lock_.HeldByCaller(),
                    "Publisher: Sever and ShutSocket run without lock_ held");
  // The library may have closed it and the number gone to another file meanwhile: only the
  // connection to the broker's port is ended.
  const int fd = mosquitto_socket(client_);
  if (fd >= 0 && PeerPort(fd) == config_.url.port) shutdown(fd, SHUT_RDWR);
}

void Publisher::WatchLoop() {
  Lock lock(lock_);
  bool disconnected = false;
  while (!EndingLocked()) {
    watchWake_.wait_for(lock, kWatchPeriod, [&] {
      return EndingLocked() || (state_ == ConnectionState::kCut && !disconnected);
    });
    if (state_ == ConnectionState::kCut && !disconnected) {
      // No reconnection: the library's thread ends once it sees the socket go. Done here, as
      // the library's own thread may be cut from inside its log callback, whose lock
      // mosquitto_disconnect would take again (it logs).
      disconnected = true;
      lock.unlock();
      mosquitto_disconnect(client_);
      lock.lock();
    }
    if (!RunningLocked() || state_ == ConnectionState::kCut) continue;
    // The library holds twice what the program's own frames take at most (its copy of each
    // one in flight, and the JSON waiting): the rest is the broker's doing.
    const std::size_t ceiling =
        baseline_ + kBrokerMemory + kResidentPerByte * (2 * framesPeak_ + kSendLimit);
    if (ResidentBytes() <= ceiling) continue;
    if (MarkCutLocked("made this program grow by more than " + Mib(kBrokerMemory) +
                      " (a packet too large, or too many)")) {
      lock.unlock();
      Sever();
      lock.lock();
    }
  }
}

void Publisher::OnPublishArriving(int qos) {
  COMUNICACAO_CHECK(network_.IsCurrent(),
                    "Publisher: OnPublishArriving runs on the network thread");
  std::string reason;
  if (qos > kTxQos) {
    // The library would keep it until a release that may never come.
    reason = "sent a QoS " + std::to_string(qos) + " message where QoS " + std::to_string(kTxQos) +
             " was subscribed";
  } else if (qos > 0) {
    // Each one queues an acknowledgement; while none can be written, the broker is not
    // reading them and they pile up.
    if (!mosquitto_want_write(client_)) unanswered_ = 0;
    if (++unanswered_ > kUnansweredLimit)
      reason = "sent more than " + std::to_string(kUnansweredLimit) +
               " messages while not taking their acknowledgements";
  }
  if (reason.empty()) return;
  bool sever = false;
  {
    std::lock_guard hold(lock_);
    sever = MarkCutLocked(reason);
  }
  if (sever) Sever();
}

Publisher* Publisher::Self(void* self) {
  auto* p = static_cast<Publisher*>(self);
  COMUNICACAO_CHECK(!p->lock_.HeldByCaller(),
                    "Publisher: libmosquitto is called without lock_ held (its callbacks take it)");
  return p;
}

void Publisher::OnConnect(mosquitto*, void* self, int rc) {
  Publisher* p = Self(self);
  if (rc != 0) {
    const std::string reason = mosquitto_connack_string(rc);
    const bool final = Final(rc);
    {
      std::lock_guard hold(p->lock_);
      if (final) {
        p->events_.fatal = "mqtt: " + p->where_ + " refused the connection: " + reason;
        p->Wake();
      } else {
        p->NoteLocked(p->where_ + " refused the connection: " + reason + "; trying again");
      }
    }
    if (final) mosquitto_disconnect(p->client_);  // no retries: the same answer would come
    return;
  }
  {
    std::lock_guard hold(p->lock_);
    p->NoteLocked((p->everConnected_ ? "reconnected to " : "connected to ") + p->where_);
    // A broker cut off stays so; one that accepts during the end is given the goodbye.
    if (p->state_ == ConnectionState::kStopping) {
      p->MoveLocked(ConnectionState::kLeaving);
    } else if (p->state_ != ConnectionState::kCut && !p->LinkUpLocked()) {
      p->MoveLocked(ConnectionState::kConnected);
    }
    p->everConnected_ = true;
    p->announceDue_ = true;
    p->lineDue_ = !p->line_.empty();
    p->lastLog_.clear();
  }
  const std::string tx = p->config_.url.prefix + "/tx";
  mosquitto_subscribe(p->client_, nullptr, tx.c_str(), 1);
  p->changed_.notify_all();
}

void Publisher::OnDisconnect(mosquitto*, void* self, int rc) {
  Publisher* p = Self(self);
  {
    std::lock_guard hold(p->lock_);
    if (p->state_ == ConnectionState::kConnected) {
      p->MoveLocked(ConnectionState::kLost);
      // Frames sent and not acknowledged go again on the next connection (libmosquitto keeps
      // them); an orderly disconnect (rc 0) is ours.
      if (rc != 0)
        p->NoteLocked("lost the connection to " + p->where_ +
                      "; trying again (frames wait in the queue)");
    } else if (p->state_ == ConnectionState::kLeaving) {
      p->MoveLocked(ConnectionState::kStopping);
    }
  }
  p->changed_.notify_all();  // the end waits for this
}

void Publisher::OnPublish(mosquitto*, void* self, int mid) {
  Publisher* p = Self(self);
  {
    std::lock_guard hold(p->lock_);
    if (const auto frame = p->inFlight_.find(mid); frame != p->inFlight_.end()) {
      p->inFlightBytes_ -= frame->second;
      p->inFlight_.erase(frame);
      ++p->published_;
    } else if (p->otherInFlight_.erase(mid) == 0)
      p->earlyAcks_.insert(mid);  // came before SendOneLocked could note the id
  }
  p->changed_.notify_all();
}

void Publisher::OnMessage(mosquitto*, void* self, const mosquitto_message* message) {
  Publisher* p = Self(self);
  const auto length = static_cast<std::size_t>(message->payloadlen);
  std::lock_guard hold(p->lock_);
  // Only PREFIX/tx is subscribed; a broker that sends anything else is not obeyed.
  if (message->topic == nullptr || p->txTopic_ != message->topic) {
    ++p->events_.strays;
  } else if (p->sendBytes_ + length > kSendLimit) {
    p->events_.sendsRefused += length;
  } else {
    p->sendBytes_ += length;
    p->events_.sends.emplace_back(static_cast<const char*>(message->payload), length);
  }
  p->Wake();
}

void Publisher::OnLog(mosquitto* client, void* self, int level, const char* text) {
  if (text == nullptr) return;
  Publisher* p = Self(self);
  if (level == MOSQ_LOG_DEBUG) {
    if (const std::optional<int> qos = ReceivedPublishQos(text)) p->OnPublishArriving(*qos);
    return;
  }
  if (level != MOSQ_LOG_ERR) return;
  // The handshake's failure is logged while its SSL object still holds the verdict.
  const std::string certificate =
      p->config_.url.tls ? CertificateTrouble(mosquitto_ssl_get(client), p->config_.url.host, text)
                         : std::string();
  std::lock_guard hold(p->lock_);
  // Each retry fails the same way: said once until something changes.
  if (p->lastLog_ != text) {
    p->lastLog_ = text;
    p->NoteLocked(text);
    if (!p->certificateRefused_) p->trouble_ = text;
  }
  if (!certificate.empty() && !p->certificateRefused_) {
    // Trying again cannot mend a certificate (and the library gives up on TLS errors). The
    // first reason is the precise one; the lines after it only repeat the refusal.
    p->certificateRefused_ = true;
    p->trouble_ = certificate;
    if (p->events_.fatal.empty()) p->events_.fatal = "mqtt: " + p->where_ + ": " + certificate;
    p->Wake();
  }
}

bool Publisher::SendOneLocked(Lock& lock, const std::string& topic, const std::string& payload,
                              bool retain, bool frame) {
  CheckLockHeld();
  int mid = 0;
  lock.unlock();
  const int rc = mosquitto_publish(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), 1, retain);
  lock.lock();
  if (rc != MOSQ_ERR_SUCCESS) return false;
  if (earlyAcks_.erase(mid) > 0) {  // acknowledged already
    if (frame) ++published_;
  } else if (frame) {
    inFlight_.emplace(mid, payload.size());
    inFlightBytes_ += payload.size();
  } else {
    otherInFlight_.insert(mid);
  }
  return true;
}

void Publisher::PublishDueLocked(Lock& lock) {
  CheckLockHeld();
  const std::string& prefix = config_.url.prefix;
  const auto connected = [this] { return state_ == ConnectionState::kConnected; };
  if (announceDue_) {
    announceDue_ = false;
    if (!SendOneLocked(lock, prefix + "/status", "online", true, false)) announceDue_ = true;
  }
  if (connected() && lineDue_) {
    lineDue_ = false;
    if (!SendOneLocked(lock, prefix + "/line", line_, true, false)) lineDue_ = true;
  }
  if (connected() && queue_.Dropped() != droppedSaid_) {
    const std::uint64_t dropped = queue_.Dropped();
    if (SendOneLocked(lock, prefix + "/dropped", std::to_string(dropped), false, false))
      droppedSaid_ = dropped;
  }
  const std::string rx = prefix + "/rx";
  while (connected() && !queue_.Empty() && inFlight_.size() < static_cast<std::size_t>(kWindow)) {
    std::string payload = queue_.Pop();
    if (!SendOneLocked(lock, rx, payload, false, true)) {
      queue_.PushFront(std::move(payload));
      break;
    }
  }
}

void Publisher::SendLoop() {
  Lock lock(lock_);
  while (!EndingLocked()) {
    changed_.wait(lock, [this] {
      return EndingLocked() || (state_ == ConnectionState::kConnected &&
                                (announceDue_ || lineDue_ || queue_.Dropped() != droppedSaid_ ||
                                 (!queue_.Empty() && inFlight_.size() < kWindow)));
    });
    if (EndingLocked()) break;
    PublishDueLocked(lock);
  }
}

std::uint64_t Publisher::Stop(std::chrono::milliseconds limit) {
  CheckOwnerThread();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  Lock lock(lock_);
  if (!RunningLocked()) return 0;
  changed_.wait_until(lock, deadline, [this] {
    // The status and line are owed only to a broker that is there.
    return state_ == ConnectionState::kCut ||
           (queue_.Empty() && inFlight_.empty() &&
            (state_ != ConnectionState::kConnected || (!announceDue_ && !lineDue_)));
  });
  const std::uint64_t left = queue_.Size() + inFlight_.size();
  const bool connected = state_ == ConnectionState::kConnected;
  MoveLocked(connected ? ConnectionState::kLeaving : ConnectionState::kStopping);
  lock.unlock();
  changed_.notify_all();
  watchWake_.notify_all();
  sender_.join();
  watch_.join();
  const auto goodbyeEnd = std::chrono::steady_clock::now() + kGoodbyeLimit;
  if (connected) {
    // The will is for a death; an orderly end says so itself.
    int mid = 0;
    const std::string status = config_.url.prefix + "/status";
    if (mosquitto_publish(client_, &mid, status.c_str(), 7, "offline", 1, true) ==
        MOSQ_ERR_SUCCESS) {
      lock.lock();
      if (earlyAcks_.erase(mid) == 0) otherInFlight_.insert(mid);
      changed_.wait_until(lock, goodbyeEnd - kLeaveLimit,
                          [&] { return otherInFlight_.count(mid) == 0 || !LinkUpLocked(); });
      lock.unlock();
    }
  }
  mosquitto_disconnect(client_);
  lock.lock();
  // A broker that does not read would hold the DISCONNECT, and the library's thread with it,
  // until its keep-alive gave up: past the limit the socket is ended under it.
  const auto leaveEnd = std::max(goodbyeEnd, std::chrono::steady_clock::now() + kLeaveLimit);
  if (!changed_.wait_until(lock, leaveEnd, [this] { return !LinkUpLocked(); })) {
    lock.unlock();
    ShutSocket();
    lock.lock();
    changed_.wait_until(lock, std::chrono::steady_clock::now() + kLeaveLimit,
                        [this] { return !LinkUpLocked(); });
  }
  const bool stuck = LinkUpLocked();
  lock.unlock();
  // Not connected, the thread may be waiting to retry: it is stopped where it is.
  mosquitto_loop_stop(client_, !connected || stuck);
  lock.lock();
  MoveLocked(ConnectionState::kStopped);
  return left;
}

}  // namespace mqtt
