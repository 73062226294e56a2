// One run of the console program: owns the component (TSerialLine) and its line session on the
// thread that runs the event loop, opens the port, prints every burst (or frame), sends what the
// options and the keys ask for, and ends on a stop condition, a signal, a hang-up (or, with
// --reconnect, waits for the device to come back) or an error.
//
// The line session (session/line_session.h) keeps the port's rules: the framer, the hang-up,
// the reconnecting, the pieces sent. This class renders its records in the console's words and
// keeps the run's own state (run_state.h). The component's events arrive through the loop's
// dispatch of the platform's messages; the session's timers and path watch are the loop's
// (loop_host.h).
//
// An end by --timeout or a signal first finishes: nothing more is sent, and the burst being
// received is let in (the line pauses for the read interval) for at most kFinishLimit. Every
// end then takes what the line holds before the port is closed: a burst still in progress is
// printed as the last one, marked cut; what the line had not delivered by then is counted on
// standard error. A second signal ends at once.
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
#include <session/line_session.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "burst_output.h"
#include "event_loop.h"
#include "keyboard.h"
#include "loop_host.h"
#include "mqtt_link.h"
#include "options.h"
#include "paced_writer.h"
#include "run_state.h"
#include "signals.h"
#include "timer.h"

namespace cli {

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
  // What every opening sends (--enq, --send) and the polls it starts, after --break.
  void SendAfterOpening();
  void SayControlRefused(const session::Record& refused);
  // The session's records, in the console's words.
  void OnRecord(const session::Record& record);
  void OnBurst(const session::Record& burst);
  void OnSendRefused(const session::Record& refused);
  void OnOpenFailed(const session::Record& failed);
  void OnHungUp(const session::Record& hungUp);
  // Prints one burst or frame and counts it; false when that ended the printing.
  bool Show(const std::uint8_t* bytes, std::size_t count, std::string_view mark,
            frames::Verdict verdict = frames::Verdict::kNone);
  void OnSendTimer();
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
  bool LineOpen() const;
  void Send(const std::string& bytes);
  void CloseAndDrain();
  // The end of a run that lets the burst in progress arrive first (see above).
  void Finish(RunState::Cause cause);
  bool PastFinishLimit() const;  // a timed end began more than kFinishLimit ago
  void FinishIfLineQuiet();
  void OnFinishTimer();
  void EndFinish();
  void EndByTimeout();
  // What the line runs at and, on a line of its own, what it did not take.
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
  // End stops the loop; Decide only settles the status (and says the reason).
  void End(int status, RunState::Cause cause, const std::string& reason = "");
  void Decide(int status, RunState::Cause cause, const std::string& reason = "");
  void CheckOwnerThread() const;

  checks::OwnerThread owner_;
  const Options& options_;
  StopSignals& signals_;
  Keyboard& keyboard_;
  EventLoop loop_;
  LoopHost host_{loop_};
  PacedWriter diagnostics_;
  PacedWriter outputWriter_;
  BurstOutput output_;
  Timer enqTimer_;
  Timer timeoutTimer_;
  Timer finishTimer_;
  Timer sendTimer_;   // --send-every
  Timer statsTimer_;  // --stats
  std::unique_ptr<MqttLink> mqtt_;
  std::unique_ptr<TSerialLine> line_;
  std::unique_ptr<session::LineSession> session_;
  // The first opening's records, said once OpenPort has returned.
  std::optional<session::Record> opened_;
  std::optional<session::Record> settingsRefused_;
  std::vector<session::Record> controlsRefused_;
  unsigned openings_ = 0;  // successful openings
  std::uint64_t bursts_ = 0;
  RunState run_;
  bool showingCut_ = false;  // the burst the end cut short, and its frames, are being shown
  // Bytes received at the close of a timed end while the output's backlog was full, or after
  // the end's limit.
  std::uint64_t unqueuedAtEnd_ = 0;
  bool printing_ = true;  // false once --count is reached or the output failed
  // --mqtt: PREFIX/tx messages that came while the port was closed (said when it opens again or
  // at the end), on other topics, and bytes refused over the limit (a failure of the run).
  std::uint64_t txWhileClosed_ = 0;
  std::uint64_t txBytesWhileClosed_ = 0;
  std::uint64_t txStrays_ = 0;
  std::uint64_t txRefused_ = 0;
  bool mqttFatal_ = false;
};

}  // namespace cli
