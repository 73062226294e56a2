#include "permission_hint.h"

#include "shown_text.h"

namespace cli {

std::string PermissionReason(const session::PermissionFacts& facts) {
  return facts.examined && facts.isDirectory ? "a directory, not a serial device" : "";
}

std::vector<std::string> PermissionHints(const session::PermissionFacts& facts) {
  if (!facts.examined || facts.isDirectory) return {};
  // Names from the system's databases are shown as safely as names from the command line.
  const std::string user = ShownName(facts.user);
  const std::string group = ShownName(facts.group);
  std::vector<std::string> lines{ShownName(facts.path) + " belongs to " + ShownName(facts.owner) +
                                 ", group " + group + ", mode " + session::ModeText(facts.mode) +
                                 "; this program runs as " + user};
  if (facts.JoiningTheGroupHelps()) {
    // A new group counts only from the next login.
    lines.push_back("only members of the group " + group + " may open it: sudo usermod -aG " +
                    group + " " + user + ", then log in again");
  } else if (facts.userIsRoot) {
    lines.push_back(
        "even root may not open it: something other than its mode forbids it (a security "
        "policy, or a file system mounted nodev)");
  } else {
    lines.push_back("its group may not read and write it, so joining a group would not help");
  }
  return lines;
}

}  // namespace cli
