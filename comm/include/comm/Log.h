// The diagnostic log shared by every TSerialLine and by its worker threads.
//
// One unit-level log: a text file and the name that switches logging on. WriteLogLine appends
// one text as one CR LF line; LogSystemError appends a caller's prefix and the system's text
// for an error code; FormatLastError fetches that text. A component's OpenPort creates the
// file and its ClosePort closes it.
//
// Thread rules: every routine may be called from any thread. One lock serialises the name and
// the file, so lines from several threads arrive whole and unmixed; a line with no file to go
// to is skipped before the lock (an atomic follows the name and the file). I/O failures raise
// EInOutError in the calling thread; the worker threads use the *Quietly forms, which swallow
// them (a thread must go on with its road whatever the log does).
//
// The log never holds a thread for long: the file is opened without waiting (a FIFO nobody
// reads is refused at once), and when it takes no text for TextFile::kWriteWaitMs (a reader
// that stopped reading) the write gives up with ERROR_WRITE_FAULT and the file is closed. The
// lock is then held no longer than that wait, later lines are not written, and the closing
// of that opening raises the same EInOutError, so the user learns the log is incomplete.
#pragma once

#include <platform/winapi.h>

#include <cstdint>
#include <string>
#include <vector>

// Appends `text` and CR LF while the unit-level name is set and a file is open. Skipped (no
// error) while no name is set, or while a name is set but no file is open. Raises EInOutError
// when the write itself fails.
void WriteLogLine(const char* text);
void WriteLogLine(const std::string& text);

// Appends prefix + "GetLastError returned: " + '"' + system text + '"', cut to 1023
// characters. The text is fetched and the line formed whether or not logging is on.
void LogSystemError(DWORD code, const char* prefix);

// The system's English text for `code` in a local-heap block the caller frees with LocalFree,
// or a 4096-byte block holding "FormatMessage failed on error <code> for the following reason:
// <code2>", or null when not even that block can be had.
// With a caller's buffer of `size` characters (size > 0) the text is copied into it, cut to
// size - 1 characters and NUL-terminated, and the buffer is returned; the caller frees nothing.
// A buffer with size <= 0 returns null and leaves the buffer untouched.
char* FormatLastError(std::int32_t code, char* buffer, std::int32_t size);

// Never throw: for the read and write threads.
void WriteLogLineQuietly(const char* text) noexcept;
void WriteLogLineQuietly(const std::string& text) noexcept;
void LogSystemErrorQuietly(DWORD code, const char* prefix) noexcept;

namespace serial_log {

// The unit-level name that switches logging on and off for every component.
void SetLogFileName(const std::string& name);
std::string LogFileName();

// Creates (truncates) the log file under `name`; a file still open is written out and closed
// first. Raises EInOutError when the file cannot be created, leaving no file open. Returns a
// token naming this opening, for CloseLogFile.
std::uint64_t OpenLogFile(const std::string& name);
// Writes out and closes the file if the opening named by `token` is still the open one (a
// later opening by another component has already closed it otherwise). Raises EInOutError
// when closing fails, or when that opening's file was closed because it stopped taking text.
void CloseLogFile(std::uint64_t token);
// True while a log file is open (for tests).
bool LogFileIsOpen();

// Test hook: while one exists, every line written to the file is also kept here, so a test
// can wait for a line instead of guessing when a thread has logged it.
class LineRecorder {
 public:
  LineRecorder();
  ~LineRecorder();
  LineRecorder(const LineRecorder&) = delete;
  LineRecorder& operator=(const LineRecorder&) = delete;
  std::vector<std::string> Lines() const;
  // Waits (without polling) until `line` has been written `occurrences` times in all.
  bool WaitFor(const std::string& line, std::size_t occurrences, DWORD timeoutMs) const;
};

}  // namespace serial_log
