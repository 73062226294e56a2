// The text views' cost per 2048-byte block: each view, encoding and style, and the console
// program's terminal-safe rendering before its view, on random bytes and on printable text
// (lines of words ending in CR LF). Microseconds per block, min/median/max over the rounds.
// Prints one table and asserts nothing. Usage: views_text [rounds] [blocks per round]
#include <views/byte_views.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "shown_text.h"

namespace {

using Clock = std::chrono::steady_clock;
using Block = std::vector<std::uint8_t>;
constexpr std::size_t kBlockSize = 2048;

// The fixed seed gives every run the same bytes, so figures from two runs compare on equal input.
// The cast keeps the low 8 bits of each 32-bit draw (0x1234ABCD becomes 0xCD), so control bytes
// and values above 0x7F turn up too.
std::vector<Block> RandomBlocks(std::size_t n) {
  std::mt19937 random(1);
  std::vector<Block> blocks(n, Block(kBlockSize));
  for (Block& b : blocks) {
    for (auto& byte : b) byte = static_cast<std::uint8_t>(random());
  }
  return blocks;
}

std::vector<Block> PrintableBlocks(std::size_t n) {
  std::mt19937 random(2);
  // The last word is not ASCII: in UTF-8 it takes more bytes than letters, so the two encodings
  // have different work to do on it.
  const std::string words[] = {"temperature", "=", "21.5", "C", "ok", "status", "READY", "ção"};
  std::vector<Block> blocks(n);
  for (Block& b : blocks) {
    std::size_t onLine = 0;
    while (b.size() < kBlockSize) {
      const std::string& w = words[random() % std::size(words)];
      b.insert(b.end(), w.begin(), w.end());
      b.push_back(' ');
      // The count includes the blank after each word, and the line ends after the word that takes
      // it past 60: five "temperature " make 60 and stay open, a sixth makes 72 and closes the
      // line.
      if ((onLine += w.size() + 1) > 60) {
        b.push_back('\r');
        b.push_back('\n');
        onLine = 0;
      }
    }
    // The last word or line end may run past the block, so the excess is cut, possibly between CR
    // and LF or inside a multi-byte letter.
    b.resize(kBlockSize);
  }
  return blocks;
}

struct Rendering {
  const char* name;
  std::function<std::size_t(const Block&)> render;  // the output's size, so nothing is elided
};

std::vector<Rendering> Renderings() {
  using views::Controls;
  using views::Encoding;
  using views::View;
  // The returned closures outlive this call, so they hold the view and the style by value.
  auto view = [](View v, views::TextStyle style) {
    return [v, style](const Block& b) {
      return views::BurstText(v, style, b.data(), b.size()).size();
    };
  };
  // Both passes run inside the timed call, including the allocation of the intermediate buffer.
  // The view gets that buffer's own size, which need not be the block's.
  auto terminal = [](View v) {
    return [v](const Block& b) {
      const std::vector<std::uint8_t> safe = cli::TerminalSafeBytes(b.data(), b.size());
      return views::BurstText(v, safe.data(), safe.size()).size();
    };
  };
  return {
      {"kText Windows-1252", view(View::kText, {Encoding::kWindows1252, Controls::kAsThemselves})},
      {"kText control pictures", view(View::kText, {Encoding::kWindows1252, Controls::kPictures})},
      {"kText control names", view(View::kText, {Encoding::kWindows1252, Controls::kNames})},
      {"kText UTF-8", view(View::kText, {Encoding::kUtf8, Controls::kAsThemselves})},
      {"kControls Windows-1252",
       view(View::kControls, {Encoding::kWindows1252, Controls::kAsThemselves})},
      {"kControls UTF-8", view(View::kControls, {Encoding::kUtf8, Controls::kAsThemselves})},
      {"kHex", view(View::kHex, {})},
      {"terminal-safe + kText", terminal(View::kText)},
      {"terminal-safe + kControls", terminal(View::kControls)},
  };
}

// Microseconds per block of each round.
std::vector<double> Rounds(const Rendering& r, const std::vector<Block>& blocks, int rounds) {
  std::vector<double> perBlock;
  std::size_t sink = 0;
  for (const Block& b : blocks) sink += r.render(b);  // warm the caches and the allocator
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = Clock::now();
    for (const Block& b : blocks) sink += r.render(b);
    const auto t1 = Clock::now();
    perBlock.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() /
                       static_cast<double>(blocks.size()));
  }
  if (sink == 0) std::puts("");  // keeps the work observable
  // main reads the minimum, median and maximum by position, so the order must be ascending.
  std::sort(perBlock.begin(), perBlock.end());
  return perBlock;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument there are 9 rounds; a smaller or non-numeric one, such as 3 or "x", is
  // raised to 5.
  const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 9);
  const std::size_t blocksPerRound = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 2000;
  // Both sets are built once, outside the timing, and shared by all renderings, so the table's
  // rows compare on identical input.
  const std::vector<Block> random = RandomBlocks(blocksPerRound);
  const std::vector<Block> printable = PrintableBlocks(blocksPerRound);

  std::printf("text views, us per %zu-byte block, %d rounds of %zu blocks (min / median / max)\n\n",
              kBlockSize, rounds, blocksPerRound);
  std::printf("| rendering | random bytes | printable text |\n|---|---|---|\n");
  for (const Rendering& r : Renderings()) {
    const std::vector<double> a = Rounds(r, random, rounds);
    const std::vector<double> b = Rounds(r, printable, rounds);
    // With 9 rounds the middle index is 4, the true median; with an even count such as 6 it is 3,
    // the upper of the two middle values.
    std::printf("| %s | %.2f / %.2f / %.2f | %.2f / %.2f / %.2f |\n", r.name, a.front(),
                a[a.size() / 2], a.back(), b.front(), b[b.size() / 2], b.back());
  }
  return 0;
}
