// Files for tests: a temporary directory removed at the end, and whole-file reads.
#pragma once

#include <string>
#include <vector>

namespace test {

class TempDir {
 public:
  TempDir();   // a new directory under the system's temporary directory
  ~TempDir();  // removes it with everything in it
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Splits at CR LF; text after the last CR LF (if any) is the last element.
std::vector<std::string> SplitCrLf(const std::string& bytes);

}  // namespace test
