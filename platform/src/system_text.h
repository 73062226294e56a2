// English texts for the platform's error codes, shared by FormatMessageA and the library's
// exception messages.
#pragma once

#include <platform/winapi.h>

#include <optional>
#include <string>

namespace platform::detail {

// The system's text for a code, ending in CR LF, or nothing when the code has none.
std::optional<std::string> SystemMessageText(DWORD code);
// The same text without its line end, for one-line messages; "System error <code>" when the
// code has no text.
std::string SystemErrorText(DWORD code);

}  // namespace platform::detail
