// Rounds, their statistics, and the one table format every benchmark prints (so that
// tools/bench can join them into one table).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Spread {
  double min = 0;
  double median = 0;
  double max = 0;
};

// Of an empty list: all zero.
Spread SpreadOf(std::vector<double> values);
double Median(std::vector<double> values);
double Max(const std::vector<double>& values);
// measured[i] / reference[i], round by round.
std::vector<double> Ratios(const std::vector<double>& measured,
                           const std::vector<double>& reference);

// A receiver's figures, one a round: MiB/s and CPU seconds per 100 MiB.
struct ReceiveFigures {
  std::vector<double> mibPerSecond;
  std::vector<double> cpuPer100Mib;
  void Add(std::size_t bytes, std::chrono::steady_clock::duration elapsed, double cpuSeconds);
};

// Runs every step once a round, `rounds` times; each round starts one step further on, so a
// change of load hits every step alike and none always runs first.
void RunRounds(int rounds, const std::vector<std::function<void()>>& steps);

// The positional number argv[index], or `fallback` when absent; exits on a bad one.
double NumberArg(int argc, char** argv, int index, double fallback);

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A measurement that came short (bytes missing, a call failed): said on standard error and
// remembered, so the program still prints its table but ends with ExitStatus() 1.
void Shortfall(const char* format, ...) __attribute__((format(printf, 1, 2)));
int ExitStatus();

void PrintHeader();
// One row: the ratio's spread over the rounds (none for an absolute figure) with `digits`
// decimals, then the measured and the reference figures as text.
void PrintRow(const std::string& measure, const std::optional<Spread>& ratio, std::size_t rounds,
              const std::string& measured, const std::string& reference, const std::string& goal,
              int digits = 2);

}  // namespace bench
