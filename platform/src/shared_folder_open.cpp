// The rule for opening files in shared folders (see platform/shared_folder_open.h).
#include <fcntl.h>
#include <platform/shared_folder_open.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Whether names in the directory may be symbolic links planted by anyone: it is writable by
// all and sticky, as /tmp is.
bool SharedSticky(int directoryFd) {
  struct stat info {};
  return ::fstat(directoryFd, &info) == 0 && (info.st_mode & S_ISVTX) != 0 &&
         (info.st_mode & S_IWOTH) != 0;
}

bool IsLinkAt(int directoryFd, const std::string& name) {
  struct stat info {};
  return ::fstatat(directoryFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISLNK(info.st_mode);
}

}  // namespace

namespace platform {

int OpenRefusingPlantedLinks(const std::string& path, int flags, bool* planted) {
  *planted = false;
  const std::size_t slash = path.find_last_of('/');
  const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
  // A name ending in '/' names a directory, which open refuses for writing by itself.
  if (last.empty()) return ::open(path.c_str(), flags, 0666);
  const bool absolute = path[0] == '/';
  int directory = ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directory < 0) return -1;
  const std::size_t foldersEnd = slash == std::string::npos ? 0 : slash;
  for (std::size_t from = absolute ? 1 : 0; from < foldersEnd;) {
    std::size_t next = path.find('/', from);
    if (next == std::string::npos || next > foldersEnd) next = foldersEnd;
    const std::string name = path.substr(from, next - from);
    from = next + 1;
    if (name.empty() || name == ".") continue;
    const bool shared = SharedSticky(directory);
    const int folder = ::openat(directory, name.c_str(),
                                O_PATH | O_DIRECTORY | O_CLOEXEC | (shared ? O_NOFOLLOW : 0));
    const int error = errno;
    // With O_NOFOLLOW a link is no directory: ENOTDIR (ELOOP on older kernels).
    if (folder < 0 && shared && (error == ENOTDIR || error == ELOOP) && IsLinkAt(directory, name))
      *planted = true;
    ::close(directory);
    if (folder < 0) {
      errno = error;
      return -1;
    }
    directory = folder;
  }
  const bool shared = SharedSticky(directory);
  const int fd = ::openat(directory, last.c_str(), flags | (shared ? O_NOFOLLOW : 0), 0666);
  const int error = errno;
  // O_NOFOLLOW met a symbolic link as the last name.
  if (fd < 0 && shared && error == ELOOP) *planted = true;
  ::close(directory);
  errno = error;
  return fd;
}

}  // namespace platform
