// One run of the console program: owns the component (TSerialLine) on the thread that runs
// the event loop, opens the port, prints every burst, sends what the options and the keys ask
// for, and ends on a stop condition, a signal, a hang-up (or reopens the device, with
// --reconnect) or an error.
//
// The component's events arrive through the loop's dispatch of the platform's messages; a
// hang-up request is acted on after the dispatch, outside the component's own call.
//
// An end by --timeout or a signal first finishes: nothing more is sent, and the burst being
// received is let in (the line pauses for the read interval) for at most kFinishLimit before
// the port is closed; what still could not be shown is counted on standard error. A second
// signal ends at once.
//
// Standard output and error are written through paced writers the loop serves, so a reader
// that stalls holds up neither the loop nor the end. While the output's backlog is full the
// component's bursts wait in its queue (its delivery bound then holds the line): nothing
// received is dropped for a slow reader. After the port is closed the output is written out
// to the end, unless the end was timed (--timeout, a signal): then only until kFinishLimit
// after its cause, and what is left is counted on standard error. Diagnostics beyond their
// backlog are dropped and counted.
//
// Thread rules (checked): the thread that makes it runs and destroys it; it is the component's
// user-interface thread.
#pragma once

#include <checks/owner_thread.h>
#include <comm/SerialLine.h>
#include <frames/framer.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "burst_output.h"
#include "event_loop.h"
#include "keyboard.h"
#include "mqtt_link.h"
#include "options.h"
#include "paced_writer.h"
#include "reconnect.h"
#include "signals.h"
#include "timer.h"

namespace cli {

// Exit statuses (signals end with 128 + the signal's number).
inline constexpr int kExitClean = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitTimedOut = 3;

class Session {
 public:
  static constexpr std::chrono::seconds kFinishLimit{1};
  // Text waiting for standard output: at this the component's bursts are no longer taken.
  static constexpr std::size_t kOutputBacklog = 1 << 20;
  // Text waiting for standard error: what does not fit is dropped and counted.
  static constexpr std::size_t kDiagnosticsBacklog = 64 << 10;

  // `signals` must exist before anything starts a thread (see StopSignals).
  Session(const Options& options, StopSignals& signals, Keyboard& keyboard);
  ~Session();

  // Runs to the end; the port is closed and the last bursts printed when it returns. Reasons
  // for a failure are on standard error by then.
  int Run();

 private:
  void OpenFirst();
  void AfterOpening();
  void OnBurst(const void* buffer, std::uint16_t length);
  // Prints one burst or frame and counts it; false when that ended the printing.
  bool Show(const std::uint8_t* bytes, std::size_t count, std::string_view mark,
            frames::Verdict verdict = frames::Verdict::kNone);
  // Prints the frames the framer gave out, then forgets them.
  void ShowFrames();
  // Sets the frame timer to the framer's deadline, or disarms it.
  void ArmFrameTimer();
  void OnFrameTimer();
  void OnSendTimer();
  void OnHangupRequest(unsigned opening);
  void OnReopenTimer();
  void OnEnqTimer();
  void OnTimeout();
  void OnSignal();
  void OnKeys();
  // --mqtt: started before the port opens, ended after it closed (its last frames go out).
  void StartMqtt();
  void OnMqttEvents();
  // What came on PREFIX/tx and was not sent, counted (a broker can send millions).
  void CountMqttEvents(const mqtt::Publisher::Events& events);
  void SayTxWhileClosed();
  void OnStatsTimer();
  void StopMqtt();
  void Send(const std::string& bytes);
  void CloseAndDrain();
  // The end of a run that lets the burst in progress arrive first (see above).
  enum class FinishCause { kTimeout, kSignal };
  void Finish(FinishCause cause);
  bool PastFinishLimit() const;  // a timed end began more than kFinishLimit ago
  void FinishIfLineQuiet();
  void OnFinishTimer();
  void EndFinish();
  void EndByTimeout();
  void SayOpened();
  // One diagnostic line on standard error (through its paced writer).
  void Say(const std::string& text);
  void OnOutputFailed(int error);
  // After the port is closed: writes out what the writers hold (see above), then says what
  // could not be written.
  void WriteOut();
  // Watches the keyboard while it is active and keys are wanted, else leaves it alone.
  void WatchKeyboard();
  void OnJobControl(int signal);
  // Runs `step`; an exception from it ends the run with its text as the one-line reason
  // (what was printed before stays printed).
  void Guarded(const std::function<void()>& step);
  // The first end decides the status; a later error still turns a clean end into a failure.
  // End stops the loop; Decide only settles the status (and says the reason).
  void End(int status, const std::string& reason = "");
  void Decide(int status, const std::string& reason = "");
  void CheckOwnerThread() const;

  checks::OwnerThread owner_;
  const Options& options_;
  StopSignals& signals_;
  Keyboard& keyboard_;
  EventLoop loop_;
  PacedWriter diagnostics_;
  PacedWriter outputWriter_;
  BurstOutput output_;
  Timer enqTimer_;
  Timer timeoutTimer_;
  Timer reopenTimer_;
  Timer finishTimer_;
  Timer sendTimer_;   // --send-every
  Timer frameTimer_;  // the framer's deadline
  Timer statsTimer_;  // --stats
  std::unique_ptr<MqttLink> mqtt_;
  // Set with --frame (silence mode prints each burst as it is).
  std::optional<frames::Framer> framer_;
  frames::FrameList frames_;
  Backoff backoff_;
  std::unique_ptr<TSerialLine> line_;
  std::string reopenName_;
  unsigned openings_ = 0;  // successful openings; tells a late hang-up from a current one
  std::uint64_t bursts_ = 0;
  bool ended_ = false;    // the loop is stopping
  bool decided_ = false;  // status_ is settled
  bool finishing_ = false;
  FinishCause finishCause_ = FinishCause::kSignal;
  bool cutAtLimit_ = false;           // the end's limit passed with a burst still coming
  std::uint64_t unshownAtLimit_ = 0;  // the bytes received of it by then
  // When a timed end began (its output is written until kFinishLimit after it).
  std::optional<std::chrono::steady_clock::time_point> finishStarted_;
  // Bytes received at the close of a timed end while the output's backlog was full, or after
  // the end's limit.
  std::uint64_t unqueuedAtEnd_ = 0;
  // The smallest piece a full send queue refused since that was said, or 0: said once, and
  // again only after the queue took that many bytes with none refused meanwhile (counted in
  // sentSinceRefused_: keys come in reads of any size, rarely again as large as one refused).
  std::size_t backlogRefused_ = 0;
  std::size_t sentSinceRefused_ = 0;
  bool printing_ = true;  // false once --count is reached or the output failed
  // --mqtt: PREFIX/tx messages that came while the port was closed (said when it opens again or
  // at the end), on other topics, and bytes refused over the limit (a failure of the run).
  std::uint64_t txWhileClosed_ = 0;
  std::uint64_t txBytesWhileClosed_ = 0;
  std::uint64_t txStrays_ = 0;
  std::uint64_t txRefused_ = 0;
  bool mqttFatal_ = false;
  int status_ = kExitClean;
};

}  // namespace cli
