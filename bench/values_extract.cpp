// The values library's cost per 64-byte plotter line of four numbers: each line a frame (line
// framing), and the same lines in 2048-byte bursts (silence framing, lines cut by the reader);
// bare numbers under a first line of names, and name:value pairs. Nanoseconds per line,
// min/median/max over the rounds; the goal is under 1 us at the median. Prints one table and
// asserts nothing. Usage: values_extract [rounds] [lines per round]
#include <values/extractor.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kLineSize = 64;

// Lines of four numbers of varied signs, sizes and exponents, padded to 64 bytes with CR LF.
std::vector<std::string> Lines(std::size_t n, bool pairs) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> mantissa(-1000, 1000);
  std::uniform_int_distribution<int> exponent(-3, 3);
  const char* names[] = {"temp", "hum", "press", "volt"};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < n; ++i) {
    std::string line;
    for (int k = 0; k < 4; ++k) {
      char number[32];
      if (k % 2 == 0) {
        std::snprintf(number, sizeof number, "%.4f", mantissa(random));
      } else {
        std::snprintf(number, sizeof number, "%.3e",
                      mantissa(random) * std::pow(10, exponent(random)));
      }
      if (k > 0) line += ',';
      if (pairs) line += std::string(names[k]) + ":";
      line += number;
    }
    line.resize(kLineSize - 2, ' ');
    line += "\r\n";
    lines.push_back(line);
  }
  return lines;
}

struct Run {
  const char* name;
  bool pairs;
  frames::Mode framing;
};

// Nanoseconds per line of each round, sorted.
std::vector<double> Rounds(const Run& run, const std::vector<std::string>& lines, int rounds,
                           std::size_t* valuesSeen) {
  values::Choice choice;
  std::string error;
  values::ParseChoice("plotter", &choice, &error);
  values::Extractor extractor(choice, {run.framing, 4096});
  values::Readings out;
  std::vector<std::string> frames;
  if (!run.pairs) frames.push_back("temp,hum,press,volt\r\n");
  if (run.framing == frames::Mode::kSilence) {
    std::string all;
    for (const std::string& l : lines) all += l;
    for (std::size_t at = 0; at < all.size(); at += 2048) frames.push_back(all.substr(at, 2048));
  } else {
    frames.insert(frames.end(), lines.begin(), lines.end());
  }
  auto feedAll = [&] {
    std::size_t seen = 0;
    for (const std::string& f : frames) {
      out.clear();
      extractor.Feed(reinterpret_cast<const std::uint8_t*>(f.data()), f.size(),
                     frames::Verdict::kNone, frames::Time(0), out);
      for (std::size_t i = 0; i < out.size(); ++i) seen += out[i].values.size();
    }
    return seen;
  };
  feedAll();  // the first line names the columns; warms the caches and the storage
  std::vector<double> perLine;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = Clock::now();
    *valuesSeen = feedAll();
    const auto t1 = Clock::now();
    perLine.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() /
                      static_cast<double>(lines.size()));
  }
  std::sort(perLine.begin(), perLine.end());
  return perLine;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 9);
  const std::size_t linesPerRound = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 100000;
  std::printf(
      "plotter extraction, ns per %zu-byte line of four numbers, %d rounds of %zu lines "
      "(min / median / max)\n\n",
      kLineSize, rounds, linesPerRound);
  std::printf("| lines | framing | ns per line | values a round |\n|---|---|---|---|\n");
  const Run runs[] = {
      {"bare numbers, names on a first line", false, frames::Mode::kLine},
      {"bare numbers, names on a first line", false, frames::Mode::kSilence},
      {"name:value pairs", true, frames::Mode::kLine},
      {"name:value pairs", true, frames::Mode::kSilence},
  };
  for (const Run& run : runs) {
    const std::vector<std::string> lines = Lines(linesPerRound, run.pairs);
    std::size_t seen = 0;
    const std::vector<double> ns = Rounds(run, lines, rounds, &seen);
    std::printf(
        "| %s | %s | %.0f / %.0f / %.0f | %zu |\n", run.name,
        run.framing == frames::Mode::kLine ? "line (a frame a line)" : "silence (2048-byte bursts)",
        ns.front(), ns[ns.size() / 2], ns.back(), seen);
  }
  return 0;
}
