/*
 * Words the advice for a refused port, looking up the group that owns the device file.
 */
#include "permission_hint.h"

#include <grp.h>
#include <sys/stat.h>

namespace cli {

std::string PermissionHintForGroup(const std::string& group) {
  return "only members of the group " + group + " may open it: sudo usermod -aG " + group +
         " \"$USER\", then log in again";
}

std::string PermissionHint(const std::string& portName) {
  struct stat st {};
  std::string group = "dialout";
  // If stat fails or the group id has no name, dialout stays.
  if (stat(portName.c_str(), &st) == 0) {
    if (const struct group* owner = getgrgid(st.st_gid)) group = owner->gr_name;
  }
  return PermissionHintForGroup(group);
}

}  // namespace cli
