/*
 * Puts a nonzero index before the first dot of the base name, leaving folders alone.
 */
#include <recording/file_names.h>

namespace recording {

std::string NumberedFileName(const std::string& name, unsigned index) {
  if (index == 0) return name;
  const std::size_t slash = name.find_last_of('/');
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  // Searching past the first character keeps a leading dot: "d/.log.gz" with 2 gives
  // "d/.log.2.gz".
  const std::size_t dot = name.find('.', base + 1);
  const std::string number = "." + std::to_string(index);
  if (dot == std::string::npos) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

}  // namespace recording
