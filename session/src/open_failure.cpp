#include <grp.h>
#include <session/open_failure.h>
#include <sys/stat.h>

#include <vector>

namespace session {

bool HeldByAnotherProgram(DWORD code) {
  return code == ERROR_SHARING_VIOLATION;
}

std::string PermissionGroupFor(const std::string& port) {
  struct stat st {};
  if (stat(port.c_str(), &st) == 0) {
    struct group entry {};
    struct group* owner = nullptr;
    std::vector<char> buffer(16384);
    if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &owner) == 0 && owner)
      return owner->gr_name;
  }
  return "dialout";
}

OpenFailure RefusalOf(const std::string& port, const std::string& message, DWORD code) {
  OpenFailure failure;
  failure.message = message;
  failure.code = code;
  failure.heldByAnotherProgram = HeldByAnotherProgram(code);
  if (code == ERROR_ACCESS_DENIED) failure.permissionGroup = PermissionGroupFor(port);
  return failure;
}

}  // namespace session
