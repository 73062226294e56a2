// A simulated instrument for trying the terminal without hardware.
//
// Opens a pseudo-terminal, prints the device path to type into "Porta", and answers every ENQ
// (0x05) that arrives with a reply, by default a scale's weight frame. Other bytes are shown
// on stdout in hex and otherwise ignored. Ends on Ctrl-C.
//
//   sim_instrument [--reply TEXT]
//
// TEXT may use the escapes \r \n \t \\ \0 and \xHH. The instrument keeps its own descriptor of
// the terminal side open, without ever reading it, so the device stays usable while the window
// closes and reopens the port.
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

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns the escapes into bytes; false (with a message) on a malformed one.
bool Unescape(const std::string& text, std::string* bytes) {
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes->push_back(text[i]);
      continue;
    }
    if (++i == text.size()) {
      std::fprintf(stderr, "sim_instrument: the reply ends in a lone backslash\n");
      return false;
    }
    switch (text[i]) {
      case 'r':
        bytes->push_back('\r');
        break;
      case 'n':
        bytes->push_back('\n');
        break;
      case 't':
        bytes->push_back('\t');
        break;
      case '0':
        bytes->push_back('\0');
        break;
      case '\\':
        bytes->push_back('\\');
        break;
      case 'x': {
        int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          std::fprintf(stderr, "sim_instrument: \\x needs two hex digits\n");
          return false;
        }
        bytes->push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        std::fprintf(stderr, "sim_instrument: unknown escape \\%c\n", text[i]);
        return false;
    }
  }
  return true;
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
  if (!Unescape(replyText, &reply)) return 2;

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
