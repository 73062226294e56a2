// System message texts through FormatMessageA: the texts, both buffer modes, and failures.
#include <gtest/gtest.h>
#include <platform/testing.h>
#include <platform/winapi.h>

#include <string>

namespace {

// Fetch passes these flags and turns the result of FormatMessageA into one string, either the text
// or a failure marker, so the tests can check both outcomes with a plain comparison. With the
// allocate flag the buffer argument is really the address of a pointer that receives a new block,
// and ignoring inserts leaves sequences such as %1 as they are, since no arguments are passed.
constexpr DWORD kSystemFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;

// The text as the component fetches it: allocated by the call, freed with LocalFree.
std::string Fetch(DWORD code, DWORD language = 0x409) {
  // Stays null when the call stores no block; the failure path returns without freeing anything.
  char* text = nullptr;
  // The cast passes the address of the pointer, not a buffer. In this mode the size, 1, is only
  // the minimum to allocate, so longer texts still fit.
  DWORD length = FormatMessageA(kSystemFlags, nullptr, code, language,
                                reinterpret_cast<LPSTR>(&text), 1, nullptr);
  // The error code becomes part of the result: a failure with code 317 comes back as "<failed
  // 317>".
  if (length == 0) return "<failed " + std::to_string(GetLastError()) + ">";
  // Copied by length before the block is freed, so a wrong length shows up in the comparison.
  std::string result(text, length);
  // The returned length leaves out the terminating NUL, which must sit right behind the text.
  EXPECT_EQ(text[length], '\0');
  EXPECT_EQ(LocalFree(text), nullptr);
  return result;
}

TEST(FormatMessage, EnglishTextsEndingInCrLf) {
  struct Case {
    DWORD code;
    const char* text;
  };
  const Case cases[] = {
      {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
      {ERROR_FILE_NOT_FOUND, "No such file or directory\r\n"},
      {ERROR_ACCESS_DENIED, "Permission denied\r\n"},
      {ERROR_INVALID_HANDLE, "Bad file descriptor\r\n"},
      {ERROR_OPERATION_ABORTED,
       "The I/O operation has been aborted because of either a thread exit or an application "
       "request.\r\n"},
      {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state.\r\n"},
      {ERROR_IO_PENDING, "Overlapped I/O operation is in progress.\r\n"},
      {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle.\r\n"},
      {ERROR_INVALID_THREAD_ID, "Invalid thread identifier.\r\n"},
      {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for this message number.\r\n"},
  };
  // The baseline for the last check: a block that is still allocated after the fetches makes the
  // counts differ.
  const auto blocksBefore = platform::testing::LiveLocalBlocks();
  for (const Case& c : cases) EXPECT_EQ(Fetch(c.code), c.text) << c.code;
  EXPECT_EQ(Fetch(ERROR_ACCESS_DENIED, 0), "Permission denied\r\n");  // neutral language
  EXPECT_EQ(platform::testing::LiveLocalBlocks(), blocksBefore);
}

TEST(FormatMessage, EveryDeclaredCodeHasAText) {
  for (DWORD code : {ERROR_INVALID_FUNCTION,
                     ERROR_PATH_NOT_FOUND,
                     ERROR_TOO_MANY_OPEN_FILES,
                     ERROR_NOT_ENOUGH_MEMORY,
                     ERROR_OUTOFMEMORY,
                     ERROR_WRITE_PROTECT,
                     ERROR_GEN_FAILURE,
                     ERROR_SHARING_VIOLATION,
                     ERROR_HANDLE_EOF,
                     ERROR_NOT_SUPPORTED,
                     ERROR_FILE_EXISTS,
                     ERROR_INVALID_PARAMETER,
                     ERROR_BROKEN_PIPE,
                     ERROR_DISK_FULL,
                     ERROR_INSUFFICIENT_BUFFER,
                     ERROR_INVALID_NAME,
                     ERROR_BUSY,
                     ERROR_ALREADY_EXISTS,
                     ERROR_FILENAME_EXCED_RANGE,
                     ERROR_NOACCESS,
                     ERROR_NOT_ENOUGH_QUOTA,
                     ERROR_TIMEOUT,
                     ERROR_RESOURCE_LANG_NOT_FOUND}) {
    std::string text = Fetch(code);
    // A failure marker holds no CR LF, so a code without a text fails here too, with the marker in
    // the output.
    EXPECT_NE(text.find("\r\n"), std::string::npos) << code << ": " << text;
    EXPECT_EQ(text.find("<failed"), std::string::npos) << code;
  }
}

TEST(FormatMessage, CallerBufferMustHoldTextAndNul) {
  const std::string expected = "Permission denied\r\n";
  char buffer[64];
  // Success returns the length without the NUL: 17 characters plus CR LF, 19.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, buffer,
                           sizeof buffer, nullptr),
            expected.size());
  EXPECT_EQ(std::string(buffer), expected);

  char small[20];  // one short of the text and its NUL
  // The size passed is 19, enough for the text but not for its NUL, which needs 20. The limit
  // under test is this argument, not the array's own size.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small,
                           static_cast<DWORD>(expected.size()), nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(FormatMessage, FailuresSetTheLastError) {
  using namespace platform::testing;
  // 317 is ERROR_MR_MID_NOT_FOUND: the code has no text.
  EXPECT_EQ(Fetch(12345), "<failed 317>");
  EXPECT_EQ(Fetch(0x80004005u), "<failed 317>");
  EXPECT_EQ(Fetch(ERROR_ACCESS_DENIED, 0x416), "<failed 1815>");  // Portuguese: none here

  char* text = nullptr;
  // No flag names a source for the message, so the call is refused although the pointer is valid.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, 5, 0,
                           reinterpret_cast<LPSTR>(&text), 0, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Here the source is given, but there is nowhere to store the address of the allocated block.
  EXPECT_EQ(FormatMessageA(kSystemFlags, nullptr, 5, 0, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  InjectFault({.kind = FaultKind::FormatMessage, .error = ERROR_MR_MID_NOT_FOUND});
  // The injected fault hits one call only: the same fetch succeeds right after it.
  EXPECT_EQ(Fetch(ERROR_ACCESS_DENIED), "<failed 317>");
  EXPECT_EQ(Fetch(ERROR_ACCESS_DENIED), "Permission denied\r\n");

  // The text's block comes from the local heap, so a heap failure fails the call.
  InjectFault({.kind = FaultKind::LocalAlloc, .error = ERROR_NOT_ENOUGH_MEMORY});
  // 8 is ERROR_NOT_ENOUGH_MEMORY, the allocation's own error, passed on unchanged.
  EXPECT_EQ(Fetch(ERROR_ACCESS_DENIED), "<failed 8>");
}

}  // namespace
