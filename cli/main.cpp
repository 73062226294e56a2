// comunicacao-cli: the serial component on a console, for machines without a display (reached
// over SSH, run from scripts). See --help and comunicacao-cli.1.
#include <platform/debug_output.h>
#include <platform/port_discovery.h>
#include <platform/vcl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>

#include "burst_output.h"
#include "keyboard.h"
#include "options.h"
#include "port_list.h"
#include "session.h"
#include "signals.h"

namespace {

// A reader that has gone (`| head`) wanted no more: that is a clean end, as for other filters.
int Print(const std::string& text) {
  if (cli::WriteAll(STDOUT_FILENO, text) == cli::WriteOutcome::kDone || errno == EPIPE)
    return cli::kExitClean;
  std::fprintf(stderr, "comunicacao-cli: standard output: %s\n", std::strerror(errno));
  return cli::kExitFailure;
}

int Usage(const std::string& error) {
  std::fprintf(stderr, "comunicacao-cli: %s (see comunicacao-cli --help)\n", error.c_str());
  return cli::kExitUsage;
}

int List() {
  auto ports = platform::ListSerialPorts();
  if (ports.empty()) {
    std::fprintf(stderr, "comunicacao-cli: no serial ports found\n");
    return cli::kExitClean;
  }
  return Print(cli::PortListText(ports));
}

int RunSession(const cli::Options& options) {
  if (options.debug) platform::ShowDebugOutput(true);
  // Before the component makes any thread: they inherit the blocked signals.
  cli::StopSignals signals;
  cli::Keyboard keyboard(STDIN_FILENO);
  Application->Initialize();
  cli::Session session(options, signals, keyboard);
  return session.Run();
}

}  // namespace

int main(int argc, char** argv) {
  // Everything is caught here so that the objects above unwind: the terminal's mode is
  // restored and the port closed on every road out.
  try {
    // A closed standard output is a write error handled as an end (see Print), not a death.
    std::signal(SIGPIPE, SIG_IGN);
    cli::ParseResult parsed = cli::ParseOptions(argc, argv);
    switch (parsed.action) {
      case cli::ParseResult::Action::kUsageError:
        return Usage(parsed.error);
      case cli::ParseResult::Action::kHelp:
        return Print(cli::kHelpText);
      case cli::ParseResult::Action::kVersion:
        return Print("comunicacao-cli " COMUNICACAO_VERSION "\n");
      case cli::ParseResult::Action::kList:
        return List();
      case cli::ParseResult::Action::kRun:
        return RunSession(parsed.options);
    }
  } catch (const Exception& e) {
    std::fprintf(stderr, "comunicacao-cli: %s\n", e.Message.c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "comunicacao-cli: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "comunicacao-cli: unknown error\n");
  }
  return cli::kExitFailure;
}
