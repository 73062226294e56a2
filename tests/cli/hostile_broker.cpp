/*
 * Starts a scripted MQTT peer in a python3 child and, separately, follows the peak memory of a
 * process from a thread. The script listens on a port the system picks and prints it; the
 * constructor waits for that line, and Url hands the port and prefix to the program under test.
 * From then on the test follows the peer only through its output. PeakWatch shares nothing with
 * the broker: its thread writes atomics that the test may read at any time, and its destructor
 * ends the thread.
 */
#include "hostile_broker.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace test {

namespace {

// argv: mode, prefix. Packets are MQTT 3.1.1, made by hand.
constexpr char kScript[] = R"(
import socket, sys, threading, time

mode, prefix = sys.argv[1], sys.argv[2]
tx = prefix + "/tx"
listener = socket.socket()
if mode in ("silent", "flood"):
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print("listening", listener.getsockname()[1], flush=True)
conn, _ = listener.accept()

def exact(n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data

def packet():
    kind = exact(1)[0]
    length, mult = 0, 1
    while True:
        b = exact(1)[0]
        length += (b & 127) * mult
        mult *= 128
        if not b & 128:
            break
    return kind, exact(length)

def varlen(n):
    out = bytearray()
    while True:
        b, n = n % 128, n // 128
        out.append(b | (128 if n else 0))
        if not n:
            return bytes(out)

def publish(topic, payload, qos=0, mid=1, size=None):
    t = topic.encode()
    head = len(t).to_bytes(2, "big") + t + (mid.to_bytes(2, "big") if qos else b"")
    size = len(payload) if size is None else size
    return bytes([0x30 | qos << 1]) + varlen(len(head) + size) + head + payload

def answer(kind, body):
    if kind >> 4 == 3 and (kind >> 1) & 3 == 1:  # PUBLISH QoS 1
        at = 2 + int.from_bytes(body[:2], "big")
        conn.sendall(b"\x40\x02" + body[at:at + 2])
    elif kind >> 4 == 12:  # PINGREQ
        conn.sendall(b"\xd0\x00")

def serve():
    try:
        while True:
            answer(*packet())
    except (EOFError, OSError):
        pass

packet()  # CONNECT
conn.sendall(b"\x20\x02\x00\x00")
while True:
    kind, body = packet()
    if kind >> 4 == 8:  # SUBSCRIBE
        conn.sendall(b"\x90\x03" + body[:2] + b"\x01")
        break
    answer(kind, body)
print("subscribed", flush=True)

sent = 0
try:
    if mode == "qos2":
        threading.Thread(target=serve, daemon=True).start()
        while True:
            batch = b"".join(publish(tx, b"q" * 1024, 2, 1 + (sent + i) % 65535) for i in range(256))
            conn.sendall(batch)
            sent += 256
    elif mode == "flood":
        while True:
            batch = b"".join(publish(tx, b"f\n", 1, 1 + (sent + i) % 65535) for i in range(4096))
            conn.sendall(batch)
            sent += 4096
    elif mode == "big":
        threading.Thread(target=serve, daemon=True).start()
        size = 200 << 20
        conn.sendall(publish(tx, b"", 0, size=size))
        chunk = b"b" * (1 << 20)
        for _ in range(200):
            conn.sendall(chunk)
            sent += 1
    elif mode == "stray":
        threading.Thread(target=serve, daemon=True).start()
        for topic in ("elsewhere/tx", tx + "/more", prefix + "/rx"):
            conn.sendall(publish(topic, b"no\n"))
        conn.sendall(publish(tx, b"yes\n"))
        time.sleep(3600)
    elif mode in ("silent", "flood"):
        time.sleep(3600)
except OSError:
    pass
print("ended after", sent, flush=True)
)";

}  // namespace

HostileBroker::HostileBroker(const std::string& mode, const std::string& prefix) : prefix_(prefix) {
  // With -c, Python puts "-c" in sys.argv[0], so mode and prefix arrive as argv[1] and argv[2],
  // where the script reads them.
  process_ = std::make_unique<PeerProcess>(
      std::vector<std::string>{"/usr/bin/python3", "-c", kScript, mode, prefix});
  EXPECT_TRUE(process_->Started());
  // Waits for the whole first line, not just its first word: a port read from half a line could be
  // 54 instead of 54321. The script listens before it prints, so the program can connect as soon
  // as this returns.
  EXPECT_TRUE(process_->WaitForOutput("\n", 10000)) << process_->Output();
  const std::string& out = process_->Output();
  const std::size_t at = out.find("listening ");
  // 10 is the length of "listening "; atoi stops at the line's end. Without the word the port
  // stays 0, and the check below fails with the output shown.
  if (at != std::string::npos) port_ = std::atoi(out.c_str() + at + 10);
  EXPECT_NE(port_, 0) << out;
}

std::string HostileBroker::Url() const {
  // The prefix is the one given to the script, so both sides build the same PREFIX/tx topic.
  return "mqtt://127.0.0.1:" + std::to_string(port_) + "/" + prefix_;
}

PeakWatch::PeakWatch(pid_t pid, std::uint64_t killKib) {
  // Started in the body, once the atomics the thread uses are initialized.
  thread_ = std::thread([this, pid, killKib] {
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    while (!stop_) {
      // Opened anew on each pass, to get the present figures rather than those already read.
      std::ifstream status(path);
      std::string line;
      bool seen = false;
      while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) != 0) continue;
        seen = true;
        // The line reads like "VmHWM:   12345 kB": 6 skips the label, and stoull passes over the
        // blanks and stops before the unit.
        const std::uint64_t kib = std::stoull(line.substr(6));
        // Only this thread writes the peak, so comparing and then storing cannot lose a larger
        // value.
        if (kib > peakKib_) peakKib_ = kib;
        // The flag keeps the signal to one; the loop goes on sampling until the process has no
        // such line.
        if (kib > killKib && !killed_) {
          killed_ = true;
          kill(pid, SIGKILL);
        }
      }
      if (!seen) return;  // ended (a zombie has no memory left to say)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
}

PeakWatch::~PeakWatch() {
  // Set before the join, which would otherwise last as long as the watched process. The thread
  // uses this object's members, so it must have ended before they go.
  stop_ = true;
  thread_.join();
}

}  // namespace test
