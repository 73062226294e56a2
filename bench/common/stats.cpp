/*
 * Runs the steps of a benchmark in rounds, reduces their figures and prints them as Markdown table
 * rows. Each step adds one figure a round to its own list, and Ratios pairs the lists by index
 * before SpreadOf sorts, since sorting loses the round. Shortfall only sets a flag, which
 * ExitStatus reads at the end.
 */
#include "stats.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace bench {

Spread SpreadOf(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  // With an even count this takes the upper of the two middle values: 1, 2, 3, 4 gives 3.
  return {values.front(), values[values.size() / 2], values.back()};
}

double Median(std::vector<double> values) {
  return SpreadOf(std::move(values)).median;
}

double Max(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

std::vector<double> Ratios(const std::vector<double>& measured,
                           const std::vector<double>& reference) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < measured.size() && i < reference.size(); ++i) {
    // A zero reference gives a ratio of 0 instead of a division by zero, and that 0 counts in the
    // spread.
    ratios.push_back(reference[i] != 0 ? measured[i] / reference[i] : 0);
  }
  return ratios;
}

void ReceiveFigures::Add(std::size_t bytes, std::chrono::steady_clock::duration elapsed,
                         double cpuSeconds) {
  const double mib = bytes / double(1 << 20);
  mibPerSecond.push_back(mib / std::chrono::duration<double>(elapsed).count());
  // Scaled to 100 MiB so that runs of different sizes compare: 0.2 s for 50 MiB is recorded as
  // 0.4.
  cpuPer100Mib.push_back(cpuSeconds * 100 / mib);
}

void RunRounds(int rounds, const std::vector<std::function<void()>>& steps) {
  for (int round = 0; round < rounds; ++round) {
    // With two steps, round 0 runs them as 0, 1 and round 1 as 1, 0.
    for (std::size_t i = 0; i < steps.size(); ++i) steps[(round + i) % steps.size()]();
  }
}

double NumberArg(int argc, char** argv, int index, double fallback) {
  if (index >= argc) return fallback;
  char* end = nullptr;
  const double value = std::strtod(argv[index], &end);
  // Refuses text with no number, anything left after it, zero and negatives: "5x" stops at the x
  // and exits with status 2.
  if (end == argv[index] || *end != '\0' || value <= 0) {
    std::fprintf(stderr, "%s: argument %d: \"%s\" is not a positive number\n", argv[0], index,
                 argv[index]);
    std::exit(2);
  }
  return value;
}

std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Cuts longer text at 511 characters and still ends it with a null.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

namespace {
bool cameShort = false;
}

void Shortfall(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  cameShort = true;
}

int ExitStatus() {
  return cameShort ? 1 : 0;
}

void PrintHeader() {
  std::printf(
      "| measure | ratio, median (min-max) | measured | reference, same rounds | goal | "
      "rounds |\n");
  std::printf("|---|---|---|---|---|---|\n");
}

void PrintRow(const std::string& measure, const std::optional<Spread>& ratio, std::size_t rounds,
              const std::string& measured, const std::string& reference, const std::string& goal,
              int digits) {
  // Each * takes its precision from digits: with 2, a row reads like 1.02x (0.98-1.10).
  const std::string ratioText = ratio ? Format("%.*fx (%.*f-%.*f)", digits, ratio->median, digits,
                                               ratio->min, digits, ratio->max)
                                      : "";
  std::printf("| %s | %s | %s | %s | %s | %zu |\n", measure.c_str(), ratioText.c_str(),
              measured.c_str(), reference.c_str(), goal.c_str(), rounds);
  // Stdout into a pipe or file is block buffered, so without this a finished row could wait there
  // until exit.
  std::fflush(stdout);
}

}  // namespace bench
