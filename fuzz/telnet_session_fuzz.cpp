// Fuzzes the decoding of what an RFC 2217 server sends: any byte string, cut into pieces
// anywhere, must give the same data, answers and COM-PORT-OPTION messages as one whole reading,
// never more data bytes than came, and never more answer bytes than the requests took (what a
// server can make us owe grows at most as fast as it sends, and a repeated request adds nothing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "serial/net/telnet_session.h"

namespace {

using platform::serial::net::ComPortMessage;
using platform::serial::net::TelnetSession;

struct Decoded {
  std::vector<std::uint8_t> data, reply;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> messages;
  bool operator==(const Decoded&) const = default;
};

// `cuts` gives each piece's length (1..16), cycling; empty: the whole stream at once.
Decoded Decode(const std::uint8_t* in, std::size_t n, const std::vector<std::size_t>& cuts) {
  TelnetSession session;
  std::vector<std::uint8_t> offers;
  session.Start(&offers);
  Decoded d;
  std::size_t k = 0;
  for (std::size_t at = 0; at < n;) {
    const std::size_t piece = cuts.empty() ? n : std::min(cuts[k++ % cuts.size()], n - at);
    std::vector<std::uint8_t> data(piece);
    std::vector<ComPortMessage> messages;
    const std::size_t before = d.reply.size();
    const std::size_t got = session.Feed(in + at, piece, data.data(), &d.reply, &messages);
    if (got > piece || d.reply.size() - before > piece + 2) abort();
    d.data.insert(d.data.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(got));
    for (auto& m : messages) d.messages.emplace_back(m.code, m.value);
    at += piece;
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size < 2) return 0;
  // The first two bytes choose the cuts; the rest is the server's stream.
  const std::vector<std::size_t> cuts = {std::size_t{bytes[0]} % 16 + 1,
                                         std::size_t{bytes[1]} % 16 + 1};
  const std::uint8_t* in = bytes + 2;
  const std::size_t n = size - 2;
  const Decoded whole = Decode(in, n, {});
  if (whole.data.size() > n || whole.reply.size() > n) abort();
  if (!(Decode(in, n, cuts) == whole) || !(Decode(in, n, {1}) == whole)) abort();
  return 0;
}
