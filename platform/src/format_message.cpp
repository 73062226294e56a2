// System message texts. Codes that stand for an errno value get glibc's English description
// (strerrordesc_np ignores the locale); the platform's own codes get texts of our own. Every
// text ends in CR LF, as the original platform's do.
#include <platform/testing.h>
#include <platform/winapi.h>

#include <algorithm>
#include <cstring>

#include "errno_map.h"
#include "system_text.h"

namespace platform::detail {
namespace {

// Message texts come from SystemMessageText, which searches a fixed table and then goes through
// ErrnoForError to glibc. FormatMessageA checks its arguments and copies that text into the
// caller's buffer or a block from LocalAlloc. SystemErrorText gives the same text as a string
// without the line end, and has an answer for unknown codes too.
struct OwnText {
  DWORD code;
  const char* text;
};

// Codes with no errno counterpart.
constexpr OwnText kOwnTexts[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_OUTOFMEMORY, "Not enough memory is available to complete this operation."},
    {ERROR_NOT_READY, "The device is not ready."},
    {ERROR_WRITE_FAULT, "The system cannot write to the specified device."},
    {ERROR_GEN_FAILURE, "A device attached to the system is not functioning."},
    {ERROR_HANDLE_EOF, "Reached the end of the file."},
    {ERROR_INSUFFICIENT_BUFFER, "The data area passed to a system call is too small."},
    {ERROR_ALREADY_EXISTS, "Cannot create a file when that file already exists."},
    {ERROR_PIPE_NOT_CONNECTED, "No process is on the other end of the pipe."},
    {ERROR_MR_MID_NOT_FOUND, "The system cannot find message text for this message number."},
    {ERROR_OPERATION_ABORTED,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {ERROR_IO_INCOMPLETE, "Overlapped I/O event is not in a signaled state."},
    {ERROR_IO_PENDING, "Overlapped I/O operation is in progress."},
    {ERROR_INVALID_WINDOW_HANDLE, "Invalid window handle."},
    {ERROR_INVALID_THREAD_ID, "Invalid thread identifier."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, "The specified resource language ID cannot be found."},
    {ERROR_NOT_ENOUGH_QUOTA, "Not enough quota is available to process this command."},
    {ERROR_BAD_NET_RESP, "The specified server cannot perform the requested operation."},
    {ERROR_NETNAME_DELETED, "The specified network name is no longer available."},
    {ERROR_INVALID_NETNAME, "The format of the specified network name is invalid."},
    {WSAHOST_NOT_FOUND, "No such host is known."},
    {WSATRY_AGAIN,
     "This is usually a temporary error during hostname resolution and means that the local "
     "server did not receive a response from an authoritative server."},
};

constexpr DWORD kLanguageNeutral = 0;
constexpr DWORD kLanguageEnglishUS = 0x409;
// FORMAT_MESSAGE_IGNORE_INSERTS is accepted but changes nothing, since texts are copied as they
// stand with or without it.
constexpr DWORD kSupportedFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

}  // namespace

std::optional<std::string> SystemMessageText(DWORD code) {
  for (const OwnText& own : kOwnTexts) {
    if (own.code == code) return std::string(own.text) + "\r\n";
  }
  // ERROR_PATH_NOT_FOUND, for example, becomes ENOENT and yields "No such file or directory" plus
  // CR LF, 27 characters. An errno of 0 means that the table has no counterpart.
  if (int errnoValue = ErrnoForError(code); errnoValue != 0) {
    if (const char* text = strerrordesc_np(errnoValue)) return std::string(text) + "\r\n";
  }
  return std::nullopt;
}

std::string SystemErrorText(DWORD code) {
  auto text = SystemMessageText(code);
  // Code 99999, in neither table, gives "System error 99999".
  if (!text) return "System error " + std::to_string(code);
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return *text;
}

}  // namespace platform::detail

using platform::detail::kLanguageEnglishUS;
using platform::detail::kLanguageNeutral;
using platform::detail::kSupportedFlags;

DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list*) {
  DWORD error = 0;
  if (platform::testing::ShouldFail(platform::testing::FaultKind::FormatMessage, &error)) {
    SetLastError(error);
    return 0;
  }
  if ((flags & FORMAT_MESSAGE_FROM_SYSTEM) == 0 || (flags & ~kSupportedFlags) != 0 ||
      buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (languageId != kLanguageNeutral && languageId != kLanguageEnglishUS) {
    SetLastError(ERROR_RESOURCE_LANG_NOT_FOUND);
    return 0;
  }
  auto text = platform::detail::SystemMessageText(messageId);
  if (!text) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const auto length = static_cast<DWORD>(text->size());
  if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
    // `size` is then the least number of characters to allocate.
    const SIZE_T bytes = std::max<SIZE_T>(SIZE_T{length} + 1, size);
    auto* block = static_cast<char*>(LocalAlloc(LMEM_ZEROINIT, bytes));
    if (block == nullptr) return 0;  // LocalAlloc has set the last error
    std::memcpy(block, text->data(), length);
    *reinterpret_cast<char**>(buffer) = block;
    return length;
  }
  if (size < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(buffer, text->c_str(), length + 1);
  return length;
}
