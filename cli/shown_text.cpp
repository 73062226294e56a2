#include "shown_text.h"

#include <views/byte_views.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace cli {

namespace {

std::string HexEscape(unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02X", byte);
  return text;
}

// Length of the well-formed UTF-8 sequence at text[at], or 0.
std::size_t Utf8Length(const std::string& text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length;
  std::uint32_t code;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
  if (overlong || surrogate || code > 0x10FFFF) return 0;
  return length;
}

bool IsCodePageGap(std::uint8_t byte) {
  const char16_t c = views::Windows1252ToUnicode(byte);
  return c >= 0x80 && c <= 0x9F;
}

// What a byte becomes on a terminal: itself, or a name of at most five characters.
struct SafeForm {
  char text[7];
  std::uint8_t size;
};
constexpr std::size_t kLongestSafeForm = 5;  // "<ESC>", "<x81>"

std::array<SafeForm, 256> MakeSafeForms() {
  std::array<SafeForm, 256> forms{};
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    std::string name;
    if ((byte < 0x20 || byte == 0x7F) && byte != '\r' && byte != '\n' && byte != '\t') {
      name = views::BurstText(views::View::kControls, &byte, 1);  // "<ESC>", as the view names it
    } else if (IsCodePageGap(byte)) {
      name = "<x" + HexEscape(byte).substr(2) + ">";
    } else {
      name.assign(1, static_cast<char>(byte));
    }
    name.copy(forms[b].text, sizeof forms[b].text);
    forms[b].size = static_cast<std::uint8_t>(name.size());
  }
  return forms;
}

}  // namespace

std::string ShownName(const std::string& text) {
  std::string shown;
  for (std::size_t at = 0; at < text.size();) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte >= 0x80) {
      const std::size_t length = Utf8Length(text, at);
      // U+0080..U+009F (C2 80..C2 9F) are the C1 controls: CSI and OSC among them.
      const bool c1 =
          length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) <= 0x9F;
      if (length == 0 || c1) {
        shown += HexEscape(byte);
        ++at;
      } else {
        shown.append(text, at, length);
        at += length;
      }
      continue;
    }
    switch (byte) {
      case '\\':
        shown += "\\\\";
        break;
      case 0x1B:
        shown += "\\e";
        break;
      case '\n':
        shown += "\\n";
        break;
      case '\r':
        shown += "\\r";
        break;
      case '\t':
        shown += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F)
          shown += HexEscape(byte);
        else
          shown.push_back(static_cast<char>(byte));
    }
    ++at;
  }
  return shown;
}

std::vector<std::uint8_t> TerminalSafeBytes(const std::uint8_t* bytes, std::size_t count) {
  static const std::array<SafeForm, 256> forms = MakeSafeForms();
  // Sized once for the most it can take, each form stored as its whole eight-byte word (the
  // slack keeps the last one inside), then cut to what was written.
  std::vector<std::uint8_t> safe(count * kLongestSafeForm + sizeof(SafeForm));
  std::uint8_t* at = safe.data();
  for (std::size_t i = 0; i < count; ++i) {
    const SafeForm& form = forms[bytes[i]];
    std::memcpy(at, &form, sizeof form);
    at += form.size;
  }
  safe.resize(static_cast<std::size_t>(at - safe.data()));
  return safe;
}

std::string SecondsText(std::chrono::nanoseconds d) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", std::chrono::duration<double>(d).count());
  return text;
}

}  // namespace cli
