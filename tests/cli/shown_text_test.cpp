// Outside text shown on a terminal: names in diagnostics escaped, device bytes by name.
#include "shown_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

TEST(ShownNameTest, ControlsAndBrokenTextAreEscapedAndTheRestStays) {
  // ESC, LF, CR and TAB have short escapes, other bytes become \xHH in capitals. A backslash is
  // doubled, so a name that contains the characters \n cannot be taken for one with a line end.
  // Broken UTF-8 is escaped byte by byte, whole printable characters stay.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"rfc2217://host:2217", "rfc2217://host:2217"},
      {"/dev/serial/by-id/usb-Balança_çã-if00", "/dev/serial/by-id/usb-Balança_çã-if00"},
      {"\x1b]0;title\x07", "\\e]0;title\\x07"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"back\\slash", "back\\\\slash"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x7f", "\\x7F"},
      {"\xc2\x9b"
       "6n",
       "\\xC2\\x9B6n"},                     // CSI as a UTF-8 C1 control
      {"\xc2\xa0", "\xc2\xa0"},             // no-break space: printable
      {"\x9b", "\\x9B"},                    // not UTF-8
      {"\xc3", "\\xC3"},                    // cut short
      {"\xe0\x80\xaf", "\\xE0\\x80\\xAF"},  // overlong
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},  // a surrogate
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli::ShownName(c.name), c.shown) << c.shown;
}

TEST(TerminalSafeBytesTest, ControlBytesBecomeTheirNamesButLineEndsAndTabsStay) {
  // The length is given because of the NUL in the middle.
  const std::string all("\x1b[2J\r\n\t\0\x7f\x81\x9d\x80\xe7", 13);
  const auto safe =
      cli::TerminalSafeBytes(reinterpret_cast<const std::uint8_t*>(all.data()), all.size());
  EXPECT_EQ(std::string(safe.begin(), safe.end()), "<ESC>[2J\r\n\t<NUL><DEL><x81><x9D>\x80\xe7")
      << "the euro sign (0x80) and the letters are text";
}

// The rule written out byte by byte: a faster TerminalSafeBytes must give exactly this.
std::string ReferenceSafe(const std::vector<std::uint8_t>& bytes) {
  // Indexed by the byte's value, so names[0x1B] is ESC. HT, LF and CR are never looked up, as the
  // branch before takes them, but their places keep the later names in step.
  static const char* const names[32] = {
      "NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "HT",  "LF",
      "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
      "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US",
  };
  std::string out;
  for (std::uint8_t b : bytes) {
    if (b == '\r' || b == '\n' || b == '\t') {
      out += static_cast<char>(b);
    } else if (b < 0x20) {
      out += std::string("<") + names[b] + ">";
    } else if (b == 0x7F) {
      out += "<DEL>";
    } else if (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) {
      char name[8];
      // Five characters and the closing NUL, as in <x81>, fit the 8 bytes. These five values are
      // the ones Windows-1252 assigns no character.
      std::snprintf(name, sizeof name, "<x%02X>", b);
      out += name;
    } else {
      // Everything else passes unchanged, including the bytes from 0x80 up that are characters in
      // Windows-1252.
      out += static_cast<char>(b);
    }
  }
  return out;
}

TEST(TerminalSafeBytesTest, EveryByteAloneAndInRandomBlocksFollowsTheRule) {
  std::vector<std::vector<std::uint8_t>> blocks;
  for (int v = 0; v < 256; ++v) {
    blocks.push_back({static_cast<std::uint8_t>(v)});
    // Between two letters, a byte also tests that the plain text before and after it is kept.
    blocks.push_back({'a', static_cast<std::uint8_t>(v), 'z'});
  }
  // The fixed seed gives the same blocks on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int n = 0; n < 50; ++n) {
    // The first block is empty: no input must give no output.
    std::vector<std::uint8_t> block(n == 0 ? 0 : 2048);
    for (auto& b : block) b = static_cast<std::uint8_t>(random());
    blocks.push_back(block);
  }
  for (const auto& block : blocks) {
    const auto safe = cli::TerminalSafeBytes(block.data(), block.size());
    ASSERT_EQ(std::string(safe.begin(), safe.end()), ReferenceSafe(block)) << block.size();
  }
}

}  // namespace
