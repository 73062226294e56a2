#include "runtime_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QtGlobal>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace runtime_folder {
namespace {

constexpr mode_t kPrivate = 0700;

// `path` is this user's own directory, not reached through a symbolic link, with mode 0700
// once this returns true. Looked at through the opened folder, so what is checked is what is
// used; in a sticky temporary folder nobody else may then rename or remove it.
bool IsPrivateFolderOfOurs(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ours = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid();
  if (ours && (st.st_mode & 07777) != kPrivate) ours = fchmod(fd, kPrivate) == 0;
  close(fd);
  return ours;
}

}  // namespace

void ProvideIfUnset() {
  if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) return;
  // Qt's own choice of temporary folder (TMPDIR, else /tmp), and its test of the owner (the
  // effective user).
  const std::string named =
      QDir::tempPath().toStdString() + "/comunicacao-runtime-" + std::to_string(geteuid());
  std::string chosen;
  if ((mkdir(named.c_str(), kPrivate) == 0 || errno == EEXIST) && IsPrivateFolderOfOurs(named)) {
    chosen = named;
  } else {
    std::string fresh = named + "-XXXXXX";
    if (mkdtemp(fresh.data()) != nullptr && IsPrivateFolderOfOurs(fresh)) chosen = fresh;
  }
  if (!chosen.empty()) setenv("XDG_RUNTIME_DIR", chosen.c_str(), 1);
}

}  // namespace runtime_folder
