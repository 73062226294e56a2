// What the recording tests share: a temporary folder, waiting for a writer's news, reading a
// file back whole (gzip or plain).
#pragma once

#include <poll.h>
#include <recording/file_writer.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files.h"

namespace recording_test {

// Whether the writer tells news within a generous bound (a test waits on the event, not a
// clock).
inline bool NewsComes(recording::FileWriter& writer, int boundMs = 10000) {
  pollfd watch{writer.NewsFd(), POLLIN, 0};
  return ::poll(&watch, 1, boundMs) == 1 && writer.TakeNews();
}

// The file's bytes through zlib, which reads a plain file as it is; *cut set when a gzip stream
// ended early.
inline std::string ReadBack(const std::string& path, bool* cut = nullptr) {
  std::string bytes;
  gzFile file = gzopen(path.c_str(), "rb");
  if (!file) return bytes;
  char chunk[65536];
  int got = 0;
  while ((got = gzread(file, chunk, sizeof chunk)) > 0) bytes.append(chunk, got);
  // zlib ends a stream cut short with 0 and Z_BUF_ERROR.
  int code = Z_OK;
  gzerror(file, &code);
  if (cut) *cut = got < 0 || code == Z_BUF_ERROR;
  gzclose(file);
  return bytes;
}

inline std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = bytes.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(bytes.substr(from, end - from));
  if (from < bytes.size()) lines.push_back(bytes.substr(from) + "<no line end>");
  return lines;
}

// A line of `length` bytes that tells its number.
inline std::string NumberedLine(int number, std::size_t length = 64) {
  std::string line = "line " + std::to_string(number) + " ";
  line.resize(length, 'x');
  return line;
}

// A line of `length` printable bytes that compress little, the same for the same number.
inline std::string RandomLine(int number, std::size_t length = 64) {
  std::string line(length, ' ');
  std::uint32_t state = 2654435761u * static_cast<std::uint32_t>(number + 1);
  for (char& c : line) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>('!' + (state >> 24) % 94);
  }
  return line;
}

}  // namespace recording_test
