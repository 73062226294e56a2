// What happened on a line session, one record at a time, in order: facts, never display text.
// Each front end words them in its own language; what follows them (what was sent shown,
// captures, values, a gateway) reads the same records.
//
// Every record has its kind, the host clock's time it was made at and the session's state
// once it happened; the other fields are those its kind names below, the rest left at their
// defaults.
//
// Thread rules: plain data. The bytes a record points to are valid only during the sink's
// call that gives it: a sink that keeps them copies them.
#pragma once

#include <comm/SerialLine.h>
#include <frames/framer.h>
#include <session/control_lines.h>
#include <session/host.h>
#include <session/line_state.h>
#include <session/open_failure.h>
#include <session/reconnect.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace session {

enum class RecordKind : std::uint8_t {
  kBurst,             // bytes, firstByte, cut: one delivery of the component, exactly as it came
  kFrame,             // bytes, verdict, frameFirst, frameLast: a frame the framer gave out
  kLineError,         // lineErrors, text: a line error the component reported
  kSent,              // bytes: a piece SendData took; queueHasRoom
  kSendRefused,       // refusal, bytesLeft, announce: a piece SendData (or the state) refused
  kOpened,            // port, asked, actual: the user's opening opened
  kOpenFailed,        // port, failure: the user's opening did not open
  kSettingsRefused,   // port, asked, actual, settingsError: the line did not take them all
  kLineSet,           // port, asked, actual: the line set again while open (LineSession::
                      // ApplyLineSettings); kSettingsRefused follows when it did not take them all
  kControlRefused,    // port, control, controlOn, controlRefusal, controlError: a request of a
                      // control line the line did not take (the opening's too)
  kBreakEnded,        // port: the break SendBreak began is over
  kModemLines,        // port, modemStatus: the modem lines' inputs changed (WatchModemLines)
  kHungUp,            // port, reopen, reopenName, refusal: the line went away
  kReconnecting,      // port, failure (after a try that failed): waiting for it to come back
  kReconnected,       // port, asked, actual: a reopening opened
  kReconnectStopped,  // port: reconnecting was turned off while it waited
  kClosed,            // port, discarded: the port was closed
};

// "burst", "frame", "line error", ...: for logs and test messages.
std::string_view RecordKindName(RecordKind kind);

enum class SendRefusal : std::uint8_t {
  kNone,
  kNotOpen,    // no port is open
  kQueueFull,  // the write queue is at its bound (see RefusalRun)
  kNotTaken,   // the component refused it for another reason (its log says which)
};

// What a hang-up is followed by.
enum class AfterHangUp : std::uint8_t {
  kStaysClosed,   // reconnecting is off
  kReconnecting,  // reopenName is waited for
  kNotReopened,   // reconnecting is on, but `refusal` says why reopenName is not reopened
};

struct Record {
  RecordKind kind = RecordKind::kBurst;
  Time time{};
  State state = State::kClosed;

  // kBurst, kFrame, kSent.
  std::span<const std::uint8_t> bytes;
  // kBurst: when its first byte reached the port, on the host's clock (`time` is when the
  // delivery came: its read ended a read interval after its last byte, or when it was full).
  Time firstByte{};
  // kBurst: the last burst of a receiving that was ended (LineSession::EndReceivingAndClose)
  // while its read was in progress: the line had not paused. A frame it ends that the framer
  // had not ended itself has the verdict kCut.
  bool cut = false;
  // kFrame: its verdict, and when the deliveries that held its first and last bytes came.
  frames::Verdict verdict = frames::Verdict::kNone;
  Time frameFirst{};
  Time frameLast{};
  // kLineError: the error word (CE_* bits) and the component's "Comm Event: " text.
  DWORD lineErrors = 0;
  std::string text;

  // kSent: this piece ended a run of full-queue refusals (the queue has room again).
  bool queueHasRoom = false;
  // kSendRefused: why, the bytes of the send not sent (this piece and those after it), and
  // whether to say it: every refusal but a full queue's after the first of its run.
  SendRefusal refusal = SendRefusal::kNone;
  std::size_t bytesLeft = 0;
  bool announce = false;

  // The port's name as the component had it (every kind below).
  std::string port;
  // kOpened, kReconnected, kSettingsRefused: what was asked (Known) and what was read back
  // (Known false when the device could not be asked).
  TLineSettings asked;
  TLineSettings actual;
  // kSettingsRefused: SetCommState's error code, 0 when it succeeded but read back other
  // settings than those asked; ERROR_TIMEOUT: a device server left the request unanswered.
  DWORD settingsError = 0;
  // kControlRefused: the line, the state asked for, why it was refused and the component's
  // error code (0 for kNotOpen).
  ControlLine control = ControlLine::kDtr;
  bool controlOn = false;
  ControlRefusal controlRefusal = ControlRefusal::kNone;
  DWORD controlError = 0;
  // kModemLines: the inputs' state after the change (MS_CTS_ON, MS_DSR_ON, MS_RING_ON,
  // MS_RLSD_ON).
  DWORD modemStatus = 0;
  // kOpenFailed; kReconnecting after a try that failed (failed: true).
  bool failed = false;
  OpenFailure failure;
  // kHungUp.
  AfterHangUp reopen = AfterHangUp::kStaysClosed;
  std::string reopenName;
  ReopenRefusal reopenRefusal = ReopenRefusal::kNone;
  // kClosed, kHungUp: bytes received that the closing discarded.
  std::uint64_t discarded = 0;
};

}  // namespace session
