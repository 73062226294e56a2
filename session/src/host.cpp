/*
 * Backs the host's clock and path queries with the steady clock and stat, which follows links: a
 * dangling one does not exist.
 */
#include <session/host.h>
#include <sys/stat.h>

namespace session {

Time SteadyClock::Now() const {
  return std::chrono::steady_clock::now().time_since_epoch();
}

bool FileSystemPaths::Exists(const std::string& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool FileSystemPaths::IsDirectory(const std::string& path) const {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace session
