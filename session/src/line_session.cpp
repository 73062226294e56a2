#include <checks/check.h>
#include <session/line_session.h>
#include <session/line_settings.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace session {

namespace {

Time FromFramer(frames::Time t) {
  return std::chrono::duration_cast<Time>(t);
}

// The component's steady-clock time `at` on the host's clock, which reads `hostNow` now: as
// long before it. A time the component does not know (none) is the delivery's own.
Time OnHostClock(std::chrono::steady_clock::time_point at, Time hostNow) {
  if (at.time_since_epoch().count() == 0) return hostNow;
  const auto ago = std::chrono::steady_clock::now() - at;
  return ago > ago.zero() ? hostNow - std::chrono::duration_cast<Time>(ago) : hostNow;
}

}  // namespace

LineSession::LineSession(TSerialLine& line, const Host& host, Sink sink)
    : line_(line),
      host_(host),
      sink_(std::move(sink)),
      frameTimer_(host.timers.MakeTimer([this] { OnFrameTimer(); })),
      hangupTimer_(host.timers.MakeTimer([this] { OnHangupDue(); })),
      reconnector_(host, [this] { OnReconnectDue(); }),
      breakTimer_(host.timers.MakeTimer([this] { OnBreakDue(); })) {
  line_.SetOnReceiveData(
      [this](void* buffer, std::uint16_t length) { OnReceiveData(buffer, length); });
  line_.SetOnLineError(
      [this](DWORD errors, const std::string& text) { OnLineError(errors, text); });
  line_.SetOnRequestHangup([this](TObject*) { OnHangupRequest(); });
}

LineSession::~LineSession() {
  CheckOwnerThread();
  line_.SetOnReceiveData(nullptr);
  line_.SetOnLineError(nullptr);
  line_.SetOnRequestHangup(nullptr);
  line_.SetOnModemLines(nullptr);
  if (line_.IsOpen()) {
    try {
      line_.ClosePort();
    } catch (...) {
      // A destructor reports nothing; the port is closed all the same.
    }
  }
}

void LineSession::CheckOwnerThread() const {
  COMUNICACAO_CHECK(owner_.IsCurrent(), "LineSession: runs on the thread that made it");
}

State LineSession::CurrentState() const {
  CheckOwnerThread();
  return state_.Now();
}

bool LineSession::HoldingFrame() const {
  CheckOwnerThread();
  return frameTimer_->Armed();
}

std::uint32_t LineSession::BytesInProgress() {
  CheckOwnerThread();
  return line_.IsOpen() ? static_cast<std::uint32_t>(line_.BytesInProgress()) : 0;
}

// --- Records -------------------------------------------------------------------------------

Record LineSession::Make(RecordKind kind) const {
  Record record;
  record.kind = kind;
  record.time = host_.clock.Now();
  record.state = state_.Now();
  return record;
}

void LineSession::Emit(Record record) {
  if (delivering_) {
    // Made by a sink's call back: after the record being delivered, its bytes copied.
    Queued queued{std::move(record), {}};
    queued.bytes.assign(queued.record.bytes.begin(), queued.record.bytes.end());
    queued.record.bytes = queued.bytes;
    COMUNICACAO_CHECK(queued_.size() < kMaxQueuedRecords,
                      "LineSession: a sink's calls back make records without end");
    queued_.push_back(std::move(queued));  // the vector's storage moves with it
    return;
  }
  delivering_ = true;
  const auto deliver = [this](const Record& r) {
    try {
      if (sink_) sink_(r);
    } catch (...) {
      if (!sinkError_) sinkError_ = std::current_exception();
    }
  };
  deliver(record);
  while (!queued_.empty()) {
    const Queued next = std::move(queued_.front());
    queued_.pop_front();
    deliver(next.record);
  }
  delivering_ = false;
}

void LineSession::RaiseSinkError() {
  if (delivering_ || !sinkError_) return;
  std::exception_ptr error;
  std::swap(error, sinkError_);
  std::rethrow_exception(error);
}

// --- Settings ------------------------------------------------------------------------------

void LineSession::SetFraming(const Framing& framing) {
  CheckOwnerThread();
  if (framing == framing_) return;
  if (framer_) {
    framer_->Flush(frames_);
    frameTimer_->Disarm();
    framer_.reset();
  }
  framing_ = framing;
  line_.SetReadInterval(ReadIntervalFor(framing_));
  GiveFrames();
  RaiseSinkError();
}

void LineSession::SetReconnect(bool on) {
  CheckOwnerThread();
  reconnect_ = on;
  if (on || state_.Now() != State::kReconnecting) return;
  StopReconnecting();
  RaiseSinkError();
}

// --- Opening and closing -------------------------------------------------------------------

bool LineSession::Open() {
  CheckOwnerThread();
  if (state_.Now() == State::kReconnecting) reconnector_.Stop();
  if (framer_) {
    framer_->Flush(frames_);
    frameTimer_->Disarm();
    GiveFrames();
  }
  const bool open = OpenNow(false);
  RaiseSinkError();
  return open;
}

bool LineSession::OpenNow(bool reopening) {
  state_.Move(State::kOpening);
  const TLineSettings asked = AskedSettings(line_);
  openingAsked_ = asked;
  openingReadInterval_ = line_.ReadInterval();
  ++openings_;
  refusalRun_.Reset();
  framer_.reset();  // the first burst makes it from this opening's line
  bool opened = false;
  try {
    opened = line_.OpenPort();
  } catch (const ECommsError& e) {
    if (state_.Now() == State::kOpening)
      NotOpened(reopening, RefusalOf(line_.CommPort(), e.Message, e.ErrorCode));
    return false;
  } catch (...) {
    if (state_.Now() == State::kOpening) {
      state_.Move(reopening ? State::kReconnecting : State::kClosed);
      if (reopening) reconnector_.Failed();
    }
    throw;
  }
  // Closed by a handler within the opening's wait: what was asked for, said by the closing.
  if (state_.Now() != State::kOpening) return false;
  if (!opened) {
    OpenFailure failure;
    failure.cause = OpenFailure::Cause::kNoCloseEvent;
    NotOpened(reopening, failure);
    return false;
  }
  Opened(reopening, asked);
  return line_.IsOpen();
}

void LineSession::NotOpened(bool reopening, const OpenFailure& failure) {
  Record record = Make(reopening ? RecordKind::kReconnecting : RecordKind::kOpenFailed);
  state_.Move(reopening ? State::kReconnecting : State::kClosed);
  if (reopening) reconnector_.Failed();
  record.state = state_.Now();
  record.port = line_.CommPort();
  record.failed = true;
  record.failure = failure;
  Emit(std::move(record));
  // Reconnecting turned off during the try: the waiting ends with it.
  if (reopening && !reconnect_ && state_.Now() == State::kReconnecting) StopReconnecting();
}

void LineSession::StopReconnecting() {
  reconnector_.Stop();
  state_.Move(State::kDisconnected);
  Record stopped = Make(RecordKind::kReconnectStopped);
  stopped.port = line_.CommPort();
  Emit(std::move(stopped));
}

void LineSession::Opened(bool reopening, const TLineSettings& asked) {
  state_.Move(State::kOpen);
  const Time now = host_.clock.Now();
  if (reopening) reconnector_.Stop();
  reconnector_.Connected(now);
  reopenName_ = ReopenNameFor(line_.CommPort());

  Record opened = Make(reopening ? RecordKind::kReconnected : RecordKind::kOpened);
  opened.port = line_.CommPort();
  opened.asked = asked;
  opened.actual = line_.ActualLine();
  const bool taken = line_.SettingsTaken();
  Record refused = opened;
  Emit(std::move(opened));
  if (!taken) {
    refused.kind = RecordKind::kSettingsRefused;
    refused.settingsError = line_.SettingsError();
    Emit(std::move(refused));
  }
  // Only a line asked off is asked for at all: the device's opening raised both.
  ControlTaken(ControlLine::kDtr, false, line_.DtrAtOpenError());
  ControlTaken(ControlLine::kRts, false, line_.RtsAtOpenError());
}

// --- The line while open -------------------------------------------------------------------

bool LineSession::ApplyLineSettings() {
  CheckOwnerThread();
  if (!line_.IsOpen()) return false;
  const TLineSettings asked = AskedSettings(line_);
  const bool taken = line_.ApplyLineSettings();
  openingAsked_ = asked;
  Record set = Make(RecordKind::kLineSet);
  set.port = line_.CommPort();
  set.asked = asked;
  set.actual = line_.ActualLine();
  Record refused = set;
  Emit(std::move(set));
  if (!taken) {
    refused.kind = RecordKind::kSettingsRefused;
    refused.settingsError = line_.SettingsError();
    Emit(std::move(refused));
  }
  // The next burst frames by the line as it is now (a character time, a speed).
  if (framer_) {
    framer_->Flush(frames_);
    frameTimer_->Disarm();
    framer_.reset();
    GiveFrames();
  }
  RaiseSinkError();
  return taken;
}

bool LineSession::ControlTaken(ControlLine control, bool on, DWORD error) {
  if (error == 0) return true;
  Record refused = Make(RecordKind::kControlRefused);
  refused.port = line_.CommPort();
  refused.control = control;
  refused.controlOn = on;
  refused.controlRefusal = ControlRefusalOf(error);
  refused.controlError = error;
  Emit(std::move(refused));
  return false;
}

bool LineSession::SetControl(ControlLine control, bool on) {
  if (!line_.IsOpen()) {
    Record refused = Make(RecordKind::kControlRefused);
    refused.port = line_.CommPort();
    refused.control = control;
    refused.controlOn = on;
    refused.controlRefusal = ControlRefusal::kNotOpen;
    Emit(std::move(refused));
    return false;
  }
  const DWORD error = control == ControlLine::kDtr   ? line_.SetDtrLine(on)
                      : control == ControlLine::kRts ? line_.SetRtsLine(on)
                                                     : line_.SetBreakLine(on);
  return ControlTaken(control, on, error);
}

bool LineSession::SetDtr(bool on) {
  CheckOwnerThread();
  const bool taken = SetControl(ControlLine::kDtr, on);
  RaiseSinkError();
  return taken;
}

bool LineSession::SetRts(bool on) {
  CheckOwnerThread();
  const bool taken = SetControl(ControlLine::kRts, on);
  RaiseSinkError();
  return taken;
}

bool LineSession::SendBreak(std::chrono::milliseconds length) {
  CheckOwnerThread();
  const bool begun = SetControl(ControlLine::kBreak, true);
  if (begun) breakTimer_->Arm(length);
  RaiseSinkError();
  return begun;
}

bool LineSession::BreakInProgress() const {
  CheckOwnerThread();
  return breakTimer_->Armed();
}

void LineSession::OnBreakDue() {
  CheckOwnerThread();
  // A closing since has ended the break with the port.
  if (!line_.IsOpen()) return;
  SetControl(ControlLine::kBreak, false);
  Record ended = Make(RecordKind::kBreakEnded);
  ended.port = line_.CommPort();
  Emit(std::move(ended));
  RaiseSinkError();
}

void LineSession::WatchModemLines(bool on) {
  CheckOwnerThread();
  if (on) {
    line_.SetOnModemLines([this](DWORD status) { OnModemLines(status); });
  } else {
    line_.SetOnModemLines(nullptr);
  }
}

void LineSession::OnModemLines(DWORD status) {
  CheckOwnerThread();
  GiveHeldBurst(false);  // came before it
  Record lines = Make(RecordKind::kModemLines);
  lines.port = line_.CommPort();
  lines.modemStatus = status;
  Emit(std::move(lines));
  RaiseSinkError();
}

void LineSession::Close() {
  CheckOwnerThread();
  Record closed = Make(RecordKind::kClosed);
  closed.port = line_.CommPort();
  std::exception_ptr error;
  // A reconnection's own try ends here too (it runs as an opening).
  if (state_.Now() != State::kClosing) reconnector_.Stop();
  switch (state_.Now()) {
    case State::kClosed:
    case State::kClosing:
      return;
    case State::kReconnecting:
      state_.Move(State::kClosed);
      break;
    case State::kDisconnected:
      state_.Move(State::kClosed);
      break;
    case State::kOpening:
    case State::kOpen:
      breakTimer_->Disarm();  // the closing ends the break with the port
      state_.Move(State::kClosing);
      try {
        line_.ClosePort();
      } catch (...) {
        error = std::current_exception();
      }
      state_.Move(State::kClosed);
      closed.discarded = line_.BytesDiscardedAtClose();
      break;
  }
  closed.state = state_.Now();
  Emit(std::move(closed));
  if (error) std::rethrow_exception(error);
  RaiseSinkError();
}

void LineSession::EndReceivingAndClose() {
  CheckOwnerThread();
  if (line_.IsOpen() && (state_.Now() == State::kOpen || state_.Now() == State::kOpening)) {
    endingReceiving_ = true;
    DWORD cut = 0;
    try {
      cut = line_.EndReceiving();
    } catch (...) {
      endingReceiving_ = false;
      GiveHeldBurst(false);
      throw;
    }
    endingReceiving_ = false;
    GiveHeldBurst(cut > 0);
  }
  Close();
}

// --- Hang-up and reconnecting --------------------------------------------------------------

void LineSession::OnHangupRequest() {
  CheckOwnerThread();
  // From inside the component's dispatch, where closing the port would pull the ground from
  // under it: looked at from the loop.
  ++hangupRequestsSeen_;
  hangupLookedAt_ = false;
  hangupOpening_ = openings_;
  hangupLookUntil_ = host_.clock.Now() + kThreadEndLimit;
  hangupTimer_->Arm(std::chrono::nanoseconds(0));
}

void LineSession::OnHangupDue() {
  CheckOwnerThread();
  if (!hangupLookedAt_) {
    hangupLookedAt_ = true;
    ++hangupRequestsLookedAt_;
  }
  // An opening since (or a closing) has overtaken it: it was about a port closed already.
  if (hangupOpening_ != openings_ || state_.Now() != State::kOpen) return;
  // A thread asks for it as its last act: while both run on, no thread of this opening asked.
  if (!line_.ThreadOfThisOpeningEnded(0)) {
    if (host_.clock.Now() < hangupLookUntil_) hangupTimer_->Arm(kThreadEndPoll);
    return;
  }
  Disconnect();
  RaiseSinkError();
}

void LineSession::Disconnect() {
  state_.Move(State::kDisconnected);
  breakTimer_->Disarm();
  Record hungUp = Make(RecordKind::kHungUp);
  hungUp.port = line_.CommPort();
  std::exception_ptr error;
  try {
    line_.ClosePort();
  } catch (...) {
    error = std::current_exception();
  }
  hungUp.discarded = line_.BytesDiscardedAtClose();
  // Its thread delivered every burst before it asked: nothing more comes to end a frame.
  if (framer_) {
    framer_->Flush(frames_);
    frameTimer_->Disarm();
    GiveFrames();
  }
  hungUp.reopenName = reopenName_;
  hungUp.reopenRefusal = ReopenRefusalFor(reopenName_);
  hungUp.reopen = !reconnect_                                    ? AfterHangUp::kStaysClosed
                  : hungUp.reopenRefusal != ReopenRefusal::kNone ? AfterHangUp::kNotReopened
                                                                 : AfterHangUp::kReconnecting;
  const bool reconnecting = hungUp.reopen == AfterHangUp::kReconnecting;
  Emit(std::move(hungUp));
  // A sink may have opened or closed meanwhile: that is the user's word.
  if (reconnecting && state_.Now() == State::kDisconnected) {
    state_.Move(State::kReconnecting);
    line_.SetCommPort(reopenName_);
    reconnector_.Start(reopenName_, host_.clock.Now());
    Record waiting = Make(RecordKind::kReconnecting);
    waiting.port = reopenName_;
    Emit(std::move(waiting));
  }
  if (error) std::rethrow_exception(error);
}

void LineSession::OnReconnectDue() {
  CheckOwnerThread();
  if (state_.Now() != State::kReconnecting) return;
  line_.SetCommPort(reopenName_);
  OpenNow(true);
  RaiseSinkError();
}

// --- Received bytes and frames -------------------------------------------------------------

void LineSession::OnReceiveData(const void* buffer, std::uint16_t length) {
  CheckOwnerThread();
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  if (endingReceiving_) {
    // The line's last burst may be the one its end cut short: that is known only once the
    // end returns, so the newest is held back until the next comes or the end returns.
    GiveHeldBurst(false);
    heldBurst_.emplace(bytes, bytes + length);
    heldBurstTime_ = host_.clock.Now();
    heldBurstFirstByte_ = OnHostClock(line_.ReceivedFirstByteAt(), heldBurstTime_);
    return;
  }
  const Time arrival = host_.clock.Now();
  Receive(bytes, length, arrival, OnHostClock(line_.ReceivedFirstByteAt(), arrival), false);
  RaiseSinkError();
}

void LineSession::GiveHeldBurst(bool cut) {
  if (!heldBurst_) return;
  const std::vector<std::uint8_t> bytes = std::move(*heldBurst_);
  heldBurst_.reset();
  Receive(bytes.data(), bytes.size(), heldBurstTime_, heldBurstFirstByte_, cut);
}

void LineSession::Receive(const std::uint8_t* bytes, std::size_t length, Time arrival,
                          Time firstByte, bool cut) {
  Record burst = Make(RecordKind::kBurst);
  burst.time = arrival;
  burst.bytes = {bytes, length};
  burst.firstByte = firstByte;
  burst.cut = cut;
  Emit(std::move(burst));
  if (framing_.mode == frames::Mode::kSilence) return;
  if (!framer_)
    framer_.emplace(FramerOptionsFor(framing_, SettingsInUse(openingAsked_, line_.ActualLine()),
                                     openingReadInterval_));
  framer_->Feed(bytes, length, std::chrono::duration_cast<frames::Time>(firstByte),
                std::chrono::duration_cast<frames::Time>(arrival), frames_);
  if (cut) {
    // Nothing more comes to end what it left open: out now, as cut as its burst.
    const std::size_t ended = frames_.size();
    framer_->Flush(frames_);
    if (frames_.size() > ended) frames_.SetLastVerdict(frames::Verdict::kCut);
    frameTimer_->Disarm();
  } else {
    ArmFrameTimer();
  }
  GiveFrames();
}

void LineSession::OnLineError(DWORD errors, const std::string& text) {
  CheckOwnerThread();
  GiveHeldBurst(false);  // came before it
  Record error = Make(RecordKind::kLineError);
  error.lineErrors = errors;
  error.text = text;
  Emit(std::move(error));
  RaiseSinkError();
}

void LineSession::ArmFrameTimer() {
  const std::optional<frames::Time> deadline = framer_ ? framer_->Deadline() : std::nullopt;
  if (!deadline) {
    frameTimer_->Disarm();
    return;
  }
  frameTimer_->Arm(FromFramer(*deadline) - host_.clock.Now());
}

void LineSession::OnFrameTimer() {
  CheckOwnerThread();
  if (!framer_) return;
  // Bytes in the component's read in progress are bytes the line did send: not a silence.
  // A talker that never pauses fills its reads slowly, and they reach the framer late.
  if (line_.IsOpen() && line_.BytesInProgress() > 0) {
    frameTimer_->Arm(framer_->options().gap);
    return;
  }
  framer_->Expire(std::chrono::duration_cast<frames::Time>(host_.clock.Now()), frames_);
  ArmFrameTimer();
  GiveFrames();
  RaiseSinkError();
}

void LineSession::FlushFrames() {
  CheckOwnerThread();
  if (!framer_) return;
  framer_->Flush(frames_);
  frameTimer_->Disarm();
  GiveFrames();
  RaiseSinkError();
}

void LineSession::GiveFrames() {
  // Taken out of frames_ first: a sink that makes the framer give more (a framing changed)
  // never sees a frame twice.
  frames::FrameList given;
  std::swap(given, frames_);
  for (std::size_t i = 0; i < given.size(); ++i) {
    const frames::Frame frame = given[i];
    Record record = Make(RecordKind::kFrame);
    record.bytes = {frame.bytes, frame.size};
    record.verdict = frame.verdict;
    record.frameFirst = FromFramer(frame.first);
    record.frameLast = FromFramer(frame.last);
    Emit(std::move(record));
  }
  given.clear();
  if (frames_.empty()) std::swap(given, frames_);  // keep the storage
}

// --- Sending -------------------------------------------------------------------------------

bool LineSession::Send(const void* data, std::size_t count) {
  CheckOwnerThread();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  const bool sendable =
      state_.Now() == State::kOpen || (state_.Now() == State::kOpening && line_.IsOpen());
  std::size_t done = 0;
  bool all = sendable;
  // An empty send still goes to the component, as one empty piece.
  while (all) {
    const std::size_t piece = std::min(count - done, kMaxSendPiece);
    const std::uint8_t* from = bytes == nullptr ? nullptr : bytes + done;
    if (!line_.SendData(from, static_cast<std::uint16_t>(piece))) {
      all = false;
      break;
    }
    Record sent = Make(RecordKind::kSent);
    if (from != nullptr) sent.bytes = {from, piece};
    sent.queueHasRoom = refusalRun_.Taken(piece);
    Emit(std::move(sent));
    done += piece;
    if (done >= count) break;
  }
  if (!all) {
    Record refused = Make(RecordKind::kSendRefused);
    refused.bytesLeft = count - done;
    if (!sendable) {
      refused.refusal = SendRefusal::kNotOpen;
      refused.announce = true;
    } else if (line_.SendBacklogFull()) {
      refused.refusal = SendRefusal::kQueueFull;
      refused.announce = refusalRun_.Refused(std::min(count - done, kMaxSendPiece));
    } else {
      refused.refusal = SendRefusal::kNotTaken;
      refused.announce = true;
    }
    Emit(std::move(refused));
  }
  RaiseSinkError();
  return all;
}

}  // namespace session
