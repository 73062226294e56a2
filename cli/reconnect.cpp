/*
 * Words the session's refusal to reopen a port: one function asks the session for its verdict by
 * name, then hands it to the other, whose switch picks the text.
 */
#include "reconnect.h"

#include "shown_text.h"

namespace cli {

std::string ReopenRefusal(const std::string& port) {
  return ReopenRefusalText(port, session::ReopenRefusalFor(port));
}

std::string ReopenRefusalText(const std::string& port, session::ReopenRefusal refusal) {
  switch (refusal) {
    case session::ReopenRefusal::kPseudoTerminalByNumber:
      return ShownName(port) +
             " is a pseudo-terminal by number, which the kernel gives to the next one "
             "opened after a hang-up; name it by a link that follows it (e.g. socat's "
             "link=)";
    case session::ReopenRefusal::kNone:
      break;
  }
  // Reached for kNone and for a value that matches no case.
  return "";
}

}  // namespace cli
