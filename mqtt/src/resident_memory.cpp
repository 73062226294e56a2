#include "resident_memory.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace mqtt {

std::size_t ResidentBytes() {
  // statm: "size resident shared ..." in pages; one read, no allocation (it runs often).
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  char* end = nullptr;
  std::strtoull(text, &end, 10);
  const unsigned long long pages = std::strtoull(end, nullptr, 10);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace mqtt
