// The device behind rfc2217://HOST:PORT: a serial port on a device server, reached over Telnet
// with the COM-PORT-CONTROL option of RFC 2217.
//
// Opening (Open) offers the option and waits, bounded, for the server to take it; a refusal
// (DONT COM-PORT-OPTION at any point of the opening, whatever came before it) fails the open
// (ERROR_BAD_NET_RESP), as does a server that closes at once (ERROR_NETNAME_DELETED: its device
// is busy or missing) or one that does not answer in time (ERROR_TIMEOUT). The open then asks
// the server for the line settings it has, so GetCommState reports the far line's own, and, as
// opening a local port does, sets the DCB's flow control and raises DTR and RTS, once each (the
// first SetLine asks for the flow control only if it is another). GetLine reports DTR and RTS
// enabled once the server has answered them on: a server answers in the order it was asked, so
// one that has answered a later request and not these has left them unanswered.
//
// SetLine sends speed, data bits, parity, stop bits and flow control and waits, bounded, for
// the four line answers; the server answers with what the line now has. A value other than the
// one asked for means the device cannot take it: ERROR_INVALID_PARAMETER. A setting left
// unanswered within kNegotiationTimeout: ERROR_TIMEOUT. Either way GetLine then reports, field
// by field, what the server last confirmed: every field is confirmed once by the open's
// questions, so a field asked for and never answered keeps its last confirmed value (the
// failure says the asked one is not known to be on the line).
//
// Purges become the option's PURGE-DATA and, like a driver's, are done when the call returns:
// the server's answer is awaited (bounded), and data that came before it are dropped; once a
// server has let one go unanswered, a purge drops only what has reached us by then, so a server
// that keeps sending holds neither it nor a closing (which purges) any longer. The server's
// line-state notifications (overrun, parity, framing, break) become line errors. A connection
// that ends or is reset is a hang-up.
//
// Modem lines: the open asks for every modem-state notification (SET-MODEMSTATE-MASK 255); the
// far line's state is unknown until the server's first NOTIFY-MODEMSTATE (GetModemStatus:
// ERROR_NOT_READY meanwhile), and each one after it raises the events of the lines that changed
// or that it says changed (its delta bits, the end of a ring). DTR, RTS and break are
// SET-CONTROL requests, each awaited, bounded, like a line setting: the server's answer says
// the state the line now has; the one asked for is success, the other ERROR_NOT_SUPPORTED (the
// device cannot do it), none within kNegotiationTimeout ERROR_TIMEOUT (the state of the line is
// then not known to have changed). An answer is taken as the one to the latest request of its
// line: counting them, one still owed to an earlier request (the open's DTR and RTS) is not
// mistaken for it.
//
// Bytes that arrive while an answer is awaited are kept and handed to the next Receive, in
// order; the port asks again on every ReadFile (ReceivesInCaller), so none waits for news. At
// most kMaxKept are kept: then the wait stops reading, so TCP holds the server back, and ends at
// its deadline, which no amount of arriving bytes moves. A purge's wait drops what it purges.
//
// What we owe the server (answers to its requests, requests of ours behind a full connection)
// is sent as room comes, by the engine (OwnOutput). A refusal is owed once per state change
// (telnet_session.h). Past kMaxOwed bytes owed the connection is no longer read; and when none
// of them can be sent for kStalledPeerTimeout, the server that keeps asking but never reads is
// taken for a failed connection: a hang-up.
//
// Writes: data are encoded in chunks; a chunk counts as taken only once every byte of it is on
// the connection, so a write ends when its bytes have left, and a control message never lands
// inside an escaped 0xFF pair. A chunk left half sent by an aborted write still goes out first.
//
// Thread rules: the port's lock, then recvMu_ (the receive side: descriptor reads, the Telnet
// decoder, bytes kept), then sendMu_ (everything written to the connection). Receive runs on
// the engine or a reader; the rest under the port's lock.
#pragma once

#include <platform/checks.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "checked_mutex.h"
#include "serial/net/telnet_session.h"
#include "serial/port_backend.h"

namespace platform::serial::net {

// How long the open and SetCommState wait for the server's answers, and a purge for its
// answer (a server that lets one pass unanswered is not waited for again).
inline constexpr std::chrono::milliseconds kNegotiationTimeout{3000};
inline constexpr std::chrono::milliseconds kPurgeTimeout{1000};
// Data bytes kept while an answer is awaited (a read's worth more may come with the last read).
inline constexpr std::size_t kMaxKept = 1 << 20;
// Bytes owed to the server beyond which its connection is not read until some have gone (the
// most one write's chunk and our requests can reach is far below), and how long they may stay
// unsent before the connection counts as failed.
inline constexpr std::size_t kMaxOwed = 64 * 1024;
inline constexpr std::chrono::milliseconds kStalledPeerTimeout{5000};

class Rfc2217Backend final : public PortBackend {
 public:
  // Negotiates on `fd` (connected, non-blocking; taken over either way). nullptr and *error
  // when the server will not serve.
  static std::unique_ptr<Rfc2217Backend> Open(int fd, DWORD* error);
  ~Rfc2217Backend() override;

  int PollFd() const override { return fd_; }
  ReceiveResult Receive(std::uint8_t* out, std::size_t room) override;
  bool ReceivesInCaller() const override { return true; }
  bool DeliversBeforeHangUp() const override { return true; }
  bool KeepsInputWhileWaiting() const override { return true; }
  std::size_t PendingInput() override;
  SendResult Send(const std::uint8_t* bytes, std::size_t count) override;
  OwnOutput OwnOutputState() override;
  IoStatus SendOwnOutput() override;
  DWORD GetLine(DCB* line) override;
  DWORD SetLine(const DCB& dcb) override;
  void Flush(bool input, bool output) override;
  DWORD SetControlLine(ControlLine line, bool on) override;
  DWORD GetModemStatus(DWORD* status) override;
  DWORD WatchModemLines(DWORD events, bool waiting, DWORD* seen) override;
  DWORD TakeModemEvents() override;
  void Close() override;
  void WriteEnded() override;

 private:
  using Clock = std::chrono::steady_clock;
  enum class Await { kDone, kTimedOut, kLost };
  enum class Out { kOk, kLost, kFailed };
  // The line fields a server reports, by the client's command code 1..4.
  struct Answers {
    std::optional<std::uint32_t> baud;
    std::optional<std::uint8_t> dataSize, parity, stopSize;
    bool Complete() const { return baud && dataSize && parity && stopSize; }
  };

  // Tests that break the backend's lock rules on purpose, to see the checks catch it.
  friend struct Rfc2217BackendRuleProbe;

  // One control line's SET-CONTROL requests and the server's answers, counted.
  struct ControlRequests {
    std::uint64_t asked = 0;
    std::uint64_t answered = 0;
    std::uint64_t answeredAtAsk = 0;  // answers counted when the latest request went out
    std::uint8_t wanted = 0;          // the latest request's value
    bool wantedAnswered = false;      // an answer with it has come since
  };

  explicit Rfc2217Backend(int fd);

  // recvMu_ held. Reads what the descriptor has and decodes it; data to *data (room for
  // `count`), line errors to *errors. Returns the raw count, 0 at end of stream, -1 with errno.
  long ReadAndDecodeLocked(std::uint8_t* raw, std::size_t count, std::uint8_t* data,
                           std::size_t* dataCount, DWORD* errors);
  // recvMu_ held: decodes, handles the server's messages and sends the Telnet answers.
  std::size_t DecodeLocked(const std::uint8_t* raw, std::size_t count, std::uint8_t* data,
                           DWORD* errors);
  void HandleMessagesLocked(DWORD* errors);
  // recvMu_ held: reads until `done` holds, the deadline passes or the connection ends; data
  // meanwhile are kept for Receive.
  template <class Done>
  Await AwaitLocked(Done done, Clock::time_point deadline);
  // sendMu_ held.
  Out FlushOutLocked(int* error);
  bool HoldsInputLocked() const {
    CheckSendLockHeld();
    return out_.size() - outPos_ > kMaxOwed;
  }
  void CheckRecvLockHeld() const {
    COMUNICACAO_CHECK(recvMu_.HeldByCaller(),
                      "Rfc2217Backend: a receive-side *Locked member runs with recvMu_ held");
  }
  void CheckSendLockHeld() const {
    COMUNICACAO_CHECK(sendMu_.HeldByCaller(),
                      "Rfc2217Backend: a send-side *Locked member runs with sendMu_ held");
  }
  void SendControl(const std::vector<std::uint8_t>& bytes);
  void SendComPort(std::uint8_t code, const std::uint8_t* value, std::size_t count);
  void SendLineSettings(const DCB& dcb);
  void SendQueries();
  // recvMu_ held: asks for the DCB's flow control (see its body for the one it leaves out).
  void SendFlowControl(const DCB& dcb);
  // Reads and decodes, dropping the data, what has reached the connection by now.
  void DropArrivedLocked();
  // recvMu_ held: a NOTIFY-MODEMSTATE, a SET-CONTROL answer.
  void NoteModemStateLocked(std::uint8_t state);
  void NoteControlAnswerLocked(std::uint8_t value);
  ControlRequests* RequestsOfLocked(ControlLine line);

  int fd_;

  mutable detail::CheckedMutex recvMu_;
  TelnetSession session_;
  std::vector<ComPortMessage> messages_;
  std::vector<std::uint8_t> replies_;
  std::vector<std::uint8_t> kept_;  // data bytes read while an answer was awaited
  std::size_t keptTaken_ = 0;
  DWORD keptErrors_ = 0;
  Answers answers_;
  bool purgeAnswered_ = false;
  bool purgeUnanswered_ = false;  // the server let a purge go unanswered: no more waiting
  bool discarding_ = false;       // a receive purge awaits its answer: data before it are dropped
  DCB line_;
  std::optional<DWORD> modemStatus_;  // MS_* bits, from the first NOTIFY-MODEMSTATE on
  DWORD modemWatched_ = 0;
  DWORD modemEvents_ = 0;  // of the watched lines, not yet taken
  // The open raises DTR and RTS: one request each before any of ours.
  ControlRequests dtr_{.asked = 1}, rts_{.asked = 1}, break_;
  std::optional<bool> dtrOn_, rtsOn_;     // what the server answered, none before it did
  bool opened_ = false;                   // the open's requests have been sent
  std::optional<std::uint8_t> openFlow_;  // the open's flow control, until the first setting

  mutable detail::CheckedMutex sendMu_;
  bool binaryOut_ = false;         // our side's BINARY, copied from session_ with both locks held
  std::vector<std::uint8_t> out_;  // encoded, not yet on the connection from outPos_ on
  std::size_t outPos_ = 0;
  std::uint64_t appended_ = 0;    // bytes ever put into out_
  std::uint64_t sent_ = 0;        // bytes ever written to the connection
  Clock::time_point lastSent_{};  // the last byte sent, or holding input began
  bool chunkOpen_ = false;
  std::size_t chunkSource_ = 0;
  std::uint64_t chunkEnd_ = 0;
};

}  // namespace platform::serial::net
