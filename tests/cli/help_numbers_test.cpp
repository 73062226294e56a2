// The numbers --help and the manual page give are those of the constants they describe: each
// phrase is made from its constant and looked for in both texts (with their line breaks and
// the manual's roff markup taken out), so changing a constant without its texts fails here.
#include <gtest/gtest.h>
#include <mqtt/broker_url.h>
#include <mqtt/publisher.h>
#include <session/framing.h>
#include <session/reconnect.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mqtt_link.h"
#include "options.h"
#include "run_state.h"
#include "session.h"
#include "support/files.h"

namespace {

using namespace std::chrono_literals;

// Runs of white space as one space.
std::string OneLine(const std::string& text) {
  // Leading or trailing white space is not trimmed but also becomes one space, so "a \n  b\n"
  // gives "a b ". A phrase is therefore found wherever the text breaks its lines, as long as the
  // phrase itself has single spaces.
  std::string line;
  for (const char c : text) {
    // The cast matters for bytes above 127, as in UTF-8 text: isspace is undefined for a negative
    // char.
    const bool space = std::isspace(static_cast<unsigned char>(c)) != 0;
    if (!space)
      line += c;
    else if (line.empty() || line.back() != ' ')
      line += ' ';
  }
  return line;
}

// The manual's text as it reads: requests' arguments kept, font changes, escapes and the
// quotes around a macro's arguments taken out.
std::string ManualText(const std::string& roff) {
  // Works in two passes: line by line first, while a leading dot still marks a request, then over
  // the joined text for the escapes. The newlines kept between lines stop their words from running
  // together until OneLine makes them spaces.
  std::string text;
  std::size_t start = 0;
  while (start < roff.size()) {
    std::size_t end = roff.find('\n', start);
    // A last line without a newline ends at the end of the text; start then passes roff.size() and
    // the loop stops.
    if (end == std::string::npos) end = roff.size();
    std::string line = roff.substr(start, end - start);
    start = end + 1;
    if (line.rfind(".\\\"", 0) == 0) continue;  // a comment
    if (!line.empty() && line[0] == '.') {
      // Drops the request's name and keeps what follows: `.B "burst gap"` leaves `burst gap`. A
      // request without arguments leaves an empty line, which OneLine folds away.
      const std::size_t space = line.find(' ');
      line = space == std::string::npos ? "" : line.substr(space + 1);
      // Only request lines lose their quotes. Those in running text stay, and so do those written
      // as \(lq and \(rq, since they become quotes only in the later pass.
      line.erase(std::remove(line.begin(), line.end(), '"'), line.end());
    }
    text += line + "\n";
  }
  // The order counts for the last pair: \e stands for a printed backslash, and turning it any
  // earlier could make a new escape. `\efB` would become `\fB` and then vanish, where now it stays
  // as the reader sees it.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"\\-", "-"},
                                                                                 {"\\fB", ""},
                                                                                 {"\\fI", ""},
                                                                                 {"\\fR", ""},
                                                                                 {"\\fP", ""},
                                                                                 {"\\(lq", "\""},
                                                                                 {"\\(rq", "\""},
                                                                                 {"\\(aq", "'"},
                                                                                 {"\\e", "\\"}}) {
    // Searches from the start again after each replacement. Every pair puts in less than it takes
    // out, so the text shrinks each time and the loop ends.
    for (std::size_t at; (at = text.find(from)) != std::string::npos;)
      text.replace(at, from.size(), to);
  }
  return OneLine(text);
}

// "0.1 s", "5 s", "0.25 s".
std::string Sec(std::chrono::duration<double> d) {
  // Any chrono duration converts to seconds as a double on the way in, so 250 ms comes as 0.25. %g
  // drops trailing zeros, which gives "0.25 s" and "5 s" rather than "5.000000 s".
  char text[32];
  std::snprintf(text, sizeof text, "%g s", d.count());
  return text;
}
std::string Num(double value) {
  // The same form as Sec without the unit, for phrases that give a bare number.
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}
std::string N(std::uint64_t value) {
  // Prints every digit, where %g would turn 1000000 into 1e+06; counts and sizes go through here
  // for that reason.
  return std::to_string(value);
}

// One fact and the words each text uses for it. The two wordings are separate because the help and
// the manual say the same thing differently; `about` only names the row in a failure.
struct Phrase {
  const char* about;
  std::string inHelp;    // "" where the help does not give it
  std::string inManual;  // "" where the manual does not
};

TEST(CliHelpNumbers, HelpAndManualPageGiveTheConstantsTheyDescribe) {
  // Both texts go through OneLine, so the phrases below are written with single spaces whatever
  // the layout of either text.
  const std::string help = OneLine(cli::kHelpText);
  const std::string manual = ManualText(test::ReadWholeFile(CLI_MANUAL));
  // Stops here when there is no manual text, rather than failing once for each phrase below.
  ASSERT_FALSE(manual.empty());

  // The gaps are asked of the session's own function with a default Framing, so the phrases follow
  // the value a run without options would get, not a number copied into the test.
  const std::uint32_t burstGap = session::ReadIntervalFor(session::Framing{});
  session::Framing modbus;
  modbus.mode = frames::Mode::kModbus;
  const std::uint32_t modbusGap = session::ReadIntervalFor(modbus);
  session::Framing stx;
  stx.mode = frames::Mode::kStx;
  // The hold includes the burst gap, while the texts give it as the gap plus a fixed part. Taking
  // the gap off leaves that part: a hold of 1250 ms with a gap of 250 ms would read "1 s".
  const auto stxHold = session::FramerOptionsFor(stx, TLineSettings{}, burstGap).frameHold -
                       std::chrono::milliseconds(burstGap);
  const std::string block = N(TSerialLine::kMaxReceivedBlock);
  const std::string shortest = Num(std::chrono::duration<double>(cli::kShortestPoll).count());
  const std::string first = Sec(session::Backoff::kFirst);
  const std::string most = Sec(session::Backoff::kMax);
  const std::string finish = Sec(cli::Session::kFinishLimit);
  std::string error;
  // Neither URL names a port, so the parsed port is the default of its scheme, which is what the
  // texts give.
  const auto plain = mqtt::ParseBrokerUrl("mqtt://host/prefix", &error);
  const auto tls = mqtt::ParseBrokerUrl("mqtts://host/prefix", &error);
  // Must come before the table, which reads plain->port and tls->port.
  ASSERT_TRUE(plain && tls) << error;

  // Each phrase carries words around its number, since a bare "5 s" would also be found in "15 s".
  // Rewording either text therefore means changing its row too. Byte limits are shifted down to
  // the unit the text uses: 2097152 >> 20 gives 2 MiB, and a limit that is not a whole number of
  // units would be rounded down. The gap in seconds divides by 1000.0 because an integer division
  // would make 250 ms into 0.
  const Phrase phrases[] = {
      {"the burst gap",
       "a burst ends after " + N(burstGap) + " ms without a byte, or at " + block + " bytes",
       "A burst ends when " + N(burstGap) + " ms pass without a new byte, or at " + block +
           " bytes"},
      {"the burst gap in seconds", "below " + Num(burstGap / 1000.0) + " the replies run together",
       "Polls closer than " + Sec(std::chrono::milliseconds(burstGap)) +
           ", the pause that ends a burst"},
      {"--gap's defaults",
       "(default " + N(burstGap) + "; " + N(modbusGap) + " with --frame modbus)",
       "(1 to " + N(cli::kLongestGapMs) + "; " + N(burstGap) + " by default, " + N(modbusGap) +
           " with"},
      {"Modbus's gap", "", "The gap is " + N(modbusGap) + " ms unless"},
      {"the longest break", "ms (1 to " + N(cli::kLongestBreakMs) + ") after opening",
       "milliseconds (1 to " + N(cli::kLongestBreakMs) + ") after every opening"},
      {"the shortest poll", "(e.g. 0.5; at least " + shortest + ";", "at least " + shortest},
      {"the longest frames",
       "(" + N(frames::kDefaultMaxLength) + " bytes; Modbus " + N(frames::kModbusMaxLength) + ")",
       "A line is cut at " + N(frames::kDefaultMaxLength) + " bytes"},
      {"Modbus's longest frame", "",
       "Frames are cut at " + N(frames::kModbusMaxLength) + " bytes."},
      {"an STX frame's hold", "(an STX frame: MS + " + Sec(stxHold) + ")",
       "waits across pauses for the gap plus " + Sec(stxHold)},
      {"quick tries",
       "with up to " + N(session::Reconnector::kQuickTries) + " quick tries (" +
           Sec(session::Reconnector::kFirstQuickDelay) + ", doubling) after each change",
       "up to " + N(session::Reconnector::kQuickTries) + " quick attempts follow, after " +
           Sec(session::Reconnector::kFirstQuickDelay)},
      {"the back-off",
       "a URL after " + first + ", doubling up to " + most + ", from " + first +
           " again after a connection that lasted " + Sec(session::Backoff::kSettled),
       "attempts come after " + first + ", then at twice the delay each time up to " + most +
           ", and then every " + most},
      {"the back-off's start again", "",
       "start again from " + first + " only after a connection that lasted " +
           Sec(session::Backoff::kSettled)},
      {"the end's limit", "waiting at most " + finish, "waiting at most " + finish},
      {"the output's backlog", "",
       "while " + N(cli::Session::kOutputBacklog >> 20) + " MiB of output waits"},
      {"the diagnostics' backlog", "",
       "Diagnostics that find " + N(cli::Session::kDiagnosticsBacklog >> 10) +
           " KiB already waiting"},
      {"the broker's ports", "port " + N(plain->port) + ", " + N(tls->port),
       "(port " + N(plain->port) + ")"},
      {"the broker's TLS port", "", "(port " + N(tls->port) + ")"},
      {"the broker's retries",
       "retried after " + Sec(std::chrono::seconds(mqtt::Publisher::kFirstRetrySeconds)) +
           ", doubling up to " + Sec(std::chrono::seconds(mqtt::Publisher::kLongestRetrySeconds)),
       "retried after " + Sec(std::chrono::seconds(mqtt::Publisher::kFirstRetrySeconds)) +
           ", doubling up to " + Sec(std::chrono::seconds(mqtt::Publisher::kLongestRetrySeconds))},
      {"the frames waiting for the broker",
       "up to " + N(mqtt::Publisher::kQueueLimit) + " frames wait",
       "a queue of " + N(mqtt::Publisher::kQueueLimit) + " frames"},
      {"the bytes from PREFIX/tx", "",
       "More than " + N(mqtt::Publisher::kSendLimit >> 20) + " MiB waiting for the"},
      {"the frames' time at the end", "",
       "the frames still queued have " + Sec(cli::MqttLink::kEndLimit) + " to reach"},
      {"the unanswered messages", "",
       "more than " + N(mqtt::Publisher::kUnansweredLimit) + " messages"},
      {"the broker's memory", "", "more than " + N(mqtt::Publisher::kBrokerMemory >> 20) + " MiB"},
      {"--stats", cli::MqttLink::kStatsPeriod == 1s ? "at most once a second" : "?", ""},
      {"the exit statuses",
       N(cli::kExitClean) +
           " on a clean end (--count reached, --timeout without --count, or "
           "standard output closed by its reader, as with | head); " +
           N(cli::kExitFailure) + " when the port cannot be opened",
       ""},
      {"a bad command line's status", N(cli::kExitUsage) + " for a bad command line", ""},
      {"a run that timed out",
       N(cli::kExitTimedOut) + " when --timeout ends the run before --count",
       "(status " + N(cli::kExitTimedOut) + ")"},
  };
  // EXPECT rather than ASSERT, so one run lists every phrase that no longer matches.
  for (const Phrase& p : phrases) {
    // An empty phrase passes by its own test, which marks a text that leaves the fact out.
    EXPECT_TRUE(p.inHelp.empty() || help.find(p.inHelp) != std::string::npos)
        << p.about << ": --help lacks \"" << p.inHelp << '"';
    EXPECT_TRUE(p.inManual.empty() || manual.find(p.inManual) != std::string::npos)
        << p.about << ": the manual lacks \"" << p.inManual << '"';
  }
}

}  // namespace
