// Fuzzes the byte views: whatever arrives, every view gives well-formed UTF-8 with no U+0000
// in it, and the hex view's rows read back to exactly the bytes of the burst.
#include <views/byte_views.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool WellFormedUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead == 0) return false;
    std::size_t length = lead < 0x80    ? 1
                         : lead >= 0xF0 ? 4
                         : lead >= 0xE0 ? 3
                         : lead >= 0xC2 ? 2
                                        : 0;
    if (length == 0 || lead > 0xF4 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the hex column of every row: pairs of digits at the fixed places, up to the first blank
// pair of a short last row.
std::vector<std::uint8_t> ReadHexRows(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::size_t rowStart = 0;
  while (rowStart < text.size()) {
    std::size_t rowEnd = text.find('\n', rowStart);
    if (rowEnd == std::string::npos) rowEnd = text.size();
    for (int column = 0; column < 16; ++column) {
      const std::size_t at = rowStart + column * 3 + (column >= 8 ? 1 : 0);
      if (at + 1 >= rowEnd) std::abort();  // a row shorter than its hex column
      const int high = HexDigit(text[at]);
      const int low = HexDigit(text[at + 1]);
      if (high < 0 && text[at] == ' ' && text[at + 1] == ' ') break;  // padding of the last row
      if (high < 0 || low < 0) std::abort();
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    rowStart = rowEnd + 1;
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const views::TextStyle styles[] = {{},
                                     {views::Encoding::kUtf8, views::Controls::kPictures},
                                     {views::Encoding::kWindows1252, views::Controls::kNames}};
  for (views::View view : {views::View::kText, views::View::kControls, views::View::kHex}) {
    for (const views::TextStyle& style : styles)
      if (!WellFormedUtf8(views::BurstText(view, style, data, size))) std::abort();
  }
  const std::vector<std::uint8_t> back =
      ReadHexRows(views::BurstText(views::View::kHex, data, size));
  if (back != std::vector<std::uint8_t>(data, data + size)) std::abort();
  return 0;
}
