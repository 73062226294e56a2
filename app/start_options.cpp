/*
 * Reads the command line with getopt_long into a StartParse. An option's value goes through Take,
 * which calls the reader for that setting and words the error; the first error ends the parse
 * through fail, so a single message is reported. What is left after the options is the port, at
 * most one. Text from the command line passes through Quoted before it enters an error.
 */
#include "start_options.h"

#include <getopt.h>

#include <cstdio>
#include <vector>

const char* const kStartUsage =
    R"(Usage: comunicacao [QT OPTION]... [PORT] [OPTION]...

Opens the Comunicação window. With PORT, the window opens that port at the
start, as "Abre Porta" would; without it, nothing is opened.

PORT is COM1...COMn (/dev/ttyS0...), a device path such as /dev/ttyUSB0, or
loop://, socket://HOST:PORT or rfc2217://HOST:PORT.

  -b, --speed=RATE         bits per second, any whole number
  -d, --data-bits=N        5, 6, 7 or 8 (default 8)
  -P, --parity=P           none, odd, even, mark or space, or n, o, e, m, s
                           (default none)
  -S, --stop-bits=N        1, 1.5 or 2 (default 1)
      --flow=MODE          none, rtscts or xonxoff (default: as the device
                           has it)
  -h, --help               show this text, and end
      --version            show the program's version, and end

Qt's own options (-platform NAME, -display DISPLAY, -style STYLE...) are taken
by Qt first. Exit status: 2 for a bad command line.
)";

namespace {

// The command line is outside input: a control byte in an error could work the terminal.
std::string Quoted(const std::string& text) {
  std::string shown = "'";
  // As unsigned, bytes from 0x80 up stay above the 0x20 test, so a UTF-8 name shows unchanged; a
  // signed char would make them negative and escape them.
  for (const unsigned char c : text) {
    // The backslash is escaped too: a typed \x1B shows as \x5Cx1B, distinct from a real escape
    // byte, which shows as \x1B.
    if (c < 0x20 || c == 0x7f || c == '\\') {
      // Room for four characters, such as \x07, and the ending null.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown + "'";
}

// Above the range of a char, so this long-only option cannot collide with a short option's letter
// in the switch.
enum : int { kFlowOption = 0x100 };

// "" when `value` was read into `into`, else the error naming the option.
template <class T, class Reader>
std::string Take(const char* option, const char* value, Reader read, const char* expected,
                 std::optional<T>& into) {
  // A repeated option overwrites the earlier value, so the last one given counts.
  into = read(value);
  if (into) return "";
  return std::string(option) + ": " + Quoted(value) + " is not " + expected;
}

}  // namespace

StartParse ParseStartOptions(int argc, char** argv) {
  static const option kLongOptions[] = {
      {"speed", required_argument, nullptr, 'b'},
      {"data-bits", required_argument, nullptr, 'd'},
      {"parity", required_argument, nullptr, 'P'},
      {"stop-bits", required_argument, nullptr, 'S'},
      {"flow", required_argument, nullptr, kFlowOption},
      {"help", no_argument, nullptr, 'h'},
      {nullptr, 0, nullptr, 0},
  };
  StartParse result;
  StartOptions& o = result.options;
  const auto fail = [&result](std::string error) {
    result.action = StartParse::Action::kUsageError;
    result.error = std::move(error);
    return result;
  };
  opterr = 0;  // the errors below name the option; getopt's own would be a second voice
  optind = 0;  // full re-initialisation (GNU), should the parser run twice in one process
  for (;;) {
    // The leading ':' makes getopt return ':' for a missing value and keep '?' for other errors,
    // which the cases below rely on. GNU getopt by default also moves operands behind the options,
    // so PORT may stand before them.
    const int c = getopt_long(argc, argv, ":b:d:P:S:h", kLongOptions, nullptr);
    if (c == -1) break;
    std::string error;
    switch (c) {
      case 'b':
        error = Take("--speed", optarg, session::SpeedFrom, session::kSpeedExpected, o.speed);
        break;
      case 'd':
        error = Take("--data-bits", optarg, session::DataBitsFrom, session::kDataBitsExpected,
                     o.dataBits);
        break;
      case 'P':
        error = Take("--parity", optarg, session::ParityFrom, session::kParityExpected, o.parity);
        break;
      case 'S':
        error = Take("--stop-bits", optarg, session::StopBitsFrom, session::kStopBitsExpected,
                     o.stopBits);
        break;
      case kFlowOption:
        error =
            Take("--flow", optarg, session::FlowControlFrom, session::kFlowControlExpected, o.flow);
        break;
      case 'h':
        // Help ends the parse at once: a bad option after it is never looked at, while one before
        // it has already returned its error.
        result.action = StartParse::Action::kHelp;
        return result;
      case ':':
        // optind has already passed the option, so the element before it is the one that lacks its
        // value.
        return fail("option " + Quoted(argv[optind - 1]) + " needs a value");
      default: {
        // A known optopt here is --help given a value (--help=1); else the option is unknown.
        if (optopt == 'h') return fail("option --help takes no value");
        // An unknown long option leaves optopt 0 and is taken from argv, cut at '=': --foo=1 is
        // reported as '--foo'. An unknown letter comes from optopt, because inside a cluster such
        // as -xb optind has not yet moved past the element.
        std::string given = optopt != 0 ? std::string("-") + static_cast<char>(optopt)
                                        : std::string(argv[optind - 1]);
        return fail("unknown option " + Quoted(given.substr(0, given.find('='))));
      }
    }
    if (!error.empty()) return fail(error);
  }
  // optind now stands at the first operand, so this range is empty when only options were given.
  const std::vector<std::string> operands(argv + optind, argv + argc);
  if (operands.size() > 1) return fail("unexpected argument " + Quoted(operands[1]));
  if (!operands.empty()) {
    if (operands[0].empty()) return fail("the port name is empty");
    o.port = operands[0];
  }
  return result;
}
