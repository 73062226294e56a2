/*
 * Creates files with a chosen owner, group and mode, and finds user and group ids through the
 * system's databases; a failed creation comes back as a gtest result carrying the path and the
 * error.
 */
#include "support/owned_file.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test {

bool MayGiveFilesAway() {
  return geteuid() == 0;
}

::testing::AssertionResult MakeOwnedFile(const std::string& path, uid_t owner, gid_t group,
                                         mode_t mode) {
  // O_EXCL makes an existing path a failure, so nothing already there is altered; mode 0600 holds
  // until fchmod sets the requested one.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ::testing::AssertionFailure() << path << ": " << std::strerror(errno);
  // The mode after the owner: chown clears set-user-id and set-group-id bits.
  const bool made = fchown(fd, owner, group) == 0 && fchmod(fd, mode) == 0;
  // Kept before close, which may overwrite errno.
  const int error = errno;
  close(fd);
  if (!made) return ::testing::AssertionFailure() << path << ": " << std::strerror(error);
  return ::testing::AssertionSuccess();
}

std::optional<uid_t> NamedUserOtherThanRoot() {
  if (const passwd* nobody = getpwnam("nobody"); nobody && nobody->pw_uid != 0)
    return nobody->pw_uid;
  return std::nullopt;
}

uid_t UnnamedUserId() {
  uid_t id = 54321;
  while (getpwuid(id) != nullptr) ++id;
  return id;
}

gid_t UnnamedGroupId() {
  gid_t id = 54321;
  while (getgrgid(id) != nullptr) ++id;
  return id;
}

}  // namespace test
