// A simulated instrument for trying the terminal without hardware.
//
// Opens a pseudo-terminal, prints the device path to type into "Porta", and answers every ENQ
// (0x05) that arrives with a reply, by default a scale's weight frame. Other bytes are shown
// on stdout in hex and otherwise ignored. Ends on Ctrl-C.
//
//   sim_instrument [--reply TEXT]
//
// TEXT may use C escapes (\r \n \t \\ \0 \xHH and the rest: escapes/escapes.h). The instrument
// keeps its own descriptor of the terminal side open, without ever reading it, so the device
// stays usable while the window closes and reopens the port.
#include <escapes/escapes.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr unsigned char kEnq = 0x05;
const char* const kDefaultReply = "ST,GS,+00012.34 kg\\r\\n";

volatile std::sig_atomic_t stopRequested = 0;

void OnSignal(int) {
  stopRequested = 1;
}

void MakeRaw(int fd) {
  termios settings{};
  if (tcgetattr(fd, &settings) == 0) {
    cfmakeraw(&settings);
    tcsetattr(fd, TCSANOW, &settings);
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void Usage() {
  std::fprintf(stderr, "usage: sim_instrument [--reply TEXT]\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::string replyText = kDefaultReply;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--reply" && i + 1 < argc) {
      replyText = argv[++i];
    } else if (arg == "--help" || arg == "-h") {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  std::string reply;
  std::string error;
  if (!escapes::Unescape(replyText, &reply, &error)) {
    std::fprintf(stderr, "sim_instrument: --reply: %s\n", error.c_str());
    return 2;
  }

  int master = -1;
  int terminal = -1;
  char path[256] = {};
  if (openpty(&master, &terminal, path, nullptr, nullptr) != 0) {
    std::fprintf(stderr, "sim_instrument: cannot open a pseudo-terminal: %s\n",
                 std::strerror(errno));
    return 1;
  }
  MakeRaw(master);
  MakeRaw(terminal);  // no echo, no line editing before the terminal sets its own mode

  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);

  std::printf("%s\n", path);
  std::printf(
      "Type that path into \"Porta\", open the port and press \"Enviar ENQ\". "
      "Ctrl-C ends.\n");
  std::fflush(stdout);

  unsigned long enqs = 0;
  unsigned char buffer[256];
  while (!stopRequested) {
    pollfd p{master, POLLIN, 0};
    int ready = poll(&p, 1, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::fprintf(stderr, "sim_instrument: poll: %s\n", std::strerror(errno));
      break;
    }
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == kEnq) {
        ++enqs;
        if (!WriteAll(master, reply)) {
          std::fprintf(stderr, "sim_instrument: write: %s\n", std::strerror(errno));
          break;
        }
        std::printf("ENQ %lu: replied %zu bytes\n", enqs, reply.size());
      } else {
        std::printf("received 0x%02X\n", buffer[i]);
      }
    }
    std::fflush(stdout);
  }
  close(terminal);
  close(master);
  return 0;
}
