// Outside text made safe to show on a terminal: names from the command line in diagnostics,
// and the bytes a device sends when standard output is a terminal. A control byte written as
// it is could set the terminal's title, clear it, or ask it for a report that it then types
// into standard input, which goes to the device.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {

// `text` with control bytes, UTF-8-encoded C1 controls, bytes that are not UTF-8 and the
// backslash as C escapes (\e, \n, \x9B, \\); other UTF-8 text stays as it is.
std::string ShownName(const std::string& text);

// The bytes for the text and control views on a terminal: every control byte but CR, LF and
// TAB becomes its name (<ESC>, <BEL>, <DEL>), as the control view writes it; the code page's
// undefined codes, which the views show as C1 controls, become <x81> and the like. The result
// goes through the view like the bytes themselves would.
std::vector<std::uint8_t> TerminalSafeBytes(const std::uint8_t* bytes, std::size_t count);

// A duration as the diagnostics say it: "0.25 s", "1 s".
std::string SecondsText(std::chrono::nanoseconds d);

}  // namespace cli
