#include "session.h"

#include <platform/vcl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

constexpr std::size_t kMaxSendPiece = 65535;  // SendData's count is 16 bits

void Say(const std::string& text) {
  std::fprintf(stderr, "comunicacao-cli: %s\n", text.c_str());
}

std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "signal " + std::to_string(signal);
  }
}

std::string LineSettings(const TSerialLine& line) {
  static const char kParity[] = {'N', 'O', 'E', 'M', 'S'};
  static const char* const kStop[] = {"1", "1.5", "2"};
  std::string text = std::to_string(line.BaudRate()) + " bit/s, " +
                     std::to_string(line.ByteSize());
  text += line.Parity() < sizeof kParity ? kParity[line.Parity()] : '?';
  text += line.StopBits() < 3 ? kStop[line.StopBits()] : "?";
  return text;
}

}  // namespace

Session::Session(const Options& options, StopSignals& signals, Keyboard& keyboard)
    : options_(options),
      signals_(signals),
      keyboard_(keyboard),
      output_(STDOUT_FILENO, options.view, options.timestamps, signals.Fd()) {}

Session::~Session() {
  Application->OnException = nullptr;
}

void Session::End(int status, const std::string& reason) {
  if (!reason.empty()) Say(reason);
  if (!ended_) {
    ended_ = true;
    status_ = status;
  } else if (status_ == kExitClean && status != kExitClean) {
    status_ = status;
  }
  loop_.Stop();
}

int Session::Run() {
  loop_.Watch(signals_.Fd(), [this] { OnSignal(); });
  if (options_.timeout) {
    timeoutTimer_.Arm(*options_.timeout);
    loop_.Watch(timeoutTimer_.Fd(), [this] { OnTimeout(); });
  }
  loop_.Watch(enqTimer_.Fd(), [this] { OnEnqTimer(); });
  loop_.Watch(reopenTimer_.Fd(), [this] { OnReopenTimer(); });

  Guarded([this] { OpenFirst(); });
  if (!ended_) Guarded([this] { loop_.Run(); });
  Guarded([this] { CloseAndDrain(); });
  return status_;
}

void Session::Guarded(const std::function<void()>& step) {
  try {
    step();
  } catch (const EInOutError& e) {
    End(kExitFailure, "log file " + options_.logFile + ": " + e.Message);
  } catch (const ECommsError& e) {
    End(kExitFailure, options_.port + ": " + e.Message);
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
  std::string opened = options_.port + " open at " + LineSettings(*line_);
  if (keyboard_.Active()) opened += "; keys typed are sent, Ctrl-C ends";
  Say(opened);
  AfterOpening();
}

void Session::AfterOpening() {
  ++openings_;
  for (const std::string& bytes : options_.openingSends) Send(bytes);
  if (options_.enqEvery) enqTimer_.Arm(*options_.enqEvery, *options_.enqEvery);
  if (keyboard_.Active()) loop_.Watch(keyboard_.Fd(), [this] { OnKeys(); });
}

void Session::OnBurst(const void* buffer, std::uint16_t length) {
  if (!printing_) return;
  if (!output_.Write(static_cast<const std::uint8_t*>(buffer), length)) {
    printing_ = false;
    End(kExitFailure, std::string("standard output: ") + std::strerror(errno));
    return;
  }
  ++bursts_;
  if (options_.count && bursts_ >= *options_.count) {
    printing_ = false;
    End(kExitClean);
  }
}

void Session::OnHangupRequest(unsigned opening) {
  // A request from the threads of an earlier opening (dispatched late, or inside the next
  // OpenPort) is about a port that is closed already.
  if (ended_ || opening != openings_ || !line_->IsOpen()) return;
  CloseAndDrain();
  if (!options_.reconnect) {
    End(kExitFailure, options_.port + " hung up");
    return;
  }
  Say(options_.port + " hung up; reopening " + reopenName_ + " as soon as it is back");
  backoff_.Reset();
  reopenTimer_.Arm(backoff_.Next());
}

void Session::OnReopenTimer() {
  if (reopenTimer_.Take() == 0 || ended_ || line_->IsOpen()) return;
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
  Say("reopened " + reopenName_);
  AfterOpening();
}

void Session::OnEnqTimer() {
  if (enqTimer_.Take() == 0) return;
  // Polls missed while the loop was busy are not made up: one ENQ per wake.
  if (line_->IsOpen()) Send("\x05");
}

void Session::OnTimeout() {
  if (timeoutTimer_.Take() == 0) return;
  if (options_.count && bursts_ < *options_.count) {
    End(kExitTimedOut, "timed out after " + std::to_string(bursts_) + " of " +
                           std::to_string(*options_.count) + " bursts");
  } else {
    End(kExitClean);
  }
}

void Session::OnSignal() {
  if (int signal = signals_.Take()) End(128 + signal, "ended by " + SignalName(signal));
}

void Session::OnKeys() {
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

void Session::Send(const std::string& bytes) {
  for (std::size_t done = 0; done < bytes.size();) {
    const std::size_t piece = std::min(bytes.size() - done, kMaxSendPiece);
    if (!line_->SendData(bytes.data() + done, static_cast<std::uint16_t>(piece))) {
      Say("could not send " + std::to_string(bytes.size() - done) + " bytes to the port");
      return;
    }
    done += piece;
  }
}

void Session::CloseAndDrain() {
  enqTimer_.Disarm();
  if (!line_) return;
  line_->ClosePort();
  // Bursts the threads posted before they ended are still in the queue: print them.
  loop_.DispatchMessages();
}

}  // namespace cli
