/*
 * Decodes a Telnet byte stream one byte at a time and builds the bytes to send back. Feed runs a
 * state machine whose state lives in the object, passes finished option requests to Command and
 * finished subnegotiations to EndSub. Start and Command share the two option tables, one per
 * direction, which decide whether a request needs an answer. The encoders are static and use none
 * of this state.
 */
#include "serial/net/telnet_session.h"

namespace platform::serial::net {
namespace {

using namespace telnet;

// Longest subnegotiation kept; the COM-PORT-OPTION ones are at most six bytes long.
constexpr std::size_t kMaxSub = 64;

constexpr std::uint8_t kCr = '\r', kNul = 0;

bool WeOffer(std::uint8_t option) {
  return option == kBinary || option == kSga || option == kComPort;
}
bool WeAccept(std::uint8_t option) {
  return option == kBinary || option == kSga;
}

void Append3(std::vector<std::uint8_t>* out, std::uint8_t verb, std::uint8_t option) {
  out->insert(out->end(), {kIac, verb, option});
}

}  // namespace

void TelnetSession::Start(std::vector<std::uint8_t>* out) {
  for (std::uint8_t option : {kComPort, kBinary, kSga}) {
    // kWanted lets Command tell the answer to an offer from a fresh request, which needs a reply.
    // Skipping options past kNo keeps a second call from repeating an open offer.
    if (us_[option] != Option::kNo) continue;
    us_[option] = Option::kWanted;
    Append3(out, kWill, option);
  }
  for (std::uint8_t option : {kBinary, kSga}) {
    if (him_[option] != Option::kNo) continue;
    him_[option] = Option::kWanted;
    Append3(out, kDo, option);
  }
}

// Decoding in place works because n never passes i: a byte is read before anything is written and
// yields at most one data byte.
std::size_t TelnetSession::Feed(const std::uint8_t* in, std::size_t count, std::uint8_t* data,
                                std::vector<std::uint8_t>* reply,
                                std::vector<ComPortMessage>* messages) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t c = in[i];
    switch (state_) {
      case State::kCr:
        state_ = State::kData;
        // CR NUL A gives CR A, while CR LF stays CR LF. The state is already back at kData, so the
        // fall-through handles another CR or an IAC as usual.
        if (c == kNul) break;  // CR NUL is a bare CR outside binary mode
        [[fallthrough]];
      case State::kData:
        if (c == kIac) {
          state_ = State::kIac;
        } else {
          data[n++] = c;
          if (c == kCr && him_[kBinary] != Option::kYes) state_ = State::kCr;
        }
        break;
      case State::kIac:
        if (c == kIac) {
          data[n++] = c;
          state_ = State::kData;
        } else if (c == kWill || c == kWont || c == kDo || c == kDont) {
          verb_ = c;
          state_ = State::kOption;
        } else if (c == kSb) {
          sub_.clear();
          subOverflow_ = false;
          state_ = State::kSub;
        } else {
          state_ = State::kData;  // NOP, GA, AYT, ...: nothing to do for a line
        }
        break;
      case State::kOption:
        Command(verb_, c, reply);
        state_ = State::kData;
        break;
      case State::kSub:
        if (c == kIac) {
          state_ = State::kSubIac;
        } else if (sub_.size() < kMaxSub) {
          sub_.push_back(c);
        } else {
          // The rest is still read up to its end, but EndSub drops the whole message rather than
          // pass on a cut value.
          subOverflow_ = true;
        }
        break;
      case State::kSubIac:
        if (c == kIac) {
          if (sub_.size() < kMaxSub)
            sub_.push_back(c);
          else
            subOverflow_ = true;
          state_ = State::kSub;
        } else if (c == kSe) {
          EndSub(messages);
          state_ = State::kData;
        } else {
          // A command inside a subnegotiation ends it (RFC 855 leaves this open): take the
          // subnegotiation as it stands and the byte as the command it starts.
          EndSub(messages);
          state_ = State::kIac;
          // Lets the loop see this byte again in kIac: after IAC SB 44 101 IAC, a WILL becomes the
          // verb of a new command. At i == 0 the unsigned wrap is undone by ++i.
          --i;
        }
        break;
    }
  }
  return n;
}

void TelnetSession::Command(std::uint8_t verb, std::uint8_t option,
                            std::vector<std::uint8_t>* reply) {
  Option& mine = us_[option];
  Option& theirs = him_[option];
  switch (verb) {
    case kDo:
      if (mine == Option::kNo) {
        if (WeOffer(option)) {
          mine = Option::kYes;
          Append3(reply, kWill, option);
        } else if (!refusedUs_[option]) {
          refusedUs_[option] = true;
          Append3(reply, kWont, option);
        }
      } else {
        mine = Option::kYes;  // the answer to our offer
      }
      break;
    case kDont:
      // A DONT for an option still at kNo refuses nothing, so it does not count.
      if (option == kComPort && mine != Option::kNo) comPortRefused_ = true;
      // From kYes this is a change and must be acknowledged; from kWanted it is itself the answer
      // to our offer.
      if (mine == Option::kYes) Append3(reply, kWont, option);
      mine = Option::kNo;
      refusedUs_[option] = false;  // the server has let it go: a new request is a new one
      break;
    case kWill:
      if (theirs == Option::kNo) {
        if (WeAccept(option)) {
          theirs = Option::kYes;
          Append3(reply, kDo, option);
        } else if (!refusedHim_[option]) {
          refusedHim_[option] = true;
          Append3(reply, kDont, option);
        }
      } else {
        theirs = Option::kYes;
      }
      break;
    case kWont:
      // The same rule for the server's side: only an option that was on gets a DONT back.
      if (theirs == Option::kYes) Append3(reply, kDont, option);
      theirs = Option::kNo;
      refusedHim_[option] = false;
      break;
    default:
      break;
  }
}

void TelnetSession::EndSub(std::vector<ComPortMessage>* messages) {
  // 44 101 0 0 37 128 gives code 101 and value 0 0 37 128; 44 101 alone gives an empty value.
  if (subOverflow_ || sub_.size() < 2 || sub_[0] != kComPort) return;
  ComPortMessage message;
  message.code = sub_[1];
  message.value.assign(sub_.begin() + 2, sub_.end());
  messages->push_back(std::move(message));
}

// FF 0D becomes FF FF 0D 00, or FF FF 0D when binary.
void TelnetSession::EncodeData(const std::uint8_t* bytes, std::size_t count, bool binary,
                               std::vector<std::uint8_t>* out) {
  for (std::size_t i = 0; i < count; ++i) {
    out->push_back(bytes[i]);
    if (bytes[i] == kIac) {
      out->push_back(kIac);
    } else if (bytes[i] == kCr && !binary) {
      out->push_back(kNul);
    }
  }
}

void TelnetSession::EncodeComPort(std::uint8_t code, const std::uint8_t* value, std::size_t count,
                                  std::vector<std::uint8_t>* out) {
  // The code goes out unescaped, so it must not be 255; only the value bytes are doubled.
  out->insert(out->end(), {kIac, kSb, kComPort, code});
  for (std::size_t i = 0; i < count; ++i) {
    out->push_back(value[i]);
    if (value[i] == kIac) out->push_back(kIac);
  }
  out->insert(out->end(), {kIac, kSe});
}

}  // namespace platform::serial::net
