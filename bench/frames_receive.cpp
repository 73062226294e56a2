// What framing costs at a pseudo-terminal's full rate: TSerialLine receives `megabytes` MB
// written by a peer process into the master, and OnReceiveData hands every delivery to a
// Framer, once in silence mode (the component's own rule) and once in the mode the stream is
// made for, alternating, ROUNDS times each. Three streams: NMEA sentences (framed as lines at
// CR LF and as NMEA), STX…ETX frames with a block check, and back-to-back Modbus RTU replies
// (read holding registers, no silence between them, as a device server delivers them).
// Reports the reading process's CPU seconds per 100 MB (every thread; the writer is its own
// process), MB/s, frames and marked frames, as medians; then the framer alone on the same
// bytes in memory. Prints tables and asserts nothing.
// Usage: frames_receive [megabytes] [rounds]
#include <comm/SerialLine.h>
#include <frames/checks.h>
#include <frames/framer.h>
#include <platform/vcl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/process.h"
#include "common/pty.h"
#include "common/stats.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Stream {
  const char* name;
  std::string pattern;  // repeated; no 0xFF (a tty marking line errors doubles it)
};

struct Result {
  double cpuPer100Mb = 0;
  double mbPerSecond = 0;
  std::size_t frames = 0;
  std::size_t marked = 0;
};

frames::Time Now() {
  return std::chrono::duration_cast<frames::Time>(Clock::now().time_since_epoch());
}

Result Receive(const Stream& stream, const frames::Options& options, std::size_t total) {
  bench::Pty pty;
  TSerialLine line(nullptr);
  line.SetCommPort(pty.Slave());
  line.SetBaudRate(115200);
  frames::Framer framer(options);
  frames::FrameList out;
  Result result;
  std::size_t got = 0;
  auto take = [&] {
    for (std::size_t i = 0; i < out.size(); ++i) result.marked += frames::IsMarked(out[i].verdict);
    result.frames += out.size();
    out.clear();
  };
  line.SetOnReceiveData([&](void* buffer, std::uint16_t n) {
    framer.Feed(static_cast<const std::uint8_t*>(buffer), n, Now(), out);
    take();
    got += n;
  });
  line.OpenPort();
  const std::size_t length = total - total % stream.pattern.size();
  const double cpu0 = bench::ProcessCpuSeconds();
  const auto t0 = Clock::now();
  pid_t writer = bench::StartWriter(pty.Master(), length, stream.pattern);
  while (got < length) {
    Application->ProcessMessages();
    if (got >= length) break;
    // The framer's deadline bounds the wait, as the front ends' timers do.
    DWORD wait = 10000;
    if (auto deadline = framer.Deadline()) {
      wait = static_cast<DWORD>(std::max<long long>(0, (*deadline - Now()).count() / 1000) + 1);
    }
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, wait, QS_ALLINPUT) == WAIT_TIMEOUT) {
      framer.Expire(Now(), out);
      take();
    }
  }
  framer.Flush(out);
  take();
  const auto t1 = Clock::now();
  const double cpu = bench::ProcessCpuSeconds() - cpu0;
  bench::Reap(writer);
  line.ClosePort();
  Application->ProcessMessages();
  const double mb = length / 1e6;
  result.cpuPer100Mb = cpu * 100 / mb;
  result.mbPerSecond = mb / std::chrono::duration<double>(t1 - t0).count();
  return result;
}

// The framer alone on the stream in memory, in 2048-byte deliveries: MB/s of one core.
double FramerAlone(const Stream& stream, const frames::Options& options, std::size_t total) {
  std::string bytes;
  while (bytes.size() < (1u << 20)) bytes += stream.pattern;
  frames::Framer framer(options);
  frames::FrameList out;
  std::size_t done = 0;
  frames::Time now{0};
  const auto t0 = Clock::now();
  while (done < total) {
    for (std::size_t at = 0; at < bytes.size() && done < total; at += 2048) {
      const std::size_t n = std::min<std::size_t>(2048, bytes.size() - at);
      framer.Feed(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n,
                  now += frames::Time(1), out);
      out.clear();
      done += n;
    }
  }
  return done / 1e6 / std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Row {
  const char* stream;
  const char* mode;
  frames::Options options;
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 100;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::size_t total = megabytes * 1000 * 1000;
  signal(SIGPIPE, SIG_IGN);

  const Stream nmea{"NMEA sentences",
                    "$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47\r\n"
                    "$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A\r\n"};
  std::string stxFrame =
      "\x02"
      "W+0012.345 kg  ST,GS\x03";
  stxFrame += static_cast<char>(frames::BlockCheck(
      reinterpret_cast<const std::uint8_t*>(stxFrame.data()) + 1, stxFrame.size() - 1));
  const Stream stx{"STX…ETX frames", stxFrame};
  const Stream modbus{"Modbus replies",
                      frames::WithCheck(frames::AppendedCheck::kModbus,
                                        std::string("\x01\x03\x14", 3) + std::string(20, '\x11'))};

  // As a front end sets them: the component's read interval (250 ms here) comes before the
  // mode's own silence, and the line's character time is known.
  const frames::Time readInterval = std::chrono::milliseconds(250);
  frames::Options silence;
  silence.characterTime = frames::CharacterTime(115200, 8, false, 2);
  frames::Options lineMode = silence;
  lineMode.mode = frames::Mode::kLine;
  lineMode.gap = readInterval + std::chrono::milliseconds(250);
  frames::Options nmeaMode = lineMode;
  nmeaMode.mode = frames::Mode::kNmea;
  frames::Options stxMode = lineMode;
  stxMode.mode = frames::Mode::kStx;
  stxMode.blockCheck = true;
  frames::Options modbusMode = silence;
  modbusMode.mode = frames::Mode::kModbus;
  modbusMode.gap = readInterval + frames::ModbusSilence(115200, 8, false, 2);

  struct Pair {
    const Stream* stream;
    const char* mode;
    frames::Options options;
  };
  const Pair pairs[] = {{&nmea, "line (CR LF)", lineMode},
                        {&nmea, "nmea", nmeaMode},
                        {&stx, "stx + BCC", stxMode},
                        {&modbus, "modbus", modbusMode}};

  std::printf("framing at a pty's full rate, %zu MB a run, medians of %d alternating rounds\n\n",
              megabytes, rounds);
  std::printf(
      "| stream | mode | CPU s / 100 MB | silence mode | ratio | MB/s | frames | marked |\n");
  std::printf("|---|---|---|---|---|---|---|---|\n");
  for (const Pair& p : pairs) {
    std::vector<double> framedCpu, silenceCpu, framedRate;
    Result last;
    for (int r = 0; r < rounds; ++r) {
      silenceCpu.push_back(Receive(*p.stream, silence, total).cpuPer100Mb);
      last = Receive(*p.stream, p.options, total);
      framedCpu.push_back(last.cpuPer100Mb);
      framedRate.push_back(last.mbPerSecond);
    }
    std::vector<double> ratios;
    for (int r = 0; r < rounds; ++r) ratios.push_back(framedCpu[r] / silenceCpu[r]);
    std::printf("| %s | %s | %.3f | %.3f | %.2f x (%.2f-%.2f) | %.1f | %zu | %zu |\n",
                p.stream->name, p.mode, bench::Median(framedCpu), bench::Median(silenceCpu),
                bench::Median(ratios), *std::min_element(ratios.begin(), ratios.end()),
                *std::max_element(ratios.begin(), ratios.end()), bench::Median(framedRate),
                last.frames, last.marked);
  }

  std::printf("\nthe framer alone, 2048-byte deliveries in memory, one core\n\n");
  std::printf("| stream | mode | MB/s | silence mode MB/s |\n|---|---|---|---|\n");
  for (const Pair& p : pairs) {
    std::printf("| %s | %s | %.0f | %.0f |\n", p.stream->name, p.mode,
                FramerAlone(*p.stream, p.options, 20 * total),
                FramerAlone(*p.stream, silence, 20 * total));
  }
  return 0;
}
