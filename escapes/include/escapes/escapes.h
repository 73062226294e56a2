// C-style escapes in text given on a command line, turned into the bytes they stand for.
// Shared by the console program (--send), the window's send line and the simulated instrument
// (--reply).
#pragma once

#include <string>

namespace escapes {

// \a \b \e \f \n \r \t \v \\ \' \" \? , \xHH (exactly two hex digits) and octal \N, \NN, \NNN
// (so \0 is a NUL byte); characters other than the backslash stand for themselves. On a
// malformed or unknown escape returns false and puts a short English reason into *error
// ("\x needs two hex digits"); *bytes is then unspecified.
bool Unescape(const std::string& text, std::string* bytes, std::string* error);

}  // namespace escapes
