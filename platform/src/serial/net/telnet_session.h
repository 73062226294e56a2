// The Telnet side of an RFC 2217 connection, without any I/O: decoding what the server sends
// (data, option negotiation, COM-PORT-OPTION subnegotiations), answering its option requests,
// and encoding what we send (0xFF doubled, CR NUL outside binary mode).
//
// Options: we offer COM-PORT-OPTION (44), BINARY (0) and SUPPRESS-GO-AHEAD (3) on our side and
// ask for BINARY and SUPPRESS-GO-AHEAD on the server's; everything else is refused (ECHO
// included: the server must not echo the line's bytes back). Negotiation follows RFC 1143's
// rule of never answering a request that only confirms what we asked, so no loop can start.
// A refusal is owed once per state change: a request for an option we have refused already is
// dropped until the server itself withdraws it (DONT / WONT), so a server repeating a request
// cannot make us owe it more than one answer per option.
//
// Pure and single-threaded: the owner serialises the calls.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform::serial::net {

namespace telnet {
inline constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251,
                              kSb = 250, kSe = 240;
inline constexpr std::uint8_t kBinary = 0, kEcho = 1, kSga = 3, kComPort = 44;
}  // namespace telnet

// One COM-PORT-OPTION subnegotiation from the server: its command code (100 + the client's)
// and its value bytes, unescaped.
struct ComPortMessage {
  std::uint8_t code = 0;
  std::vector<std::uint8_t> value;
};

class TelnetSession {
 public:
  enum class Option { kNo, kWanted, kYes };

  // Our opening offers and requests.
  void Start(std::vector<std::uint8_t>* out);

  // Decodes `count` received bytes. Data bytes go to `data` (at most `count` of them; `data`
  // may be `in` itself), answers to the server's requests are appended to `reply`, and
  // COM-PORT-OPTION messages to `messages`. Sequences may be split anywhere between calls.
  std::size_t Feed(const std::uint8_t* in, std::size_t count, std::uint8_t* data,
                   std::vector<std::uint8_t>* reply, std::vector<ComPortMessage>* messages);

  // Appends `count` data bytes as they must go on the connection; `binary`: our side is in
  // binary mode (Ours(kBinary) == kYes), so a CR goes alone.
  static void EncodeData(const std::uint8_t* bytes, std::size_t count, bool binary,
                         std::vector<std::uint8_t>* out);
  // Appends IAC SB COM-PORT-OPTION code value... IAC SE, the value escaped.
  static void EncodeComPort(std::uint8_t code, const std::uint8_t* value, std::size_t count,
                            std::vector<std::uint8_t>* out);

  Option Ours(std::uint8_t option) const { return us_[option]; }
  Option Theirs(std::uint8_t option) const { return him_[option]; }
  // The server answered our COM-PORT-OPTION offer with DONT, or withdrew it later.
  bool ComPortRefused() const { return comPortRefused_; }

 private:
  enum class State { kData, kCr, kIac, kOption, kSub, kSubIac };

  void Command(std::uint8_t verb, std::uint8_t option, std::vector<std::uint8_t>* reply);
  void EndSub(std::vector<ComPortMessage>* messages);

  State state_ = State::kData;
  std::uint8_t verb_ = 0;
  std::vector<std::uint8_t> sub_;
  bool subOverflow_ = false;
  bool comPortRefused_ = false;
  std::array<Option, 256> us_{};
  std::array<Option, 256> him_{};
  // We answered WONT (refusedUs_) or DONT (refusedHim_) to the server's request.
  std::array<bool, 256> refusedUs_{};
  std::array<bool, 256> refusedHim_{};
};

}  // namespace platform::serial::net
