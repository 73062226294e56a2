#include "session.h"

#include <checks/check.h>
#include <platform/vcl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "frame_settings.h"
#include "permission_hint.h"
#include "shown_text.h"

namespace cli {

namespace {

constexpr std::size_t kMaxSendPiece = 65535;  // SendData's count is 16 bits
// The window's line under the component's text when another program holds the port.
constexpr char kPortBusyLine[] = "A porta está em uso por outro programa.";

constexpr char kPrefix[] = "comunicacao-cli: ";

std::string DropNote(std::uint64_t texts, std::uint64_t bytes) {
  return std::string(kPrefix) + std::to_string(texts) + " diagnostics (" + std::to_string(bytes) +
         " bytes) were dropped: standard error took them slower than they came\n";
}

std::string SignalName(int signal) {
  if (const char* abbreviation = sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  return "signal " + std::to_string(signal);
}

// The system's text for an error code, on one line.
std::string SystemReason(DWORD code) {
  char text[512];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                code, 0, text, sizeof text, nullptr);
  std::string reason(text, length);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
  if (reason.empty()) reason = "system error " + std::to_string(code);
  return reason;
}

// "9600 bit/s, 8N1".
std::string LineSettings(std::uint32_t baudRate, unsigned byteSize, TParity parity,
                         TStopBits stopBits) {
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  static const char* const kStop[] = {"1", "1.5", "2"};
  std::string text = std::to_string(baudRate) + " bit/s, " + std::to_string(byteSize);
  text += parity < sizeof kParity ? kParity[parity] : '?';
  text += stopBits < 3 ? kStop[stopBits] : "?";
  return text;
}

std::string AskedSettings(const TSerialLine& line) {
  return LineSettings(static_cast<std::uint32_t>(line.BaudRate()), line.ByteSize(), line.Parity(),
                      line.StopBits());
}

std::string ActualSettings(const TLineSettings& actual) {
  return LineSettings(actual.BaudRate, actual.ByteSize, actual.Parity, actual.StopBits);
}

// The framer's time: the steady clock in microseconds.
frames::Time FrameClock() {
  return std::chrono::duration_cast<frames::Time>(
      std::chrono::steady_clock::now().time_since_epoch());
}

std::string Seconds(std::chrono::nanoseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace

Session::Session(const Options& options, StopSignals& signals, Keyboard& keyboard)
    : options_(options),
      signals_(signals),
      keyboard_(keyboard),
      diagnostics_(STDERR_FILENO, kDiagnosticsBacklog, PacedWriter::AtBound::kDrop, DropNote),
      outputWriter_(STDOUT_FILENO, kOutputBacklog, PacedWriter::AtBound::kKeep),
      output_(outputWriter_, options.view, options.timestamps) {
  loop_.AddWriter(outputWriter_);
  loop_.AddWriter(diagnostics_);
  // A full backlog leaves the bursts with the component: its delivery bound holds the line.
  loop_.HoldMessagesWhile([this] { return outputWriter_.Full(); });
  outputWriter_.OnFailure([this](int error) { OnOutputFailed(error); });
}

void Session::Say(const std::string& text) {
  diagnostics_.Append(kPrefix + text + '\n');
  diagnostics_.WriteSome();
}

Session::~Session() {
  CheckOwnerThread();
  Application->OnException = nullptr;
}

void Session::CheckOwnerThread() const {
  COMUNICACAO_CHECK(owner_.IsCurrent(), "Session: runs on the thread that made it");
}

void Session::Decide(int status, const std::string& reason) {
  if (!reason.empty()) Say(reason);
  if (!decided_) {
    decided_ = true;
    status_ = status;
  } else if (status_ == kExitClean && status != kExitClean) {
    status_ = status;
  }
}

void Session::End(int status, const std::string& reason) {
  Decide(status, reason);
  ended_ = true;
  loop_.Stop();
}

int Session::Run() {
  CheckOwnerThread();
  loop_.Watch(signals_.Fd(), [this] { OnSignal(); });
  if (options_.timeout) {
    timeoutTimer_.Arm(*options_.timeout);
    loop_.Watch(timeoutTimer_.Fd(), [this] { OnTimeout(); });
  }
  loop_.Watch(enqTimer_.Fd(), [this] { OnEnqTimer(); });
  loop_.Watch(reopenTimer_.Fd(), [this] { OnReopenTimer(); });
  loop_.Watch(finishTimer_.Fd(), [this] { OnFinishTimer(); });
  loop_.Watch(sendTimer_.Fd(), [this] { OnSendTimer(); });
  loop_.Watch(frameTimer_.Fd(), [this] { OnFrameTimer(); });
  const std::chrono::milliseconds burstGap(ReadIntervalFor(options_));
  if (options_.enqEvery && *options_.enqEvery < burstGap)
    Say("--enq-every " + Seconds(*options_.enqEvery) + " is shorter than the " + Seconds(burstGap) +
        " without a byte that ends a burst: replies will run together");

  if (options_.mqtt) Guarded([this] { StartMqtt(); });
  if (!ended_) Guarded([this] { OpenFirst(); });
  if (!ended_) Guarded([this] { loop_.Run(); });
  Guarded([this] { CloseAndDrain(); });
  Guarded([this] { StopMqtt(); });
  Guarded([this] { WriteOut(); });
  return status_;
}

void Session::Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (const EInOutError& e) {
    End(kExitFailure, "log file " + ShownName(options_.logFile) + ": " + e.Message);
  } catch (const ECommsError& e) {
    // The component's text as it is, then what the system said about it.
    std::string reason = ShownName(options_.port) + ": " + e.Message;
    if (e.ErrorCode != 0) reason += ": " + SystemReason(e.ErrorCode);
    End(kExitFailure, reason);
    if (e.ErrorCode == ERROR_SHARING_VIOLATION) Say(kPortBusyLine);
    if (e.ErrorCode == ERROR_ACCESS_DENIED) Say(PermissionHint(options_.port));
  } catch (const Exception& e) {
    End(kExitFailure, e.Message);
  } catch (const std::exception& e) {
    End(kExitFailure, e.what());
  } catch (...) {
    End(kExitFailure, "unknown error");
  }
}

void Session::OpenFirst() {
  line_ = std::make_unique<TSerialLine>(nullptr);
  line_->SetCommPort(options_.port);
  if (options_.speed) line_->SetBaudRate(*options_.speed);
  if (options_.dataBits) line_->SetByteSize(*options_.dataBits);
  if (options_.parity) line_->SetParity(*options_.parity);
  if (options_.stopBits) line_->SetStopBits(*options_.stopBits);
  if (!options_.logFile.empty()) line_->SetCommsLogFileName(options_.logFile);
  line_->SetReadInterval(ReadIntervalFor(options_));
  if (options_.frame != frames::Mode::kSilence) framer_.emplace(FramerOptionsFor(options_, *line_));
  line_->SetOnReceiveData([this](void* buffer, std::uint16_t length) { OnBurst(buffer, length); });
  line_->SetOnRequestHangup([this](TObject*) {
    const unsigned opening = openings_;
    loop_.Defer([this, opening] { OnHangupRequest(opening); });
  });
  // Messages dispatched inside OpenPort's start-up wait go through the application object;
  // an error there ends the run like one from the loop.
  Application->OnException = [this](std::exception_ptr error) {
    Guarded([&] { std::rethrow_exception(error); });
  };

  if (!line_->OpenPort())
    throw ECommsError("Unable to CreateEvent (the port's close event could not be made)");
  if (ended_) return;  // a burst inside the start-up wait reached --count, or output failed
  if (options_.reconnect) reopenName_ = ReopenNameFor(options_.port);
  SayOpened();
  AfterOpening();
}

void Session::SayOpened() {
  // What the line runs at, read back from it; what was asked only where it cannot be asked.
  const TLineSettings& actual = line_->ActualLine();
  std::string opened = ShownName(options_.port) + " open at " +
                       (actual.Known ? ActualSettings(actual) : AskedSettings(*line_));
  if (keyboard_.Active()) opened += "; keys typed are sent, Ctrl-C ends";
  Say(opened);
  if (mqtt_) mqtt_->SetLine(actual.Known ? ActualSettings(actual) : AskedSettings(*line_));
  if (line_->SettingsTaken()) return;
  // A line of its own, so a script that reads the settings off the first line still can.
  std::string text = "asked for " + AskedSettings(*line_);
  const DWORD error = line_->SettingsError();
  if (error == ERROR_TIMEOUT)
    text += "; the device server left the request unanswered";
  else if (error != 0)
    text += "; the line refused them (" + SystemReason(error) + ")";
  text += actual.Known ? "; the line runs at " + ActualSettings(actual)
                       : "; what the line runs at cannot be read back";
  Say(text);
}

void Session::AfterOpening() {
  ++openings_;
  backoff_.Connected(Backoff::Clock::now());
  for (const std::string& bytes : options_.openingSends) Send(bytes);
  if (options_.enqEvery) enqTimer_.Arm(*options_.enqEvery, *options_.enqEvery);
  if (options_.sendEvery) sendTimer_.Arm(*options_.sendEvery, *options_.sendEvery);
  WatchKeyboard();
  SayTxWhileClosed();
}

void Session::WatchKeyboard() {
  if (keyboard_.Fd() < 0) return;
  if (keyboard_.Active() && openings_ > 0 && !finishing_ && !ended_)
    loop_.Watch(keyboard_.Fd(), [this] { OnKeys(); });
  else
    loop_.Unwatch(keyboard_.Fd());
}

void Session::OnBurst(const void* buffer, std::uint16_t length) {
  if (!printing_) return;
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (framer_) {
    framer_->Feed(bytes, length, FrameClock(), frames_);
    ShowFrames();
    ArmFrameTimer();
  } else if (!Show(bytes, length, {})) {
    return;
  }
  FinishIfLineQuiet();
}

void Session::OnOutputFailed(int error) {
  if (!printing_) return;
  printing_ = false;
  // A reader that has gone (`| head`) wanted no more: a clean end, as for other filters.
  if (error == EPIPE)
    End(kExitClean);
  else
    End(kExitFailure, std::string("standard output: ") + std::strerror(error));
}

bool Session::Show(const std::uint8_t* bytes, std::size_t count, std::string_view mark,
                   frames::Verdict verdict) {
  if (!printing_) return false;
  if (mqtt_) mqtt_->Publish(bytes, count, verdict);
  if (finishing_ && (outputWriter_.Full() || PastFinishLimit())) {
    // The close of a timed end hands over what the component still held: what a stalled
    // reader would not take, or a slow machine could not show, within the end's limit is
    // only counted.
    unqueuedAtEnd_ += count;
  } else if (!output_.Write(bytes, count, mark)) {
    OnOutputFailed(outputWriter_.Error());
    return false;
  }
  ++bursts_;
  if (options_.count && bursts_ >= *options_.count) {
    printing_ = false;
    End(kExitClean);
    return false;
  }
  return true;
}

void Session::ShowFrames() {
  for (std::size_t i = 0; i < frames_.size(); ++i) {
    const frames::Frame frame = frames_[i];
    const std::string_view mark =
        frames::IsMarked(frame.verdict) ? frames::VerdictName(frame.verdict) : std::string_view();
    if (!Show(frame.bytes, frame.size, mark, frame.verdict)) break;
  }
  frames_.clear();
}

void Session::ArmFrameTimer() {
  const std::optional<frames::Time> deadline = framer_->Deadline();
  if (!deadline) {
    frameTimer_.Disarm();
    return;
  }
  // A timer armed with zero would be disarmed: a deadline already here fires at once.
  frameTimer_.Arm(
      std::max<std::chrono::nanoseconds>(*deadline - FrameClock(), std::chrono::microseconds(1)));
}

void Session::OnFrameTimer() {
  if (frameTimer_.Take() == 0 || !framer_) return;
  // Bytes in the component's read in progress are bytes the line did send: not a silence.
  // A talker that never pauses fills its reads slowly, and they reach the framer late.
  if (line_->IsOpen() && line_->BytesInProgress() > 0) {
    frameTimer_.Arm(framer_->options().gap);
    return;
  }
  framer_->Expire(FrameClock(), frames_);
  ShowFrames();
  ArmFrameTimer();
}

void Session::OnSendTimer() {
  if (sendTimer_.Take() == 0 || finishing_) return;
  // Polls missed while the loop was busy are not made up: one poll per wake.
  if (!line_->IsOpen()) return;
  for (const std::string& bytes : options_.pollSends) Send(bytes);
}

void Session::OnHangupRequest(unsigned opening) {
  // A request from the threads of an earlier opening (dispatched late, or inside the next
  // OpenPort) is about a port that is closed already.
  if (ended_ || opening != openings_ || !line_->IsOpen()) return;
  CloseAndDrain();
  if (finishing_) {  // the run was ending anyway; nothing more can come
    EndFinish();
    return;
  }
  if (!options_.reconnect) {
    End(kExitFailure, ShownName(options_.port) + " hung up");
    return;
  }
  Say(ShownName(options_.port) + " hung up; reopening " + ShownName(reopenName_) +
      " as soon as it is back");
  reopenTimer_.Arm(backoff_.HungUp(Backoff::Clock::now()));
}

void Session::OnReopenTimer() {
  if (reopenTimer_.Take() == 0 || ended_ || finishing_ || line_->IsOpen()) return;
  line_->SetCommPort(reopenName_);
  bool open = false;
  try {
    open = line_->OpenPort();
  } catch (const ECommsError&) {
    // Not back yet (or gone again at once): the next attempt says the same or better.
  }
  if (ended_) return;
  if (!open) {
    reopenTimer_.Arm(backoff_.Next());
    return;
  }
  Say("reopened " + ShownName(reopenName_));
  AfterOpening();
}

void Session::OnEnqTimer() {
  if (enqTimer_.Take() == 0 || finishing_) return;
  // Polls missed while the loop was busy are not made up: one ENQ per wake.
  if (line_->IsOpen()) Send("\x05");
}

void Session::OnTimeout() {
  if (timeoutTimer_.Take() == 0) return;
  Finish(FinishCause::kTimeout);
}

void Session::EndByTimeout() {
  if (options_.count && bursts_ < *options_.count) {
    End(kExitTimedOut, "timed out after " + std::to_string(bursts_) + " of " +
                           std::to_string(*options_.count) + " bursts");
  } else {
    End(kExitClean);
  }
}

void Session::OnSignal() {
  const int signal = signals_.Take();
  if (signal == 0) return;
  if (signal == SIGTSTP || signal == SIGCONT) {
    OnJobControl(signal);
    return;
  }
  if (finishing_) {  // a second Ctrl-C: no more waiting, for the line nor for the output
    finishStarted_ = std::chrono::steady_clock::now() - kFinishLimit;
    End(128 + signal, "ended by " + SignalName(signal) + " again, at once");
    return;
  }
  Decide(128 + signal, "ended by " + SignalName(signal));
  Finish(FinishCause::kSignal);
}

void Session::OnJobControl(int signal) {
  if (signal == SIGTSTP) {
    // Stopped with the terminal in single keys, the user's shell would be unusable.
    keyboard_.Suspend();
    WatchKeyboard();
    StopSignals::StopAsAsked();
  }
  // Continued (after this stop or any other): in the foreground single keys come back before
  // the keyboard is watched again; in the background it is not watched at all.
  keyboard_.Resume();
  WatchKeyboard();
}

void Session::Finish(FinishCause cause) {
  if (ended_ || finishing_) return;
  finishing_ = true;
  finishCause_ = cause;
  finishStarted_ = std::chrono::steady_clock::now();
  enqTimer_.Disarm();
  sendTimer_.Disarm();
  WatchKeyboard();
  if (!line_ || !line_->IsOpen() || !printing_) {
    EndFinish();
    return;
  }
  finishTimer_.Arm(kFinishLimit);
  FinishIfLineQuiet();
}

bool Session::PastFinishLimit() const {
  return finishStarted_ && std::chrono::steady_clock::now() >= *finishStarted_ + kFinishLimit;
}

void Session::FinishIfLineQuiet() {
  if (finishing_ && !ended_ && line_->BytesInProgress() == 0) EndFinish();
}

void Session::OnFinishTimer() {
  if (finishTimer_.Take() == 0 || ended_) return;
  cutAtLimit_ = true;
  unshownAtLimit_ = line_->IsOpen() ? line_->BytesInProgress() : 0;
  EndFinish();
}

void Session::EndFinish() {
  if (finishCause_ == FinishCause::kTimeout)
    EndByTimeout();
  else
    End(status_);  // the signal decided it
}

void Session::OnKeys() {
  // Moved to the background without a stop: a read now would stop the program (SIGTTIN).
  if (!keyboard_.InForeground()) {
    keyboard_.Resume();
    WatchKeyboard();
    return;
  }
  char keys[4096];
  ssize_t n = read(keyboard_.Fd(), keys, sizeof keys);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (n <= 0) {  // the terminal hung up: the run goes on without keys
    loop_.Unwatch(keyboard_.Fd());
    keyboard_.Stop();
    return;
  }
  if (line_->IsOpen()) {
    Send(std::string(keys, static_cast<std::size_t>(n)));
  } else {
    Say("the port is closed; " + std::to_string(n) + " typed bytes were not sent");
  }
}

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
    End(kExitFailure, events.fatal);
    return;
  }
  if (events.sendsRefused > 0 && txRefused_ == 0)
    Say(std::to_string(events.sendsRefused) + " bytes from " + options_.mqtt->prefix +
        "/tx were not sent: more came than the port could be handed (counted from here on)");
  CountMqttEvents(events);
  if (line_ && line_->IsOpen() && !finishing_)
    for (const std::string& bytes : events.sends) Send(bytes);
}

void Session::CountMqttEvents(const mqtt::Publisher::Events& events) {
  txStrays_ += events.strays;
  txRefused_ += events.sendsRefused;
  if (line_ && line_->IsOpen() && !finishing_) return;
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
    Decide(kExitFailure, "mqtt: " + std::to_string(left) +
                             " frames were not published (the broker did not take " +
                             "them within " + Seconds(MqttLink::kEndLimit) + ")");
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
    Decide(kExitFailure, "mqtt: " + std::to_string(txRefused_) + " bytes from " + tx +
                             " were refused (more than " +
                             std::to_string(mqtt::Publisher::kSendLimit >> 10) +
                             " KiB waiting for the port)");
  // A run meant to publish that never reached a broker did not do its job.
  if (!mqtt_->EverConnected() && !mqttFatal_) {
    const std::string trouble = mqtt_->Trouble();
    Decide(kExitFailure, "mqtt: no broker at " + mqtt_->Where() + " accepted the connection" +
                             (trouble.empty() ? "" : " (" + trouble + ")"));
  }
}

void Session::Send(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t piece = std::min(bytes.size() - done, kMaxSendPiece);
    if (!line_->SendData(bytes.data() + done, static_cast<std::uint16_t>(piece))) {
      const std::string left = std::to_string(bytes.size() - done);
      if (!line_->SendBacklogFull()) {
        Say("could not send " + left + " bytes to the port");
      } else if (backlogRefused_ == 0) {
        // Said once: a poll refused at every ENQ would fill standard error.
        Say("the port's send queue is full (the line takes bytes slower than they are sent); " +
            left + " bytes were not sent, nor will be others until the queue has room");
      }
      if (line_->SendBacklogFull()) {
        backlogRefused_ = backlogRefused_ == 0 ? piece : std::min(backlogRefused_, piece);
        sentSinceRefused_ = 0;
      }
      return;
    }
    // Room for as many bytes as a piece refused, however they came split: the queue is no
    // longer full. (A queue that takes nothing has less room than any piece it refused.)
    if (backlogRefused_ != 0 && (sentSinceRefused_ += piece) >= backlogRefused_)
      backlogRefused_ = 0;
    done += piece;
  }
}

void Session::CloseAndDrain() {
  enqTimer_.Disarm();
  sendTimer_.Disarm();
  if (!line_) return;
  const bool wasOpen = line_->IsOpen();
  line_->ClosePort();
  // Bursts the threads posted before they ended are still in the queue: print them.
  loop_.DispatchMessages();
  if (framer_) {  // and what the framer holds: nothing more comes to end it
    framer_->Flush(frames_);
    ShowFrames();
    frameTimer_.Disarm();
  }
  if (!finishing_ || !wasOpen) return;
  // The close's count takes in the burst it cut short, which is most of what was still coming
  // at the limit; the larger of the two is what went unseen.
  const std::uint64_t unshown = std::max(unshownAtLimit_, line_->BytesDiscardedAtClose());
  if (unshown == 0) return;
  std::string said = std::to_string(unshown) + " bytes received at the end were not shown";
  if (cutAtLimit_) said += " (the line had not paused within " + Seconds(kFinishLimit) + ")";
  Say(said);
}

}  // namespace cli

namespace cli {

void Session::WriteOut() {
  using Clock = std::chrono::steady_clock;
  loop_.UnwatchAll();
  keyboard_.Suspend();  // no more keys; the terminal's mode comes back now, not at the end
  // A timed end owes its output only until its limit; any other end writes it all out, until
  // a signal or --timeout says to give it that limit from then.
  std::optional<Clock::time_point> limit;
  if (finishStarted_) limit = *finishStarted_ + kFinishLimit;
  Timer limitTimer;
  const auto armLimit = [&](Clock::time_point at) {
    limit = at;
    limitTimer.Arm(std::max<Clock::duration>(at - Clock::now(), std::chrono::microseconds(1)));
  };
  if (limit) armLimit(*limit);
  loop_.Watch(limitTimer.Fd(), [&] {
    if (limitTimer.Take() != 0) loop_.Stop();
  });
  const auto shorten = [&] {
    if (!limit || *limit > Clock::now() + kFinishLimit) armLimit(Clock::now() + kFinishLimit);
  };
  loop_.Watch(signals_.Fd(), [&] {
    const int signal = signals_.Take();
    if (signal == SIGTSTP || signal == SIGCONT) {
      if (signal == SIGTSTP) StopSignals::StopAsAsked();
    } else if (signal != 0) {
      shorten();
    }
  });
  if (options_.timeout)
    loop_.Watch(timeoutTimer_.Fd(), [&] {
      if (timeoutTimer_.Take() != 0) shorten();
    });
  loop_.Run([&] {
    if (!outputWriter_.Empty() && !outputWriter_.Failed()) return false;
    // Diagnostics alone hold the end for the limit at most.
    if (!diagnostics_.Empty() && !diagnostics_.Failed()) {
      shorten();
      return false;
    }
    return true;
  });
  loop_.UnwatchAll();
  const std::size_t unwritten = outputWriter_.Failed() ? 0 : outputWriter_.Pending();
  if (unwritten > 0 || unqueuedAtEnd_ > 0) {
    std::string said = std::to_string(unwritten) + " bytes of output were not written";
    if (unqueuedAtEnd_ > 0)
      said += ", nor " + std::to_string(unqueuedAtEnd_) + " bytes received at the end";
    said += " (not taken by standard output within " + Seconds(kFinishLimit) + ")";
    Say(said);  // written now if standard error takes it, else not at all
  }
}

}  // namespace cli
