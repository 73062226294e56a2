// The C-style escapes of --send (and the simulated instrument's --reply).
#include <escapes/escapes.h>
#include <gtest/gtest.h>

namespace {

// The expected bytes are a std::string because one result holds a zero byte, which would end a C
// string early.
struct Case {
  const char* text;
  std::string bytes;
};

TEST(EscapesTest, EachEscapeIsItsByte) {
  // "\\0123" is octal 012, a newline, and then a plain 3. The expected value for "\\1a" is written
  // in two pieces because C++ would read "\x01a" as a single hex escape.
  const Case cases[] = {
      {"plain text", "plain text"},
      {"\\r\\n\\t\\\\", "\r\n\t\\"},
      {"\\a\\b\\e\\f\\v", "\a\b\x1B\f\v"},
      {"\\'\\\"\\?", "'\"?"},
      {"A\\0B", std::string("A\0B", 3)},
      {"\\x05\\xfF\\x7e", "\x05\xFF~"},
      {"\\0123", "\n3"},  // octal takes at most three digits
      {"\\1a",
       "\x01"
       "a"},
      {"\\377", "\xFF"},
      {"\\x414", "A4"},  // hex takes exactly two digits
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string bytes;
    std::string error;
    EXPECT_TRUE(escapes::Unescape(c.text, &bytes, &error)) << c.text << ": " << error;
    EXPECT_EQ(bytes, c.bytes) << c.text;
  }
}

TEST(EscapesTest, AMalformedEscapeIsRefusedWithAReason) {
  // Octal 377 is 255, the largest value a byte holds; 400 is 256 and is refused, not wrapped to 0.
  const std::pair<const char*, const char*> cases[] = {
      {"end\\", "lone backslash"},   {"\\x", "two hex digits"},     {"\\x4", "two hex digits"},
      {"\\xg0", "two hex digits"},   {"\\q", "unknown escape \\q"}, {"\\400", "above \\377"},
      {"\\8", "unknown escape \\8"},
  };
  for (const auto& [text, reason] : cases) {
    std::string bytes;
    std::string error;
    EXPECT_FALSE(escapes::Unescape(text, &bytes, &error)) << text;
    // The reason is only a part of the message, so its other words may change freely.
    EXPECT_NE(error.find(reason), std::string::npos) << text << ": " << error;
  }
}

}  // namespace
