#include "permission_hint.h"

#include <session/open_failure.h>

namespace cli {

std::string PermissionHintForGroup(const std::string& group) {
  return "only members of the group " + group + " may open it: sudo usermod -aG " + group +
         " \"$USER\", then log in again";
}

std::string PermissionHint(const std::string& portName) {
  return PermissionHintForGroup(session::PermissionGroupFor(portName));
}

}  // namespace cli
