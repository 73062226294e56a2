/*
 * Decodes backslash escapes in one left-to-right pass that stops at the first bad one. Each turn
 * of the loop in Unescape handles a plain character or a whole escape and leaves i on the last
 * character used, so the loop's own increment reaches the next. The helpers classify single
 * characters.
 */
#include <escapes/escapes.h>

namespace escapes {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsOctal(char c) {
  return c >= '0' && c <= '7';
}

// The byte a one-letter escape stands for, or -1.
int SimpleEscape(char c) {
  switch (c) {
    case 'a':
      return '\a';
    case 'b':
      return '\b';
    case 'e':
      return 0x1B;
    case 'f':
      return '\f';
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    case 'v':
      return '\v';
    case '\\':
      return '\\';
    case '\'':
      return '\'';
    case '"':
      return '"';
    case '?':
      return '?';
    default:
      return -1;
  }
}

}  // namespace

bool Unescape(const std::string& text, std::string* bytes, std::string* error) {
  bytes->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      bytes->push_back(text[i]);
      continue;
    }
    // Steps onto the character after the backslash, which must exist before it is read.
    if (++i == text.size()) {
      *error = "the text ends in a lone backslash";
      return false;
    }
    const char c = text[i];
    if (int simple = SimpleEscape(c); simple >= 0) {
      bytes->push_back(static_cast<char>(simple));
    } else if (c == 'x') {
      // A digit past the end of the text counts as -1, so a cut-off \x4 fails the same test as a
      // wrong digit.
      int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
      if (high < 0 || low < 0) {
        *error = "\\x needs two hex digits";
        return false;
      }
      bytes->push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (IsOctal(c)) {
      int value = 0;
      std::size_t digits = 0;
      // Stops after three digits, so \1234 gives byte 83 and then a plain 4.
      while (digits < 3 && i < text.size() && IsOctal(text[i])) {
        value = value * 8 + (text[i] - '0');
        ++i;
        ++digits;
      }
      --i;  // the loop's ++i moves past the last digit
      // Three octal digits can exceed a byte: \400 is 256 and is refused.
      if (value > 0xFF) {
        *error = "octal escape \\" + text.substr(i + 1 - digits, digits) + " is above \\377";
        return false;
      }
      bytes->push_back(static_cast<char>(value));
    } else {
      *error = std::string("unknown escape \\") + c;
      return false;
    }
  }
  return true;
}

}  // namespace escapes
