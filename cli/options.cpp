/*
 * Turns the command line into Options and the action to take, or into a one-line usage error; it
 * prints nothing itself. kOptionRules drives the parse: ParseOptions builds getopt's short and
 * long lists from it, and each value getopt returns leads back through RuleOf to the row whose
 * take function stores the setting by way of the shared Parsing. The first error ends the parse.
 * Rules about combinations wait in Conflicts until the loop is over, so the order of the options
 * does not matter to them, and the sends get their checks last.
 */
#include "options.h"

#include <escapes/escapes.h>
#include <getopt.h>
#include <session/line_options.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "reconnect.h"
#include "shown_text.h"

namespace cli {

// Written by hand and not built from kOptionRules, so a changed name, default or limit has to be
// changed here as well. The raw string keeps the backslashes of the --send escapes as typed; a
// closing parenthesis followed straight by a double quote would end it early.
const char* const kHelpText =
    R"(Usage: comunicacao-cli [OPTION]... PORT
       comunicacao-cli --list

Opens the serial port PORT and prints every burst of bytes it receives as one
line on standard output (a burst ends after 250 ms without a byte, or at 2048
bytes). Diagnostics and errors go to standard error. When standard input is a
terminal, the keys typed are sent to the port as they are typed (no echo, no
line editing); Ctrl-C ends. On a terminal, control bytes show by name (<ESC>).

PORT is COM1...COMn (/dev/ttyS0...), a device path such as /dev/ttyUSB0 or a
/dev/serial/by-id/ name, or loop://, socket://HOST:PORT or rfc2217://HOST:PORT.

Line:
  -p, --port=PORT          the port (instead of the PORT argument)
  -b, --speed=RATE         bits per second, any whole number (default 9600)
  -d, --data-bits=N        5, 6, 7 or 8 (default 8)
  -P, --parity=P           none, odd, even, mark or space, or n, o, e, m, s
                           (default none)
  -S, --stop-bits=N        1, 1.5 or 2 (default 1)
      --flow=F             none, rtscts or xonxoff (default: as the device has
                           it, XON/XOFF off)
      --dtr=on|off         DTR at opening (default on)
      --rts=on|off         RTS at opening (default on; not with --flow rtscts)
      --break=MS           send a break of MS ms (1 to 10000) after opening;
                           --enq and --send follow its end
  Changes of the modem lines (CTS, DSR, DCD, RI) are said on standard error.
  -l, --log=FILE           keep the component's diagnostic log in FILE
                           (created anew at each opening)
Sending:
  -e, --enq                send one ENQ (0x05) after opening
  -E, --enq-every=SECONDS  send ENQ after opening and then every SECONDS
                           (e.g. 0.5; at least 0.001; below 0.25 the replies
                           run together into one burst)
  -s, --send=TEXT          send TEXT after opening; C escapes: \r \n \t \0 \e
                           \a \b \f \v \\ \' \" \xHH \NNN (octal)
                           --enq and --send may repeat; they are sent in the
                           order given, after every opening
      --send-every=SECONDS send the --send texts after opening and then every
                           SECONDS (at least 0.001)
      --append-check=C     add a check to each --send text: modbus (CRC-16,
                           low byte first), bcc (XOR of the bytes after a
                           leading STX) or nmea (*hh and CR LF)
Framing (what one output line holds):
      --frame=MODE         silence (default: one line per burst), line (ends
                           at --line-end), stx (STX...ETX), stx-bcc (STX...ETX
                           and a block check byte), modbus (RTU replies: by
                           3.5 character times of silence or by their length,
                           CRC checked) or nmea (CR LF, *hh checked). A frame
                           that fails its check, is cut at its maximum length
                           (4096 bytes; Modbus 256) or is ended by silence
                           before its end ends in "  [bad check]", "  [cut]"
                           or "  [unended]"; bytes outside STX...ETX frames in
                           "  [outside frame]"
      --line-end=END       lf, cr, crlf (default) or any (CR, LF or CR LF), for
                           --frame line
      --gap=MS             a burst ends after MS ms without a byte (default
                           250; 1 with --frame modbus); with line, nmea and
                           stx framing a partial frame is shown once nothing
                           has come for twice MS (an STX frame: MS + 2 s)
Showing:
  -x, --hex                hex view: sixteen bytes a row, the characters
                           beside them
  -c, --controls           control bytes by name: <STX>, <CR>, <LF>...
  -t, --timestamps         start each line with the time and the gap since
                           the previous burst
Stopping:
  -n, --count=N            end after N bursts
  -T, --timeout=SECONDS    end SECONDS after the start; with --count, a
                           failure if fewer than N bursts came by then
  -r, --reconnect          after a hang-up, reopen the same device (by its
                           /dev/serial/by-id name where it has one) as soon as
                           it is back: a device path is tried once its
                           directory shows it again, with up to 5 quick tries
                           (0.1 s, doubling) after each change; a URL after
                           0.1 s, doubling up to 5 s, from 0.1 s again after a
                           connection that lasted 10 s
  At --timeout or a signal, sending stops and the burst being received is
  printed once the line pauses, waiting at most 1 s; a burst still coming then
  is printed as far as it came, marked [cut], and the bytes the line had not
  delivered yet are counted on standard error. A second Ctrl-C ends at once.
Publishing to an MQTT broker:
      --mqtt=URL           publish every burst or frame, as JSON, to the broker
                           at mqtt://[USER@]HOST[:PORT]/PREFIX (mqtts:// for
                           TLS; port 1883, 8883): PREFIX/rx the frames (QoS
                           1), PREFIX/status online or offline (retained; the
                           last will), PREFIX/line the line's settings
                           (retained), PREFIX/dropped the frames dropped so
                           far; bytes published to PREFIX/tx are sent to the
                           port. While the broker is away (retried after 1 s,
                           doubling up to 16 s) up to 10000 frames wait; the
                           oldest are dropped beyond that
      --mqtt-ca=FILE       trust the CA certificates in FILE (mqtts://; else
                           the system's CA store)
      --mqtt-password-file=FILE
                           the login's password is FILE's first line (else
                           COMUNICACAO_MQTT_PASSWORD); never in the URL
      --stats              frames published and queued, on standard error
                           when they change, at most once a second
Other:
  -L, --list               list the serial ports this machine has, and end
      --debug              show the component's debugger output on standard
                           error (e.g. "Time to Exit" as the port closes)
  -h, --help               show this text, and end
  -V, --version            show the program's version, and end

Exit status: 0 on a clean end (--count reached, --timeout without --count, or
standard output closed by its reader, as with | head); 1 when the port cannot
be opened, hangs up (without --reconnect) or fails, or the broker refused the
login or did not take every frame by the end; 2 for a bad command line;
3 when --timeout ends the run before --count bursts came; 128+N after signal N
(130 for Ctrl-C), the port closed cleanly first.
Manual page: man comunicacao-cli once installed; in the source tree,
man -l cli/comunicacao-cli.1
)";

namespace {

// The longest period the timers take: a year is more than any poll or run wants.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;

std::string Lower(std::string text) {
  // tolower is undefined for a negative char other than EOF, so a byte such as 0xC3 has to reach
  // it as unsigned.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Takes a decimal number only when it fills the whole text and lies from min to max, both
// included. from_chars skips no spaces and takes no plus sign, so " 5" and "+5" are refused; "12x"
// stops at the x, before end, and is refused too. A number too large for T comes back as an error
// instead of wrapping round, and an unsigned T takes no minus sign.
template <class T>
std::optional<T> WholeNumber(const std::string& text, T min, T max) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    return std::nullopt;
  return value;
}

// Reads seconds as a plain decimal and gives nanoseconds: "0.5" becomes 500000000. The fixed
// format has no exponent, so "1e3" stops at the e and is refused; "inf" and "nan" do parse, which
// is why isfinite is asked.
std::optional<std::chrono::nanoseconds> Seconds(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) ||
      value > kMaxSeconds)
    return std::nullopt;
  // kMaxSeconds, checked first, keeps the product at about 3.2e16 at most, well inside 64 bits.
  // The test for 0 comes after the rounding, so that 0.0000000001, a tenth of a nanosecond, is
  // refused as well.
  auto ns = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(value * 1e9)));
  if (ns.count() <= 0) return std::nullopt;
  return ns;
}

// One --frame word settles two settings: stx and stx-bcc share the kStx mode and differ only in
// blockCheck.
struct FrameChoice {
  frames::Mode mode;
  bool blockCheck;
};

std::optional<FrameChoice> FrameFrom(const std::string& text) {
  const std::string t = Lower(text);
  if (t == "silence") return FrameChoice{frames::Mode::kSilence, false};
  if (t == "line") return FrameChoice{frames::Mode::kLine, false};
  if (t == "stx") return FrameChoice{frames::Mode::kStx, false};
  if (t == "stx-bcc") return FrameChoice{frames::Mode::kStx, true};
  if (t == "modbus") return FrameChoice{frames::Mode::kModbus, false};
  if (t == "nmea") return FrameChoice{frames::Mode::kNmea, false};
  return std::nullopt;
}

std::optional<frames::LineEnd> LineEndFrom(const std::string& text) {
  const std::string t = Lower(text);
  if (t == "lf") return frames::LineEnd::kLf;
  if (t == "cr") return frames::LineEnd::kCr;
  if (t == "crlf") return frames::LineEnd::kCrLf;
  if (t == "any") return frames::LineEnd::kAny;
  return std::nullopt;
}

std::optional<bool> OnOffFrom(const std::string& text) {
  const std::string t = Lower(text);
  if (t == "on") return true;
  if (t == "off") return false;
  return std::nullopt;
}

// The command line is outside input: what it holds is shown escaped.
std::string Quoted(const std::string& text) {
  return "'" + ShownName(text) + "'";
}

// What the options seen so far say, beyond the Options themselves.
struct Parsing {
  explicit Parsing(Options& options) : o(options) {}
  Options& o;
  std::optional<ParseResult::Action> action;  // --help, --version: the parse ends there
  // Only noted, where --help ends the parse at once: options after --list are still read, and a
  // bad one is still an error.
  bool list = false;
  bool enq = false;
  // hex and controls are kept apart because o.view holds just the later of the two, and Conflicts
  // must see that both were given.
  bool hex = false;
  bool controls = false;
  // o.lineEnd alone does not tell a typed --line-end crlf from the default, and Conflicts has to
  // know.
  bool lineEndGiven = false;
  std::string portOption;
  // Indexes, which stay right as openingSends grows: -e -s A -e -s B gives four sends and
  // textSends {1, 3}.
  std::vector<std::size_t> textSends;  // which openingSends came from --send
};

// One option: its long name, its short one (or 0), whether it takes a value, and what it does
// with the value: "" when it took it, else the one-line usage error.
struct OptionRule {
  const char* name;
  char shortName;
  bool takesValue;
  std::string (*take)(Parsing& p, const std::string& value);
};

// Shared by the options that take seconds. The optional is assigned even on a refusal, when it
// becomes empty, and the error then ends the parse. With poll set a lower limit applies as well:
// 0.0005 passes for --timeout and is refused for --send-every.
std::string SecondsOption(const char* option, const std::string& value,
                          std::optional<std::chrono::nanoseconds>& into, const char* example,
                          bool poll) {
  if (!(into = Seconds(value)))
    return std::string(option) + ": " + Quoted(value) +
           " is not a number of seconds above 0 (e.g. " + example + ")";
  if (poll && *into < kShortestPoll)
    return std::string(option) + ": " + Quoted(value) + " is below 0.001 s";
  return "";
}

// One row for each option. Long names and letters must be unique, as RuleOf gives the first row
// that matches. A row without a letter gets its getopt value from its position, worked out at run
// time, so rows can be added or moved. An option given twice keeps its later value, while --enq
// and --send add to openingSends each time.
const OptionRule kOptionRules[] = {
    {"port", 'p', true,
     [](Parsing& p, const std::string& v) -> std::string {
       // An empty portOption means that --port was not given, so --port= has to be refused here.
       if (v.empty()) return "--port: the port name is empty";
       p.portOption = v;
       return "";
     }},
    {"speed", 'b', true,
     [](Parsing& p, const std::string& v) -> std::string {
       // The optional is stored and tested in one go. What counts as valid, and the words for it
       // in the error, come from the session library for this and the next four line settings.
       if (!(p.o.speed = session::SpeedFrom(v)))
         return "--speed: " + Quoted(v) + " is not " + session::kSpeedExpected;
       return "";
     }},
    {"data-bits", 'd', true,
     [](Parsing& p, const std::string& v) -> std::string {
       if (!(p.o.dataBits = session::DataBitsFrom(v)))
         return "--data-bits: " + Quoted(v) + " is not " + session::kDataBitsExpected;
       return "";
     }},
    {"parity", 'P', true,
     [](Parsing& p, const std::string& v) -> std::string {
       if (!(p.o.parity = session::ParityFrom(v)))
         return "--parity: " + Quoted(v) + " is not " + session::kParityExpected;
       return "";
     }},
    {"stop-bits", 'S', true,
     [](Parsing& p, const std::string& v) -> std::string {
       if (!(p.o.stopBits = session::StopBitsFrom(v)))
         return "--stop-bits: " + Quoted(v) + " is not " + session::kStopBitsExpected;
       return "";
     }},
    {"flow", 0, true,
     [](Parsing& p, const std::string& v) -> std::string {
       if (!(p.o.flow = session::FlowControlFrom(v)))
         return "--flow: " + Quoted(v) + " is not " + session::kFlowControlExpected;
       return "";
     }},
    {"dtr", 0, true,
     [](Parsing& p, const std::string& v) -> std::string {
       // The test asks whether there is a value, not what it is: off is stored as an optional
       // holding false and is accepted. An empty optional means the option was not given.
       if (!(p.o.dtr = OnOffFrom(v))) return "--dtr: " + Quoted(v) + " is not on or off";
       return "";
     }},
    {"rts", 0, true,
     [](Parsing& p, const std::string& v) -> std::string {
       if (!(p.o.rts = OnOffFrom(v))) return "--rts: " + Quoted(v) + " is not on or off";
       return "";
     }},
    {"break", 0, true,
     [](Parsing& p, const std::string& v) -> std::string {
       if (!(p.o.breakMs = WholeNumber<std::uint32_t>(v, 1, kLongestBreakMs)))
         return "--break: " + Quoted(v) + " is not a whole number of milliseconds from 1 to " +
                std::to_string(kLongestBreakMs);
       return "";
     }},
    {"log", 'l', true,
     [](Parsing& p, const std::string& v) -> std::string {
       if (v.empty()) return "--log: the file name is empty";
       p.o.logFile = v;
       return "";
     }},
    {"enq", 'e', false,
     [](Parsing& p, const std::string&) -> std::string {
       p.enq = true;
       p.o.openingSends.emplace_back("\x05");
       return "";
     }},
    {"enq-every", 'E', true,
     [](Parsing& p, const std::string& v) {
       // The opening ENQ of this poll is not added here, since an --enq may still follow;
       // ParseOptions does it after the loop. So -E 5 -s A opens with A and then the ENQ.
       return SecondsOption("--enq-every", v, p.o.enqEvery, "0.5", true);
     }},
    {"send", 's', true,
     [](Parsing& p, const std::string& v) -> std::string {
       std::string bytes;
       std::string error;
       // Unescaped into a local, so a bad escape leaves openingSends as it was. The result is a
       // counted string and may hold zero bytes.
       if (!escapes::Unescape(v, &bytes, &error)) return "--send: " + Quoted(v) + ": " + error;
       // Taken before the push, when the size is the index the new text is about to get.
       p.textSends.push_back(p.o.openingSends.size());
       p.o.openingSends.push_back(std::move(bytes));
       return "";
     }},
    {"hex", 'x', false,
     [](Parsing& p, const std::string&) -> std::string {
       p.hex = true;
       p.o.view = views::View::kHex;
       return "";
     }},
    {"controls", 'c', false,
     [](Parsing& p, const std::string&) -> std::string {
       p.controls = true;
       p.o.view = views::View::kControls;
       return "";
     }},
    {"timestamps", 't', false,
     [](Parsing& p, const std::string&) -> std::string {
       p.o.timestamps = true;
       return "";
     }},
    {"count", 'n', true,
     [](Parsing& p, const std::string& v) -> std::string {
       if (!(p.o.count =
                 WholeNumber<std::uint64_t>(v, 1, std::numeric_limits<std::uint64_t>::max())))
         return "--count: " + Quoted(v) + " is not a whole number above 0";
       return "";
     }},
    {"timeout", 'T', true,
     [](Parsing& p, const std::string& v) {
       return SecondsOption("--timeout", v, p.o.timeout, "2.5", false);
     }},
    {"reconnect", 'r', false,
     [](Parsing& p, const std::string&) -> std::string {
       p.o.reconnect = true;
       return "";
     }},
    {"list", 'L', false,
     [](Parsing& p, const std::string&) -> std::string {
       p.list = true;
       return "";
     }},
    {"debug", 0, false,
     [](Parsing& p, const std::string&) -> std::string {
       p.o.debug = true;
       return "";
     }},
    {"help", 'h', false,
     [](Parsing& p, const std::string&) -> std::string {
       p.action = ParseResult::Action::kHelp;
       return "";
     }},
    {"version", 'V', false,
     [](Parsing& p, const std::string&) -> std::string {
       p.action = ParseResult::Action::kVersion;
       return "";
     }},
    {"send-every", 0, true,
     [](Parsing& p, const std::string& v) {
       return SecondsOption("--send-every", v, p.o.sendEvery, "0.5", true);
     }},
    {"append-check", 0, true,
     [](Parsing& p, const std::string& v) -> std::string {
       // Only the kind is stored: a --send may come later on the line, so the check is added once
       // the loop is over.
       if (!(p.o.appendCheck = frames::AppendedCheckNamed(Lower(v))))
         return "--append-check: " + Quoted(v) + " is not modbus, bcc or nmea";
       return "";
     }},
    {"frame", 0, true,
     [](Parsing& p, const std::string& v) -> std::string {
       const auto choice = FrameFrom(v);
       if (!choice)
         return "--frame: " + Quoted(v) + " is not silence, line, stx, stx-bcc, modbus or nmea";
       // Both are set each time, so --frame stx-bcc followed by --frame stx leaves no block check
       // behind.
       p.o.frame = choice->mode;
       p.o.blockCheck = choice->blockCheck;
       return "";
     }},
    {"line-end", 0, true,
     [](Parsing& p, const std::string& v) -> std::string {
       const auto end = LineEndFrom(v);
       if (!end) return "--line-end: " + Quoted(v) + " is not lf, cr, crlf or any";
       p.o.lineEnd = *end;
       p.lineEndGiven = true;
       return "";
     }},
    {"gap", 0, true,
     [](Parsing& p, const std::string& v) -> std::string {
       if (!(p.o.gapMs = WholeNumber<std::uint32_t>(v, 1, kLongestGapMs)))
         return "--gap: " + Quoted(v) + " is not a whole number of milliseconds from 1 to " +
                std::to_string(kLongestGapMs);
       return "";
     }},
    {"mqtt", 0, true,
     [](Parsing& p, const std::string& v) -> std::
                                              string {
                                                std::string error;
                                                if (!(p.o.mqtt = mqtt::ParseBrokerUrl(v, &error)))
                                                  return "--mqtt: " + Quoted(v) + ": " + error;
                                                return "";
                                              }},
    {"mqtt-ca", 0, true,
     [](Parsing& p, const std::string& v) -> std::
                                              string {
                                                if (v.empty())
                                                  return "--mqtt-ca: the file name is empty";
                                                p.o.mqttCaFile = v;
                                                return "";
                                              }},
    {"mqtt-password-file", 0, true,
     [](Parsing& p,
        const std::string& v) -> std::
                                  string {
                                    if (v.empty())
                                      return "--mqtt-password-file: the file name is empty";
                                    p.o.mqttPasswordFile = v;
                                    return "";
                                  }},
    {"stats", 0, false,
     [](Parsing& p, const std::string&) -> std::
                                            string {
                                              p.o.stats = true;
                                              return "";
                                            }},
};

constexpr std::size_t kRuleCount = std::size(kOptionRules);

// getopt's value for the rule at `index`: its short name, or one past the characters.
int ValueOf(std::size_t index) {
  const char shortName = kOptionRules[index].shortName;
  // Values from 0x100 up cannot meet a letter, nor the ':' and '?' getopt returns for errors. The
  // row flow, at index 5, gets 0x105.
  return shortName != 0 ? shortName : 0x100 + static_cast<int>(index);
}

// Undoes ValueOf by trying each row. With nullptr for no match, ParseOptions can tell an unknown
// letter from a known option used wrongly.
const OptionRule* RuleOf(int value) {
  for (std::size_t i = 0; i < kRuleCount; ++i)
    if (ValueOf(i) == value) return &kOptionRules[i];
  return nullptr;
}

std::string LongNameOf(int value) {
  if (const OptionRule* rule = RuleOf(value)) return std::string("--") + rule->name;
  return std::string("-") + static_cast<char>(value);
}

ParseResult UsageError(std::string text) {
  ParseResult result;
  result.action = ParseResult::Action::kUsageError;
  result.error = std::move(text);
  return result;
}

// What the options say together, once each has been taken.
std::string Conflicts(const Parsing& p, const std::vector<std::string>& operands) {
  // The checks run in this order and the first that fails gives the message, so a command line
  // with several conflicts reports one at a time. An empty text means there is none.
  const Options& o = p.o;
  if (p.hex && p.controls) return "--hex and --controls cannot be combined";
  if (operands.size() > 1) return "unexpected argument " + Quoted(operands[1]);
  if (!operands.empty() && !p.portOption.empty())
    return "the port is given twice (--port and " + Quoted(operands[0]) + ")";
  const std::string& port = !operands.empty() ? operands[0] : p.portOption;
  if (port.empty()) return "no port given (e.g. comunicacao-cli /dev/ttyUSB0)";
  if (o.reconnect) {
    if (std::string refusal = ReopenRefusal(port); !refusal.empty())
      return "--reconnect: " + refusal;
  }
  // Tests whether --rts was given, not its value: --rts off clashes with rtscts just as on does.
  if (o.rts && o.flow == fcRtsCts)
    return "--rts cannot be combined with --flow rtscts (the flow control drives RTS)";
  if (p.lineEndGiven && o.frame != frames::Mode::kLine)
    return "--line-end is for --frame line (nmea always ends at CR LF)";
  // An ENQ from --enq does not count as a text, so --enq --send-every 1 is refused.
  if (o.sendEvery && p.textSends.empty()) return "--send-every needs a --send text to poll with";
  if (o.appendCheck && p.textSends.empty())
    return "--append-check needs a --send text to add the check to";
  if (!o.mqtt && (!o.mqttCaFile.empty() || !o.mqttPasswordFile.empty() || o.stats))
    return std::string(!o.mqttCaFile.empty()         ? "--mqtt-ca"
                       : !o.mqttPasswordFile.empty() ? "--mqtt-password-file"
                                                     : "--stats") +
           " is for --mqtt";
  if (o.mqtt && !o.mqttCaFile.empty() && !o.mqtt->tls) return "--mqtt-ca is for an mqtts:// URL";
  if (o.mqtt && !o.mqttPasswordFile.empty() && o.mqtt->user.empty())
    return "--mqtt-password-file needs a user in the URL (mqtt://USER@HOST/PREFIX)";
  return "";
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv) {
  ParseResult result;
  Parsing p(result.options);

  std::string shortOptions = ":";  // a missing value comes back as ':'
  std::vector<option> longOptions;
  // Builds, row by row, what getopt expects: a letter, with a colon after it if the option takes a
  // value. The short list begins :p:b:d:P:S:l:eE: and the rows without a letter add nothing to it.
  for (std::size_t i = 0; i < kRuleCount; ++i) {
    const OptionRule& rule = kOptionRules[i];
    if (rule.shortName != 0) {
      shortOptions += rule.shortName;
      if (rule.takesValue) shortOptions += ':';
    }
    // With a null flag getopt_long returns the last field, the row's ValueOf, so the short and
    // long forms of an option come back as the same number.
    longOptions.push_back(
        {rule.name, rule.takesValue ? required_argument : no_argument, nullptr, ValueOf(i)});
  }
  // getopt_long finds the end of the list by this all-zero entry and would read past the vector
  // without it.
  longOptions.push_back({nullptr, 0, nullptr, 0});

  opterr = 0;  // the messages below name the option; getopt's own would be a second voice
  optind = 0;  // full re-initialisation (GNU), should the parser run twice in one process
  for (;;) {
    // Unless POSIXLY_CORRECT is set, GNU getopt moves operands behind the options as it goes, so
    // the port may stand before them. It also takes a shortened long name when only one option
    // fits, such as --rec for --reconnect.
    const int c = getopt_long(argc, argv, shortOptions.c_str(), longOptions.data(), nullptr);
    if (c == -1) break;
    if (c == ':') return UsageError("option " + LongNameOf(optopt) + " needs a value");
    // optopt tells three cases apart: the value of a known option, a letter no row has, or 0 for
    // an unknown long name.
    if (c == '?') {
      // A known optopt here is a long option without a value given one (--enq=1).
      if (optopt != 0 && RuleOf(optopt) != nullptr)
        return UsageError("option " + LongNameOf(optopt) + " takes no value");
      if (optopt != 0)
        return UsageError("unknown option " + Quoted(std::string("-") + static_cast<char>(optopt)));
      // With optopt 0 the text has to come from argv, where optind is already one past the refused
      // word. It is cut at the equals sign, so --foo=1 is named as --foo; without one, find gives
      // npos and the whole word stays.
      std::string given = argv[optind - 1];
      return UsageError("unknown option " + Quoted(given.substr(0, given.find('='))));
    }
    // c is one of the values handed to getopt above, so a row is found for it and needs no null
    // test.
    const OptionRule* rule = RuleOf(c);
    if (const std::string error = rule->take(p, optarg != nullptr ? optarg : ""); !error.empty())
      return UsageError(error);
    // The first --help or --version decides and what follows is not looked at: --help --bogus
    // shows the help, while --bogus --help is a usage error.
    if (p.action) {
      result.action = *p.action;
      return result;
    }
  }

  Options& o = result.options;
  std::vector<std::string> operands(argv + optind, argv + argc);
  // Ahead of Conflicts, which would ask for a port. Options that clash with each other are
  // therefore not refused next to --list.
  if (p.list) {
    if (!operands.empty() || !p.portOption.empty()) return UsageError("--list takes no port");
    result.action = ParseResult::Action::kList;
    return result;
  }
  if (const std::string conflict = Conflicts(p, operands); !conflict.empty())
    return UsageError(conflict);
  o.port = !operands.empty() ? operands[0] : p.portOption;
  for (std::size_t i : p.textSends) {
    // Written back in place, so the opening send and the polls carry the same bytes. With modbus,
    // the bytes 01 03 00 00 00 0A go out as 01 03 00 00 00 0A C5 CD.
    if (o.appendCheck) o.openingSends[i] = frames::WithCheck(*o.appendCheck, o.openingSends[i]);
    o.pollSends.push_back(o.openingSends[i]);
  }
  // A poll starts with an ENQ as soon as the port opens; --enq as well would send two.
  if (o.enqEvery && !p.enq) o.openingSends.emplace_back("\x05");
  return result;
}

}  // namespace cli
