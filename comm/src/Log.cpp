// The diagnostic log: one file and one name for the whole program, behind one lock.
//
// The state lives on the heap and is never destroyed, so a worker thread that logs while the
// program ends never touches a dead object; a separate static closer writes the open file out
// and closes it at program end, so no diagnostics are lost.
#include <comm/Log.h>
#include <platform/vcl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "LocalBlock.h"

namespace {

struct LogState {
  // Lines go to the file: a name is set and a file is open. Written under lock by whatever
  // changes either (UpdateWriting), read before it, so a line with nowhere to go never takes
  // the lock.
  std::atomic<bool> writing{false};
  std::mutex lock;
  // Guarded by lock.
  TextFile LogFile;
  std::string LogFileName;      // logging is on while this is not empty
  std::uint64_t openToken = 0;  // the opening that made the open file; 0 when none is open
  std::uint64_t nextToken = 1;
  // A file closed because it took no text in time: its opening, and the error its closing
  // reports (the write that met it may have been a worker thread's, which tells nobody).
  std::uint64_t stalledToken = 0;
  std::exception_ptr stallError;
  // Test recording (LineRecorder).
  int recorders = 0;
  std::vector<std::string> recorded;
  std::condition_variable recordedChanged;
};

LogState& State() {
  static auto* state = new LogState;
  return *state;
}

// Called under state.lock after the name or the file has changed. Release: a writer that sees
// true and then takes the lock finds the state that made it so.
void UpdateWriting(LogState& state) {
  state.writing.store(!state.LogFileName.empty() && state.LogFile.IsOpen(),
                      std::memory_order_release);
}

// Program end writes out and closes an open log.
struct CloseAtExit {
  ~CloseAtExit() {
    LogState& state = State();
    std::lock_guard guard(state.lock);
    if (state.LogFile.IsOpen()) state.LogFile.Close();
    IOResult();  // nobody is left to be told
    state.openToken = 0;
    UpdateWriting(state);
  }
} g_closeAtExit;

constexpr DWORD kLangEnglishUS = 1 * 1024 + 9;  // sublanguage US (1) x 1024 + English (9)
constexpr std::size_t kLineBufferSize = 4096;
constexpr std::size_t kMaxLogSystemErrorLine = 1023;
constexpr std::size_t kFailureTextSize = 4096;

}  // namespace

void WriteLogLine(const char* text) {
  LogState& state = State();
  // The worker threads log on every read: with no file, that costs one load, not the lock.
  if (!state.writing.load(std::memory_order_acquire)) return;
  std::lock_guard guard(state.lock);
  if (state.LogFileName.empty()) return;
  // A name without an open file (set before the first opening, after a closing or after a
  // failed creation) is not an error worth stopping the caller for.
  if (!state.LogFile.IsOpen()) return;
  state.LogFile.WriteLn(text == nullptr ? "" : text);
  try {
    InOutCheck();
  } catch (const EInOutError& e) {
    // The sink takes nothing (a FIFO whose reader stopped): the write gave up after a short
    // wait; closing the file spares every later line, and whoever waits for this lock, the
    // same wait. The lines from here on are not written; ClosePort says so.
    if (e.ErrorCode == static_cast<int>(ERROR_WRITE_FAULT)) {
      state.stalledToken = state.openToken;
      state.stallError = std::current_exception();
      state.openToken = 0;
      state.LogFile.Close();  // the buffer is empty: nothing more to wait for
      IOResult();
      UpdateWriting(state);
    }
    throw;
  }
  if (state.recorders > 0) {
    state.recorded.emplace_back(text == nullptr ? "" : text);
    state.recordedChanged.notify_all();
  }
}

void WriteLogLine(const std::string& text) {
  WriteLogLine(text.c_str());
}

char* FormatLastError(std::int32_t code, char* buffer, std::int32_t size) {
  if (buffer != nullptr && size <= 0) return nullptr;

  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), kLangEnglishUS, reinterpret_cast<LPSTR>(&text), 1,
      nullptr);
  if (length == 0 || text == nullptr) {
    std::int32_t reason = static_cast<std::int32_t>(GetLastError());
    text = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, kFailureTextSize));
    if (text == nullptr) {
      OutputDebugStringA("Out of memory trying to FormatLastError");
      return nullptr;
    }
    std::snprintf(text, kFailureTextSize,
                  "FormatMessage failed on error %d for the following reason: %d", code, reason);
  }
  if (buffer == nullptr) return text;

  std::size_t room = static_cast<std::size_t>(size) - 1;
  std::size_t n = std::min(std::strlen(text), room);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  LocalBlock::Adopt(static_cast<void*>(text));  // copied: freed here
  return buffer;
}

void LogSystemError(DWORD code, const char* prefix) {
  std::string line = prefix == nullptr ? "" : prefix;
  char* text = FormatLastError(static_cast<std::int32_t>(code), nullptr, 0);
  const LocalBlock textBlock = LocalBlock::Adopt(static_cast<void*>(text));
  if (text == nullptr) {
    line += "Out of memory";
  } else {
    line += "GetLastError returned: \"";
    line += text;
    line += '"';
  }
  std::array<char, kLineBufferSize> lineBuffer;
  std::size_t n = std::min(line.size(), kMaxLogSystemErrorLine);
  std::memcpy(lineBuffer.data(), line.data(), n);
  lineBuffer[n] = '\0';
  WriteLogLine(lineBuffer.data());
}

void WriteLogLineQuietly(const char* text) noexcept {
  try {
    WriteLogLine(text);
  } catch (...) {
    // The line is lost; the thread goes on with its road.
  }
}

void WriteLogLineQuietly(const std::string& text) noexcept {
  WriteLogLineQuietly(text.c_str());
}

void LogSystemErrorQuietly(DWORD code, const char* prefix) noexcept {
  try {
    LogSystemError(code, prefix);
  } catch (...) {
  }
}

namespace serial_log {

void SetLogFileName(const std::string& name) {
  LogState& state = State();
  std::lock_guard guard(state.lock);
  state.LogFileName = name;
  UpdateWriting(state);
}

std::string LogFileName() {
  LogState& state = State();
  std::lock_guard guard(state.lock);
  return state.LogFileName;
}

std::uint64_t OpenLogFile(const std::string& name) {
  LogState& state = State();
  std::lock_guard guard(state.lock);
  state.openToken = 0;
  state.stalledToken = 0;
  state.stallError = nullptr;
  // Whatever road leaves here, the flag follows the file (Assign closes one still open).
  struct Update {
    LogState& state;
    ~Update() { UpdateWriting(state); }
  } update{state};
  state.LogFile.Assign(name);  // writes out and closes a file still open
  InOutCheck();
  state.LogFile.Rewrite();
  InOutCheck();  // on failure the variable stays closed
  state.openToken = state.nextToken++;
  return state.openToken;
}

void CloseLogFile(std::uint64_t token) {
  LogState& state = State();
  std::lock_guard guard(state.lock);
  if (token != 0 && token == state.stalledToken) {
    state.stalledToken = 0;
    std::rethrow_exception(std::exchange(state.stallError, nullptr));
  }
  if (token == 0 || token != state.openToken || !state.LogFile.IsOpen()) return;
  state.openToken = 0;
  state.LogFile.Close();
  UpdateWriting(state);
  InOutCheck();
}

bool LogFileIsOpen() {
  LogState& state = State();
  std::lock_guard guard(state.lock);
  return state.LogFile.IsOpen();
}

LineRecorder::LineRecorder() {
  LogState& state = State();
  std::lock_guard guard(state.lock);
  if (state.recorders++ == 0) state.recorded.clear();
}

LineRecorder::~LineRecorder() {
  LogState& state = State();
  std::lock_guard guard(state.lock);
  --state.recorders;
}

std::vector<std::string> LineRecorder::Lines() const {
  LogState& state = State();
  std::lock_guard guard(state.lock);
  return state.recorded;
}

bool LineRecorder::WaitFor(const std::string& line, std::size_t occurrences,
                           DWORD timeoutMs) const {
  LogState& state = State();
  std::unique_lock lock(state.lock);
  return state.recordedChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    return static_cast<std::size_t>(
               std::count(state.recorded.begin(), state.recorded.end(), line)) >= occurrences;
  });
}

}  // namespace serial_log
