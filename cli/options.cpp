#include "options.h"

#include <escapes/escapes.h>
#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

#include "reconnect.h"
#include "shown_text.h"

namespace cli {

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
      --line-end=END       lf, cr or crlf (default crlf), for --frame line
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
                           it is back; tries after 0.1 s, doubling up to 5 s,
                           from 0.1 s again after a connection that lasted 10 s
  At --timeout or a signal, sending stops and the burst being received is
  printed once the line pauses, waiting at most 1 s; bytes still unshown then
  are counted on standard error. A second Ctrl-C ends at once.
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
Manual page: man -l cli/comunicacao-cli.1 (in the source tree)
)";

namespace {

// Long options without a short form.
enum : int {
  kSendEvery = 0x100,
  kAppendCheck,
  kFrame,
  kLineEnd,
  kGap,
  kMqtt,
  kMqttCa,
  kMqttPasswordFile,
  kStats
};

constexpr char kShortOptions[] = ":p:b:d:P:S:l:eE:s:xctn:T:rLhV";

const option kLongOptions[] = {
    {"port", required_argument, nullptr, 'p'},
    {"speed", required_argument, nullptr, 'b'},
    {"data-bits", required_argument, nullptr, 'd'},
    {"parity", required_argument, nullptr, 'P'},
    {"stop-bits", required_argument, nullptr, 'S'},
    {"log", required_argument, nullptr, 'l'},
    {"enq", no_argument, nullptr, 'e'},
    {"enq-every", required_argument, nullptr, 'E'},
    {"send", required_argument, nullptr, 's'},
    {"hex", no_argument, nullptr, 'x'},
    {"controls", no_argument, nullptr, 'c'},
    {"timestamps", no_argument, nullptr, 't'},
    {"count", required_argument, nullptr, 'n'},
    {"timeout", required_argument, nullptr, 'T'},
    {"reconnect", no_argument, nullptr, 'r'},
    {"list", no_argument, nullptr, 'L'},
    {"debug", no_argument, nullptr, 'D'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"send-every", required_argument, nullptr, kSendEvery},
    {"append-check", required_argument, nullptr, kAppendCheck},
    {"frame", required_argument, nullptr, kFrame},
    {"line-end", required_argument, nullptr, kLineEnd},
    {"gap", required_argument, nullptr, kGap},
    {"mqtt", required_argument, nullptr, kMqtt},
    {"mqtt-ca", required_argument, nullptr, kMqttCa},
    {"mqtt-password-file", required_argument, nullptr, kMqttPasswordFile},
    {"stats", no_argument, nullptr, kStats},
    {nullptr, 0, nullptr, 0},
};

// The longest period the timers take: a year is more than any poll or run wants.
constexpr double kMaxSeconds = 365.0 * 24 * 3600;
// Polls closer than this would only keep the loop busy: the line is full of ENQs long before.
constexpr std::chrono::milliseconds kShortestPoll{1};

std::string LongNameOf(int shortOption) {
  for (const option* o = kLongOptions; o->name != nullptr; ++o)
    if (o->val == shortOption) return std::string("--") + o->name;
  return std::string("-") + static_cast<char>(shortOption);
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

template <class T>
std::optional<T> WholeNumber(const std::string& text, T min, T max) {
  T value{};
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < min || value > max)
    return std::nullopt;
  return value;
}

std::optional<std::chrono::nanoseconds> Seconds(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || ptr != end || !std::isfinite(value) ||
      value > kMaxSeconds)
    return std::nullopt;
  auto ns = std::chrono::nanoseconds(static_cast<std::int64_t>(std::llround(value * 1e9)));
  if (ns.count() <= 0) return std::nullopt;
  return ns;
}

std::optional<TParity> ParityFrom(const std::string& text) {
  const std::string t = Lower(text);
  if (t == "none" || t == "n") return pNone;
  if (t == "odd" || t == "o") return pOdd;
  if (t == "even" || t == "e") return pEven;
  if (t == "mark" || t == "m") return pMark;
  if (t == "space" || t == "s") return pSpace;
  return std::nullopt;
}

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
  return std::nullopt;
}

std::optional<TStopBits> StopBitsFrom(const std::string& text) {
  if (text == "1") return sb1_0;
  if (text == "1.5") return sb1_5;
  if (text == "2") return sb2_0;
  return std::nullopt;
}

ParseResult UsageError(std::string text) {
  ParseResult result;
  result.action = ParseResult::Action::kUsageError;
  result.error = std::move(text);
  return result;
}

// The command line is outside input: what it holds is shown escaped.
std::string Quoted(const std::string& text) {
  return "'" + ShownName(text) + "'";
}

}  // namespace

ParseResult ParseOptions(int argc, char** argv) {
  ParseResult result;
  Options& o = result.options;
  bool list = false;
  bool enq = false;
  bool hex = false;
  bool controls = false;
  bool lineEndGiven = false;
  std::string portOption;
  std::vector<std::size_t> textSends;  // which openingSends came from --send

  opterr = 0;  // the messages below name the option; getopt's own would be a second voice
  optind = 0;  // full re-initialisation (GNU), should the parser run twice in one process
  for (;;) {
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    const std::string value = optarg != nullptr ? optarg : "";
    switch (c) {
      case 'p':
        if (value.empty()) return UsageError("--port: the port name is empty");
        portOption = value;
        break;
      case 'b':
        if (auto v = WholeNumber<std::int32_t>(value, 1, std::numeric_limits<std::int32_t>::max()))
          o.speed = *v;
        else
          return UsageError("--speed: " + Quoted(value) +
                            " is not a speed (a whole number of "
                            "bits per second above 0)");
        break;
      case 'd':
        if (auto v = WholeNumber<int>(value, 5, 8))
          o.dataBits = static_cast<std::uint8_t>(*v);
        else
          return UsageError("--data-bits: " + Quoted(value) + " is not 5, 6, 7 or 8");
        break;
      case 'P':
        if (!(o.parity = ParityFrom(value)))
          return UsageError("--parity: " + Quoted(value) +
                            " is not none, odd, even, mark or space");
        break;
      case 'S':
        if (!(o.stopBits = StopBitsFrom(value)))
          return UsageError("--stop-bits: " + Quoted(value) + " is not 1, 1.5 or 2");
        break;
      case 'l':
        if (value.empty()) return UsageError("--log: the file name is empty");
        o.logFile = value;
        break;
      case 'e':
        enq = true;
        o.openingSends.emplace_back("\x05");
        break;
      case 'E':
        if (!(o.enqEvery = Seconds(value)))
          return UsageError("--enq-every: " + Quoted(value) +
                            " is not a number of seconds above 0 (e.g. 0.5)");
        if (*o.enqEvery < kShortestPoll)
          return UsageError("--enq-every: " + Quoted(value) + " is below 0.001 s");
        break;
      case 's': {
        std::string bytes;
        std::string error;
        if (!escapes::Unescape(value, &bytes, &error))
          return UsageError("--send: " + Quoted(value) + ": " + error);
        textSends.push_back(o.openingSends.size());
        o.openingSends.push_back(std::move(bytes));
        break;
      }
      case kSendEvery:
        if (!(o.sendEvery = Seconds(value)))
          return UsageError("--send-every: " + Quoted(value) +
                            " is not a number of seconds above 0 (e.g. 0.5)");
        if (*o.sendEvery < kShortestPoll)
          return UsageError("--send-every: " + Quoted(value) + " is below 0.001 s");
        break;
      case kAppendCheck:
        if (!(o.appendCheck = frames::AppendedCheckNamed(Lower(value))))
          return UsageError("--append-check: " + Quoted(value) + " is not modbus, bcc or nmea");
        break;
      case kFrame:
        if (auto choice = FrameFrom(value)) {
          o.frame = choice->mode;
          o.blockCheck = choice->blockCheck;
        } else {
          return UsageError("--frame: " + Quoted(value) +
                            " is not silence, line, stx, stx-bcc, modbus or nmea");
        }
        break;
      case kLineEnd:
        if (auto end = LineEndFrom(value)) {
          o.lineEnd = *end;
          lineEndGiven = true;
        } else {
          return UsageError("--line-end: " + Quoted(value) + " is not lf, cr or crlf");
        }
        break;
      case kGap:
        if (!(o.gapMs = WholeNumber<std::uint32_t>(value, 1, 60000)))
          return UsageError("--gap: " + Quoted(value) +
                            " is not a whole number of milliseconds from 1 to 60000");
        break;
      case kMqtt: {
        std::string error;
        if (!(o.mqtt = mqtt::ParseBrokerUrl(value, &error)))
          return UsageError("--mqtt: " + Quoted(value) + ": " + error);
        break;
      }
      case kMqttCa:
        if (value.empty()) return UsageError("--mqtt-ca: the file name is empty");
        o.mqttCaFile = value;
        break;
      case kMqttPasswordFile:
        if (value.empty()) return UsageError("--mqtt-password-file: the file name is empty");
        o.mqttPasswordFile = value;
        break;
      case kStats:
        o.stats = true;
        break;
      case 'x':
        hex = true;
        o.view = views::View::kHex;
        break;
      case 'c':
        controls = true;
        o.view = views::View::kControls;
        break;
      case 't':
        o.timestamps = true;
        break;
      case 'n':
        if (!(o.count =
                  WholeNumber<std::uint64_t>(value, 1, std::numeric_limits<std::uint64_t>::max())))
          return UsageError("--count: " + Quoted(value) + " is not a whole number above 0");
        break;
      case 'T':
        if (!(o.timeout = Seconds(value)))
          return UsageError("--timeout: " + Quoted(value) +
                            " is not a number of seconds above 0 (e.g. 2.5)");
        break;
      case 'r':
        o.reconnect = true;
        break;
      case 'L':
        list = true;
        break;
      case 'D':
        o.debug = true;
        break;
      case 'h':
        result.action = ParseResult::Action::kHelp;
        return result;
      case 'V':
        result.action = ParseResult::Action::kVersion;
        return result;
      case ':':
        return UsageError("option " + LongNameOf(optopt) + " needs a value");
      default: {  // '?'
        // A known optopt here is a long option without a value given one (--enq=1).
        bool known = false;
        for (const option* l = kLongOptions; l->name != nullptr; ++l) known |= l->val == optopt;
        if (optopt != 0 && known)
          return UsageError("option " + LongNameOf(optopt) + " takes no value");
        if (optopt != 0)
          return UsageError("unknown option " +
                            Quoted(std::string("-") + static_cast<char>(optopt)));
        std::string given = argv[optind - 1];
        return UsageError("unknown option " + Quoted(given.substr(0, given.find('='))));
      }
    }
  }

  std::vector<std::string> operands(argv + optind, argv + argc);
  if (list) {
    if (!operands.empty() || !portOption.empty()) return UsageError("--list takes no port");
    result.action = ParseResult::Action::kList;
    return result;
  }
  if (hex && controls) return UsageError("--hex and --controls cannot be combined");
  if (operands.size() > 1) return UsageError("unexpected argument " + Quoted(operands[1]));
  if (!operands.empty() && !portOption.empty())
    return UsageError("the port is given twice (--port and " + Quoted(operands[0]) + ")");
  o.port = !operands.empty() ? operands[0] : portOption;
  if (o.port.empty()) return UsageError("no port given (e.g. comunicacao-cli /dev/ttyUSB0)");
  if (o.reconnect) {
    if (std::string refusal = ReopenRefusal(o.port); !refusal.empty())
      return UsageError("--reconnect: " + refusal);
  }
  if (lineEndGiven && o.frame != frames::Mode::kLine)
    return UsageError("--line-end is for --frame line (nmea always ends at CR LF)");
  if (o.sendEvery && textSends.empty())
    return UsageError("--send-every needs a --send text to poll with");
  if (o.appendCheck && textSends.empty())
    return UsageError("--append-check needs a --send text to add the check to");
  if (!o.mqtt && (!o.mqttCaFile.empty() || !o.mqttPasswordFile.empty() || o.stats))
    return UsageError(std::string(!o.mqttCaFile.empty()         ? "--mqtt-ca"
                                  : !o.mqttPasswordFile.empty() ? "--mqtt-password-file"
                                                                : "--stats") +
                      " is for --mqtt");
  if (o.mqtt && !o.mqttCaFile.empty() && !o.mqtt->tls)
    return UsageError("--mqtt-ca is for an mqtts:// URL");
  if (o.mqtt && !o.mqttPasswordFile.empty() && o.mqtt->user.empty())
    return UsageError("--mqtt-password-file needs a user in the URL (mqtt://USER@HOST/PREFIX)");
  for (std::size_t i : textSends) {
    if (o.appendCheck) o.openingSends[i] = frames::WithCheck(*o.appendCheck, o.openingSends[i]);
    o.pollSends.push_back(o.openingSends[i]);
  }
  // A poll starts with an ENQ as soon as the port opens; --enq as well would send two.
  if (o.enqEvery && !enq) o.openingSends.emplace_back("\x05");
  return result;
}

}  // namespace cli
