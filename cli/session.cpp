// The console program's run: its making, the opening, the line session's records in the
// console's words, what is shown, the polls and the keys. Its end is session_end.cpp, its
// broker side session_mqtt.cpp.
#include "session.h"

#include <checks/check.h>
#include <platform/vcl.h>
#include <session/line_settings.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "frame_settings.h"
#include "permission_hint.h"
#include "reconnect.h"
#include "shown_text.h"

namespace cli {

namespace {

using Cause = RunState::Cause;
using session::Record;
using session::RecordKind;

// The window's line under the component's text when another program holds the port.
constexpr char kPortBusyLine[] = "A porta está em uso por outro programa.";

constexpr char kPrefix[] = "comunicacao-cli: ";

std::string DropNote(std::uint64_t texts, std::uint64_t bytes) {
  return std::string(kPrefix) + std::to_string(texts) + " diagnostics (" + std::to_string(bytes) +
         " bytes) were dropped: standard error took them slower than they came\n";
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
std::string LineSettings(const TLineSettings& line) {
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  static const char* const kStop[] = {"1", "1.5", "2"};
  std::string text = std::to_string(line.BaudRate) + " bit/s, " + std::to_string(line.ByteSize);
  text += line.Parity < sizeof kParity ? kParity[line.Parity] : '?';
  text += line.StopBits < 3 ? kStop[line.StopBits] : "?";
  return text;
}

// "data bits and parity": the fields named in English, in the settings' order.
std::string FieldNames(std::uint8_t fields) {
  static const std::pair<TLineField, const char*> kNames[] = {{lfBaudRate, "speed"},
                                                              {lfByteSize, "data bits"},
                                                              {lfParity, "parity"},
                                                              {lfStopBits, "stop bits"}};
  std::vector<const char*> named;
  for (const auto& [field, name] : kNames)
    if (fields & field) named.push_back(name);
  std::string text;
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (i > 0) text += i + 1 == named.size() ? " and " : ", ";
    text += named[i];
  }
  return text;
}

// "DTR request", "DTR and RTS requests": those asked on the line does not have on; empty when
// none.
std::string ControlLinesNotOn(const TLineSettings& asked, const TLineSettings& actual) {
  const std::uint8_t lines = session::ControlLinesLeftOff(asked, actual);
  if (lines == 0) return {};
  if (lines == (session::kDtrLeftOff | session::kRtsLeftOff)) return "DTR and RTS requests";
  return lines == session::kRtsLeftOff ? "RTS request" : "DTR request";
}

// "CTS on, DSR off, DCD on, RI off".
std::string ModemLinesText(DWORD status) {
  static const std::pair<DWORD, const char*> kLines[] = {
      {MS_CTS_ON, "CTS"}, {MS_DSR_ON, "DSR"}, {MS_RLSD_ON, "DCD"}, {MS_RING_ON, "RI"}};
  std::string text;
  for (const auto& [bit, name] : kLines) {
    if (!text.empty()) text += ", ";
    text += std::string(name) + ((status & bit) ? " on" : " off");
  }
  return text;
}

// "DTR off", "RTS on", "break", "end of the break".
std::string ControlRequestName(session::ControlLine line, bool on) {
  if (line == session::ControlLine::kBreak) return on ? "break" : "end of the break";
  return std::string(session::ControlLineName(line)) + (on ? " on" : " off");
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

void Session::Decide(int status, Cause cause, const std::string& reason) {
  if (!reason.empty()) Say(reason);
  run_.Decide(status, cause);
}

void Session::End(int status, Cause cause, const std::string& reason) {
  if (!reason.empty()) Say(reason);
  run_.End(status, cause);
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
  loop_.Watch(finishTimer_.Fd(), [this] { OnFinishTimer(); });
  loop_.Watch(sendTimer_.Fd(), [this] { OnSendTimer(); });
  const std::chrono::milliseconds burstGap(ReadIntervalFor(options_));
  if (options_.enqEvery && *options_.enqEvery < burstGap)
    Say("--enq-every " + SecondsText(*options_.enqEvery) + " is shorter than the " +
        SecondsText(burstGap) + " without a byte that ends a burst: replies will run together");

  if (options_.mqtt) Guarded([this] { StartMqtt(); });
  if (!run_.Ended()) Guarded([this] { OpenFirst(); });
  if (!run_.Ended()) Guarded([this] { loop_.Run(); });
  Guarded([this] { CloseAndDrain(); });
  Guarded([this] { StopMqtt(); });
  Guarded([this] { WriteOut(); });
  return run_.Status();
}

void Session::Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (const EInOutError& e) {
    End(kExitFailure, Cause::kFailure,
        "log file " + ShownName(options_.logFile) + ": " + e.Message);
  } catch (const ECommsError& e) {
    // The component's text as it is (one made without its window, say), then the system's.
    std::string reason = ShownName(options_.port) + ": " + e.Message;
    if (e.ErrorCode != 0) reason += ": " + SystemReason(e.ErrorCode);
    End(kExitFailure, Cause::kFailure, reason);
  } catch (const Exception& e) {
    End(kExitFailure, Cause::kFailure, e.Message);
  } catch (const std::exception& e) {
    End(kExitFailure, Cause::kFailure, e.what());
  } catch (...) {
    End(kExitFailure, Cause::kFailure, "unknown error");
  }
}

void Session::OpenFirst() {
  line_ = std::make_unique<TSerialLine>(nullptr);
  line_->SetCommPort(options_.port);
  if (options_.speed) line_->SetBaudRate(*options_.speed);
  if (options_.dataBits) line_->SetByteSize(*options_.dataBits);
  if (options_.parity) line_->SetParity(*options_.parity);
  if (options_.stopBits) line_->SetStopBits(*options_.stopBits);
  if (options_.flow) line_->SetFlowControl(*options_.flow);
  if (options_.dtr) line_->SetDtrAtOpen(*options_.dtr);
  if (options_.rts) line_->SetRtsAtOpen(*options_.rts);
  if (!options_.logFile.empty()) line_->SetCommsLogFileName(options_.logFile);
  session_ = std::make_unique<session::LineSession>(*line_, host_.host,
                                                    [this](const Record& r) { OnRecord(r); });
  session_->SetFraming(FramingFor(options_));
  line_->SetReadInterval(ReadIntervalFor(options_));
  session_->SetReconnect(options_.reconnect);
  session_->WatchModemLines(true);
  // Messages dispatched inside OpenPort's start-up wait go through the application object;
  // an error there ends the run like one from the loop.
  Application->OnException = [this](std::exception_ptr error) {
    Guarded([&] { std::rethrow_exception(error); });
  };

  if (!session_->Open()) return;  // said by its record
  if (run_.Ended()) return;  // a burst inside the start-up wait reached --count, or output failed
  SayOpened();
  AfterOpening();
}

void Session::SayOpened() {
  // What the line runs at, read back from it; what was asked only where it cannot be asked.
  const Record& opened = *opened_;
  const std::string inUse = LineSettings(session::SettingsInUse(opened.asked, opened.actual));
  std::string text = ShownName(options_.port) + " open at " + inUse;
  if (keyboard_.Active()) text += "; keys typed are sent, Ctrl-C ends";
  Say(text);
  if (mqtt_) mqtt_->SetLine(inUse);
  // Like the refusal, a line of its own: the device holds these whatever is asked.
  if (const std::uint8_t missing = session::FieldsNotApplying(opened.actual))
    Say(FieldNames(missing) + (std::popcount(missing) > 1 ? " do" : " does") + " not apply to " +
        ShownName(options_.port) + " (asked for " + LineSettings(opened.asked) + ")");
  if (const std::string lines = ControlLinesNotOn(opened.asked, opened.actual); !lines.empty())
    Say(ShownName(options_.port) + ": the device server left the " + lines + " unanswered");
  for (const Record& refused : controlsRefused_) SayControlRefused(refused);
  controlsRefused_.clear();
  if (!settingsRefused_) return;
  // A line of its own, so a script that reads the settings off the first line still can.
  const Record& refused = *settingsRefused_;
  text = "asked for " + LineSettings(refused.asked);
  if (refused.settingsError == ERROR_TIMEOUT)
    text += "; the device server left the request unanswered";
  else if (refused.settingsError != 0)
    text += "; the line refused them (" + SystemReason(refused.settingsError) + ")";
  text += refused.actual.Known ? "; the line runs at " + LineSettings(refused.actual)
                               : "; what the line runs at cannot be read back";
  Say(text);
}

void Session::SayControlRefused(const Record& refused) {
  const std::string port = ShownName(refused.port);
  const std::string request = ControlRequestName(refused.control, refused.controlOn);
  switch (refused.controlRefusal) {
    case session::ControlRefusal::kUnanswered:
      Say(port + ": the device server left the " + request + " request unanswered");
      break;
    case session::ControlRefusal::kNotSupported:
      Say(port + ": the " + request + " request was refused: the device has no such line or " +
          "cannot set it");
      break;
    case session::ControlRefusal::kNotOpen:
      Say(port + ": the " + request + " request was not made: the port is closed");
      break;
    case session::ControlRefusal::kFailed:
    case session::ControlRefusal::kNone:
      Say(port + ": the " + request + " request failed (" + SystemReason(refused.controlError) +
          ")");
      break;
  }
}

void Session::AfterOpening() {
  ++openings_;
  // The opening's sends follow the break's end (OnRecord), or its refusal at once.
  const bool breaking =
      options_.breakMs && session_->SendBreak(std::chrono::milliseconds(*options_.breakMs));
  if (!breaking) SendAfterOpening();
  WatchKeyboard();
  SayTxWhileClosed();
}

void Session::SendAfterOpening() {
  for (const std::string& bytes : options_.openingSends) Send(bytes);
  if (options_.enqEvery) enqTimer_.Arm(*options_.enqEvery, *options_.enqEvery);
  if (options_.sendEvery) sendTimer_.Arm(*options_.sendEvery, *options_.sendEvery);
}

void Session::WatchKeyboard() {
  if (keyboard_.Fd() < 0) return;
  if (keyboard_.Active() && openings_ > 0 && run_.Running())
    loop_.Watch(keyboard_.Fd(), [this] { OnKeys(); });
  else
    loop_.Unwatch(keyboard_.Fd());
}

bool Session::LineOpen() const {
  return line_ && line_->IsOpen();
}

// --- The session's records -----------------------------------------------------------------

void Session::OnRecord(const Record& record) {
  switch (record.kind) {
    case RecordKind::kBurst:
      OnBurst(record);
      break;
    case RecordKind::kFrame: {
      const std::string_view mark = frames::IsMarked(record.verdict)
                                        ? frames::VerdictName(record.verdict)
                                        : std::string_view();
      Show(record.bytes.data(), record.bytes.size(), mark, record.verdict);
      break;
    }
    case RecordKind::kLineError:
      // Shown as the line it always was, apart from any frame.
      Show(reinterpret_cast<const std::uint8_t*>(record.text.data()), record.text.size(), {});
      FinishIfLineQuiet();
      break;
    case RecordKind::kSendRefused:
      OnSendRefused(record);
      break;
    case RecordKind::kOpened:
      opened_ = record;
      break;
    case RecordKind::kSettingsRefused:
      // After a reopening the line is not said again, nor what it did not take.
      if (openings_ == 0) settingsRefused_ = record;
      break;
    case RecordKind::kOpenFailed:
      OnOpenFailed(record);
      break;
    case RecordKind::kHungUp:
      OnHungUp(record);
      break;
    case RecordKind::kReconnected:
      if (!run_.Running()) break;
      Say("reopened " + ShownName(record.port));
      AfterOpening();
      break;
    case RecordKind::kControlRefused:
      // The first opening's are said after its settings (SayOpened).
      if (openings_ == 0)
        controlsRefused_.push_back(record);
      else
        SayControlRefused(record);
      break;
    case RecordKind::kBreakEnded:
      if (run_.Running() && LineOpen()) SendAfterOpening();
      break;
    case RecordKind::kModemLines:
      // An event of the line, not data: on standard error, a line of its own.
      Say(ShownName(record.port) + ": modem lines now " + ModemLinesText(record.modemStatus));
      break;
    case RecordKind::kSent:
    case RecordKind::kLineSet:       // the console sets the line only at its openings
    case RecordKind::kReconnecting:  // not back yet: the next try says the same or better
    case RecordKind::kReconnectStopped:
    case RecordKind::kClosed:
      break;
  }
}

void Session::OnBurst(const Record& burst) {
  if (!printing_) return;
  if (burst.cut) showingCut_ = true;
  // Framed, what is shown is the frames the session gives out after the burst.
  const frames::Verdict verdict = burst.cut ? frames::Verdict::kCut : frames::Verdict::kNone;
  if (options_.frame == frames::Mode::kSilence &&
      !Show(burst.bytes.data(), burst.bytes.size(),
            burst.cut ? frames::VerdictName(verdict) : std::string_view(), verdict))
    return;
  FinishIfLineQuiet();
}

void Session::OnOpenFailed(const Record& failed) {
  const session::OpenFailure& failure = failed.failure;
  // The component's text as it is, then what the system said about it.
  std::string reason = ShownName(options_.port) + ": ";
  if (failure.cause == session::OpenFailure::Cause::kNoCloseEvent) {
    reason += "Unable to CreateEvent (the port's close event could not be made)";
  } else {
    reason += failure.message;
    const std::string known = failure.permission ? PermissionReason(*failure.permission) : "";
    if (failure.code != 0) reason += ": " + (known.empty() ? SystemReason(failure.code) : known);
  }
  End(kExitFailure, Cause::kFailure, reason);
  if (failure.heldByAnotherProgram) Say(kPortBusyLine);
  if (failure.permission)
    for (const std::string& line : PermissionHints(*failure.permission)) Say(line);
}

void Session::OnHungUp(const Record& hungUp) {
  if (run_.Ended()) return;
  enqTimer_.Disarm();
  sendTimer_.Disarm();
  if (run_.Finishing()) {  // the run was ending anyway; nothing more can come
    // Its thread delivered every burst before it asked: what the close dropped went unseen.
    if (hungUp.discarded > 0)
      Say(std::to_string(hungUp.discarded) + " bytes received at the end were not shown");
    EndFinish();
    return;
  }
  const std::string port = ShownName(options_.port);
  switch (hungUp.reopen) {
    case session::AfterHangUp::kStaysClosed:
      End(kExitFailure, Cause::kHangUp, port + " hung up");
      break;
    case session::AfterHangUp::kNotReopened:
      End(kExitFailure, Cause::kHangUp,
          port + " hung up; " + ReopenRefusalText(hungUp.reopenName, hungUp.reopenRefusal));
      break;
    case session::AfterHangUp::kReconnecting:
      Say(port + " hung up; reopening " + ShownName(hungUp.reopenName) + " as soon as it is back");
      break;
  }
}

void Session::OnSendRefused(const Record& refused) {
  const std::string left = std::to_string(refused.bytesLeft);
  if (refused.refusal != session::SendRefusal::kQueueFull) {
    Say("could not send " + left + " bytes to the port");
  } else if (refused.announce) {
    // Said once a run: a poll refused at every ENQ would fill standard error.
    Say("the port's send queue is full (the line takes bytes slower than they are sent); " + left +
        " bytes were not sent, nor will be others until the queue has room");
  }
}

// --- Output --------------------------------------------------------------------------------

void Session::OnOutputFailed(int error) {
  if (!printing_) return;
  printing_ = false;
  // A reader that has gone (`| head`) wanted no more: a clean end, as for other filters.
  if (error == EPIPE)
    End(kExitClean, Cause::kOutput);
  else
    End(kExitFailure, Cause::kOutput, std::string("standard output: ") + std::strerror(error));
}

bool Session::Show(const std::uint8_t* bytes, std::size_t count, std::string_view mark,
                   frames::Verdict verdict) {
  if (!printing_) return false;
  if (mqtt_) mqtt_->Publish(bytes, count, verdict);
  // The burst the end cut short is what the end waited for: shown even past the limit,
  // unless what came before it could not be.
  const bool owedAtEnd = showingCut_ && unqueuedAtEnd_ == 0;
  if (run_.Timed() && (outputWriter_.Full() || (PastFinishLimit() && !owedAtEnd))) {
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
    End(kExitClean, Cause::kCount);
    return false;
  }
  return true;
}

// --- Polls and keys ------------------------------------------------------------------------

void Session::OnSendTimer() {
  if (sendTimer_.Take() == 0 || !run_.Running()) return;
  // Polls missed while the loop was busy are not made up: one poll per wake.
  if (!LineOpen()) return;
  for (const std::string& bytes : options_.pollSends) Send(bytes);
}

void Session::OnEnqTimer() {
  if (enqTimer_.Take() == 0 || !run_.Running()) return;
  // Polls missed while the loop was busy are not made up: one ENQ per wake.
  if (LineOpen()) Send("\x05");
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
  if (LineOpen()) {
    Send(std::string(keys, static_cast<std::size_t>(n)));
  } else {
    Say("the port is closed; " + std::to_string(n) + " typed bytes were not sent");
  }
}

// --- Sending -------------------------------------------------------------------------------

void Session::Send(const std::string& bytes) {
  session_->Send(bytes.data(), bytes.size());
}

}  // namespace cli
