// What to tell a user whom the system refused a port for permission, from the line session's
// facts (session/open_failure.h): a directory is no serial device; for a device, its owner,
// group and mode, and the way in where joining its group is one.
#pragma once

#include <session/open_failure.h>

#include <string>
#include <vector>

namespace cli {

// The reason to give in place of the system's "Permission denied" where the facts know better
// ("a directory, not a serial device"), else "".
std::string PermissionReason(const session::PermissionFacts& facts);

// The lines that follow the reason: what the file is and who may open it. None for a
// directory, or for a file that could not be looked at.
std::vector<std::string> PermissionHints(const session::PermissionFacts& facts);

}  // namespace cli
