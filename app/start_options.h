// The window program's own command line, read after Qt has taken its options (-platform,
// -display...): the port to open at the start and its line settings, spelt as the console
// program spells them (session/line_options.h), and the usage text.
//
//   comunicacao [PORT] [-b SPEED] [-d BITS] [-P PARITY] [-S STOP] [--flow MODE]
//
// Without a port the window starts as the desktop entry starts it: nothing opened.
//
// Thread rules: pure, but getopt's state is the process's: call it from one thread at a time.
#pragma once

#include <comm/SerialLine.h>
#include <session/line_options.h>

#include <cstdint>
#include <optional>
#include <string>

struct StartOptions {
  std::string port;  // empty: open nothing at the start
  std::optional<std::int32_t> speed;
  std::optional<std::uint8_t> dataBits;
  std::optional<TParity> parity;
  std::optional<TStopBits> stopBits;
  // The flow control; the window's flow box keeps its own choice when not given.
  std::optional<TFlowControl> flow;
};

struct StartParse {
  enum class Action { kStart, kHelp, kUsageError };
  Action action = Action::kStart;
  StartOptions options;
  std::string error;  // for kUsageError: one line naming the bad option, no program name
};

// `argv` as QApplication left it (its own options taken out).
StartParse ParseStartOptions(int argc, char** argv);

// For --help on standard output, and after a usage error on standard error.
extern const char* const kStartUsage;
