// What --reconnect cannot reopen, in the console's words. The policy itself (the name reopened,
// the path watched, the back-off) is the line session's (session/reconnect.h).
#pragma once

#include <session/reconnect.h>

#include <string>

namespace cli {

// Why --reconnect cannot keep to the same device named `port`, or "" when it can: the kernel
// gives a pseudo-terminal's number to the next one opened, so /dev/pts/N after a hang-up would
// be some other program's terminal.
std::string ReopenRefusal(const std::string& port);
// The same for a refusal the session gave.
std::string ReopenRefusalText(const std::string& port, session::ReopenRefusal refusal);

}  // namespace cli
