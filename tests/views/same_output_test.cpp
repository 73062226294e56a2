// BurstText against the reference rendering (reference_views.h), byte for byte, in every view,
// encoding and style: each byte value alone and in the company that changes how it shows
// (line ends, UTF-8 leads and continuations), and long random blocks mixed to hit the
// multi-byte roads.
#include <gtest/gtest.h>
#include <views/byte_views.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "reference_views.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Rendering {
  const char* name;
  views::View view;
  views::TextStyle style;
};

constexpr auto kCp1252 = views::Encoding::kWindows1252;
constexpr auto kUtf8 = views::Encoding::kUtf8;
constexpr auto kPictures = views::Controls::kPictures;
constexpr auto kNames = views::Controls::kNames;

const Rendering kRenderings[] = {
    {"text", views::View::kText, {kCp1252, views::Controls::kAsThemselves}},
    {"text pictures", views::View::kText, {kCp1252, kPictures}},
    {"text names", views::View::kText, {kCp1252, kNames}},
    {"text utf8", views::View::kText, {kUtf8, views::Controls::kAsThemselves}},
    {"text utf8 pictures", views::View::kText, {kUtf8, kPictures}},
    {"text utf8 names", views::View::kText, {kUtf8, kNames}},
    {"controls", views::View::kControls, {kCp1252, views::Controls::kAsThemselves}},
    {"controls utf8", views::View::kControls, {kUtf8, views::Controls::kAsThemselves}},
    {"controls pictures", views::View::kControls, {kCp1252, kPictures}},
    {"controls names", views::View::kControls, {kCp1252, kNames}},
    {"hex", views::View::kHex, {}},
    {"hex utf8", views::View::kHex, {kUtf8, kPictures}},
};

std::string Printable(const Bytes& bytes) {
  std::string s;
  for (std::uint8_t b : bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", b);
    s += hex;
  }
  return s.size() > 120 ? s.substr(0, 120) + "..." : s;
}

void ExpectSame(const Rendering& r, const Bytes& bytes) {
  EXPECT_EQ(views::BurstText(r.view, r.style, bytes.data(), bytes.size()),
            reference::BurstText(r.view, r.style, bytes.data(), bytes.size()))
      << r.name << " of " << Printable(bytes);
}

// Each byte alone, between letters, before and after each line end, and as a lead or a
// continuation beside the bytes of a well-formed sequence.
std::vector<Bytes> EveryByteInContext() {
  std::vector<Bytes> blocks;
  for (int v = 0; v < 256; ++v) {
    const auto b = static_cast<std::uint8_t>(v);
    for (const Bytes& block : std::vector<Bytes>{
             {b},
             {'a', b, 'z'},
             {b, '\n'},
             {b, '\r'},
             {'\r', b},
             {b, '\r', '\n', 'x'},
             {b, 0x80},
             {b, 0xA0, 0x80},
             {b, 0x9F, 0x98, 0x80},
             {0xC3, b},
             {0xE2, 0x82, b},
             {0xF0, 0x9F, 0x98, b},
         }) {
      blocks.push_back(block);
    }
  }
  Bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  blocks.push_back(all);
  blocks.push_back({});
  return blocks;
}

// Random 2048-byte blocks (and a few of other lengths) drawn from raw bytes, line ends and
// UTF-8 pieces, whole or cut, so every road of every view is taken many times.
std::vector<Bytes> RandomBlocks() {
  std::mt19937 random(20261221);
  const std::vector<Bytes> pieces = {
      {'\r', '\n'},
      {'\r'},
      {'\n'},
      {0xC3, 0xA7},
      {0xE2, 0x82, 0xAC},
      {0xF0, 0x9F, 0x98, 0x80},
      {0xE2, 0x82},
      {0xED, 0xA0, 0x80},
      {0xC0, 0xAF},
      {0xF4, 0x90, 0x80, 0x80},
      {'t', 'e', 'x', 't', ' '},
  };
  std::vector<Bytes> blocks;
  for (int n = 0; n < 200; ++n) {
    const std::size_t size = n % 10 == 9 ? random() % 100 : 2048;
    Bytes block;
    while (block.size() < size) {
      if (random() % 3 == 0) {
        const Bytes& piece = pieces[random() % pieces.size()];
        block.insert(block.end(), piece.begin(), piece.end());
      } else {
        block.push_back(static_cast<std::uint8_t>(random()));
      }
    }
    block.resize(size);
    blocks.push_back(block);
  }
  return blocks;
}

TEST(SameOutput, EveryByteValueInEveryRendering) {
  const std::vector<Bytes> blocks = EveryByteInContext();
  for (const Rendering& r : kRenderings) {
    for (const Bytes& block : blocks) ExpectSame(r, block);
    if (HasFailure()) return;  // one rendering's faults are enough to read
  }
}

TEST(SameOutput, RandomBlocksInEveryRendering) {
  const std::vector<Bytes> blocks = RandomBlocks();
  for (const Rendering& r : kRenderings) {
    for (const Bytes& block : blocks) ExpectSame(r, block);
    if (HasFailure()) return;
  }
}

}  // namespace
