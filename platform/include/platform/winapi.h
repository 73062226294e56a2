// The subset of the Windows kernel32/user32 interface that the serial component is written
// against, declared here from scratch and implemented on POSIX.
//
// Names, types, constants and results follow the originals, so that the component's code reads
// like its algorithms. Only what the component and its window use is here.
//
// Threading: every call may be made from any thread unless its comment says otherwise. The last
// error (GetLastError) is per thread. Message queues belong to the thread that first used
// messaging (PeekMessageA, GetMessageA, MsgWaitForMultipleObjects, or creating a window).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------------------------
// Basic types

using BOOL = int;
using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using SIZE_T = std::size_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using ULONG_PTR = std::uintptr_t;
using LPVOID = void*;
using LPCVOID = const void*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPDWORD = DWORD*;

// Handles are opaque slot numbers in a table, never pointers to live objects, so a stale or
// forged handle is detected instead of dereferenced.
using HANDLE = void*;
using HLOCAL = void*;
struct HWND__;
using HWND = HWND__*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline constexpr DWORD MAXDWORD = 0xFFFFFFFF;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1));

struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// ---------------------------------------------------------------------------------------------
// Error codes (the platform's numbers)

inline constexpr DWORD ERROR_SUCCESS = 0;
inline constexpr DWORD ERROR_INVALID_FUNCTION = 1;
inline constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
inline constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
inline constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
inline constexpr DWORD ERROR_ACCESS_DENIED = 5;
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_OUTOFMEMORY = 14;
inline constexpr DWORD ERROR_WRITE_PROTECT = 19;
inline constexpr DWORD ERROR_NOT_READY = 21;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_GEN_FAILURE = 31;
inline constexpr DWORD ERROR_SHARING_VIOLATION = 32;
inline constexpr DWORD ERROR_HANDLE_EOF = 38;
inline constexpr DWORD ERROR_NOT_SUPPORTED = 50;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_BROKEN_PIPE = 109;
inline constexpr DWORD ERROR_DISK_FULL = 112;
inline constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr DWORD ERROR_INVALID_NAME = 123;
inline constexpr DWORD ERROR_BUSY = 170;
inline constexpr DWORD ERROR_ALREADY_EXISTS = 183;
inline constexpr DWORD ERROR_PIPE_NOT_CONNECTED = 233;
inline constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
inline constexpr DWORD ERROR_MR_MID_NOT_FOUND = 317;
inline constexpr DWORD ERROR_OPERATION_ABORTED = 995;
inline constexpr DWORD ERROR_IO_INCOMPLETE = 996;
inline constexpr DWORD ERROR_IO_PENDING = 997;
inline constexpr DWORD ERROR_NOACCESS = 998;
inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;
inline constexpr DWORD ERROR_RESOURCE_LANG_NOT_FOUND = 1815;
inline constexpr DWORD ERROR_NOT_ENOUGH_QUOTA = 1816;
inline constexpr DWORD ERROR_TIMEOUT = 1460;
// Network device names (loop://, socket://, rfc2217://).
inline constexpr DWORD ERROR_BAD_NET_RESP = 58;
inline constexpr DWORD ERROR_NETNAME_DELETED = 64;
inline constexpr DWORD ERROR_INVALID_NETNAME = 1214;
inline constexpr DWORD ERROR_CONNECTION_REFUSED = 1225;
inline constexpr DWORD ERROR_NETWORK_UNREACHABLE = 1231;
inline constexpr DWORD ERROR_HOST_UNREACHABLE = 1232;
inline constexpr DWORD WSAHOST_NOT_FOUND = 11001;
inline constexpr DWORD WSATRY_AGAIN = 11002;

// ---------------------------------------------------------------------------------------------
// Last error, heap, debugger output, message texts

DWORD GetLastError();
void SetLastError(DWORD code);

inline constexpr UINT LMEM_FIXED = 0x0000;
inline constexpr UINT LMEM_ZEROINIT = 0x0040;
inline constexpr UINT LPTR = LMEM_FIXED | LMEM_ZEROINIT;

// NULL on failure (last error ERROR_NOT_ENOUGH_MEMORY). LocalFree returns NULL on success and
// the block itself when it does not know it (last error ERROR_INVALID_HANDLE).
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes);
HLOCAL LocalFree(HLOCAL mem);
// The size LocalAlloc was asked for; 0 (last error ERROR_INVALID_HANDLE) for what it did not
// hand out.
SIZE_T LocalSize(HLOCAL mem);

// Goes to the debugger-output sink: stderr when shown (platform/debug_output.h), else nowhere;
// tests capture it (platform/testing.h).
void OutputDebugStringA(LPCSTR text);

inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;

// Only FROM_SYSTEM is supported, so `arguments` (the inserts) is never read. The text is
// English whatever the locale and ends in CR LF.
// With ALLOCATE_BUFFER, `buffer` is really a char** that receives a LocalAlloc block (so the
// LocalAlloc fault applies to it) of at least `size` bytes; otherwise `buffer` holds `size`
// characters (ERROR_INSUFFICIENT_BUFFER when the text and its NUL do not fit).
// Returns the text's length without its NUL, or 0 with the last error set
// (ERROR_MR_MID_NOT_FOUND for a code that has no text; ERROR_RESOURCE_LANG_NOT_FOUND for a
// language other than 0 and 0x409; ERROR_INVALID_PARAMETER for other flags).
DWORD FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer,
                     DWORD size, va_list* arguments);

// ---------------------------------------------------------------------------------------------
// Handles, events and waits

inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_ABANDONED_0 = 0x80;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;
inline constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

BOOL CloseHandle(HANDLE handle);

// NULL on failure. `name` must be NULL.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Wait-any only (waitAll TRUE fails with ERROR_NOT_SUPPORTED). When several handles are
// signalled the lowest index is reported. Waitable: events, thread handles, port handles
// (never signalled). A handle closed by another thread while a wait runs does not disturb
// the wait: the object lives on until the last waiter has left.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// ---------------------------------------------------------------------------------------------
// Threads

inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
inline constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;  // GetThreadPriority's failure

// Every thread that touches the platform gets an id, from a counter (never 0).
DWORD GetCurrentThreadId();
// Best effort: Linux may refuse to raise a priority; that is not an error. The value is kept
// and read back by GetThreadPriority all the same.
// A value other than the THREAD_PRIORITY_* levels fails with ERROR_INVALID_PARAMETER; a handle
// that is not a thread's fails with ERROR_INVALID_HANDLE (GetThreadPriority then returns
// THREAD_PRIORITY_ERROR_RETURN).
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);

// ---------------------------------------------------------------------------------------------
// Messages and windows

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_USER = 0x0400;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
// Every kind of input, with the raw-input, touch and pointer bits of current versions.
inline constexpr DWORD QS_ALLINPUT = 0x1CFF;

struct POINT {
  LONG x;
  LONG y;
};

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
};

// A window's messages go to its owner thread's queue. Fails with ERROR_INVALID_WINDOW_HANDLE
// for a window that does not exist (or no longer does).
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Fails with ERROR_INVALID_THREAD_ID while the thread has no queue yet, or after it ended.
// Queues have no quota: a post fails only for these reasons (or by fault injection).
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// Only the 0..0 filter (every message) is supported. A NULL window takes any message of the
// thread; a window takes only that window's messages. Messages come out in posting order.
BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// Blocks until a message arrives; returns 0 for WM_QUIT, -1 on error, otherwise non-zero.
BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax);
BOOL TranslateMessage(const MSG* message);
// Calls the window's procedure; thread messages (hwnd NULL) are ignored. Returns its result.
LRESULT DispatchMessageA(const MSG* message);
void PostQuitMessage(int exitCode);
BOOL IsWindow(HWND window);

// Like WaitForMultipleObjects, plus index `count` when the calling thread's queue holds a
// message (any message: the wake mask must include QS_ALLINPUT's bits; only QS_ALLINPUT is
// supported). Creates the calling thread's queue.
// The queue's slot is level-triggered: any message still queued ends the wait at once, also
// one that PeekMessageA has already looked at and left there (PM_NOREMOVE, or a pump that
// stopped after a batch). The original waits for input that came after the thread's last look
// at its queue. Callers that empty the queue before they wait (the write thread, the start-up
// wait of OpenPort) see no difference; a loop that dispatches a bounded batch and then waits
// relies on this rule to come straight back for the rest instead of sleeping with work queued.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                DWORD milliseconds, DWORD wakeMask);

// ---------------------------------------------------------------------------------------------
// Files and serial devices

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000;

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

struct OVERLAPPED {
  ULONG_PTR Internal;      // the operation's status code while it runs and after it ended
  ULONG_PTR InternalHigh;  // bytes moved
  DWORD Offset;
  DWORD OffsetHigh;
  HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

// "COM1".."COMn" and "\\.\COMn" name /dev/ttyS0..; any other name is a path (or a registered
// simulated device). shareMode 0 is exclusive, also against root and other processes.
HANDLE CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                   LPSECURITY_ATTRIBUTES security, DWORD creationDisposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
DWORD GetFileType(HANDLE file);

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead,
              LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);
BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);

// The DCB's fDtrControl and fRtsControl: the line held off, held on, or worked by flow control.
inline constexpr DWORD DTR_CONTROL_DISABLE = 0;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD DTR_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_DISABLE = 0;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_HANDSHAKE = 2;
inline constexpr DWORD RTS_CONTROL_TOGGLE = 3;

inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE ODDPARITY = 1;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE MARKPARITY = 3;
inline constexpr BYTE SPACEPARITY = 4;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE ONE5STOPBITS = 1;
inline constexpr BYTE TWOSTOPBITS = 2;

struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};
using LPDCB = DCB*;

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};
using LPCOMMTIMEOUTS = COMMTIMEOUTS*;

// The hold and EOF flags are always 0 here: the devices report none of them.
struct COMSTAT {
  DWORD fCtsHold : 1;
  DWORD fDsrHold : 1;
  DWORD fRlsdHold : 1;
  DWORD fXoffHold : 1;
  DWORD fXoffSent : 1;
  DWORD fEof : 1;
  DWORD fTxim : 1;
  DWORD fReserved : 25;
  DWORD cbInQue;
  DWORD cbOutQue;
};
using LPCOMSTAT = COMSTAT*;

BOOL GetCommState(HANDLE file, LPDCB dcb);
BOOL SetCommState(HANDLE file, LPDCB dcb);
BOOL GetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);
BOOL SetCommTimeouts(HANDLE file, LPCOMMTIMEOUTS timeouts);

// Which of the DCB's line settings the device has (GetCommProperties' dwSettableParams). A
// setting it has not is reported by GetCommState as the device holds it, whatever was asked.
inline constexpr DWORD SP_PARITY = 0x0001;
inline constexpr DWORD SP_BAUD = 0x0002;
inline constexpr DWORD SP_DATABITS = 0x0004;
inline constexpr DWORD SP_STOPBITS = 0x0008;

// Only wPacketLength and dwSettableParams are filled in here; the rest is 0. The original's
// trailing provider text (wcProvChar) is left out: nothing here has one.
struct COMMPROP {
  WORD wPacketLength;
  WORD wPacketVersion;
  DWORD dwServiceMask;
  DWORD dwReserved1;
  DWORD dwMaxTxQueue;
  DWORD dwMaxRxQueue;
  DWORD dwMaxBaud;
  DWORD dwProvSubType;
  DWORD dwProvCapabilities;
  DWORD dwSettableParams;
  DWORD dwSettableBaud;
  WORD wSettableData;
  WORD wSettableStopParity;
  DWORD dwCurrentTxQueue;
  DWORD dwCurrentRxQueue;
  DWORD dwProvSpec1;
  DWORD dwProvSpec2;
};
using LPCOMMPROP = COMMPROP*;

BOOL GetCommProperties(HANDLE file, LPCOMMPROP properties);

inline constexpr DWORD EV_RXCHAR = 0x0001;
inline constexpr DWORD EV_CTS = 0x0008;
inline constexpr DWORD EV_DSR = 0x0010;
inline constexpr DWORD EV_RLSD = 0x0020;
inline constexpr DWORD EV_BREAK = 0x0040;
inline constexpr DWORD EV_ERR = 0x0080;
inline constexpr DWORD EV_RING = 0x0100;

// Setting the mask while a WaitCommEvent is pending ends that wait at once, successfully, with
// a mask word of 0 (as the original platform does): SetCommMask(port, 0) is how a reader ends
// its outstanding event wait before it lets go of the OVERLAPPED record.
BOOL SetCommMask(HANDLE file, DWORD eventMask);
BOOL GetCommMask(HANDLE file, LPDWORD eventMask);
BOOL WaitCommEvent(HANDLE file, LPDWORD eventMask, LPOVERLAPPED overlapped);

inline constexpr DWORD CE_RXOVER = 0x0001;
inline constexpr DWORD CE_OVERRUN = 0x0002;
inline constexpr DWORD CE_RXPARITY = 0x0004;
inline constexpr DWORD CE_FRAME = 0x0008;
inline constexpr DWORD CE_BREAK = 0x0010;

BOOL ClearCommError(HANDLE file, LPDWORD errors, LPCOMSTAT status);

inline constexpr DWORD PURGE_TXABORT = 0x0001;
inline constexpr DWORD PURGE_RXABORT = 0x0002;
inline constexpr DWORD PURGE_TXCLEAR = 0x0004;
inline constexpr DWORD PURGE_RXCLEAR = 0x0008;

BOOL PurgeComm(HANDLE file, DWORD flags);

// Modem lines. A device that has none (a pseudo-terminal, loop://, socket://) fails both calls
// with ERROR_NOT_SUPPORTED, and a mask's EV_CTS, EV_DSR, EV_RLSD and EV_RING never fire there:
// a wait for them waits for the mask's other events. On rfc2217:// the far line's state is
// unknown until the server first reports it: GetCommModemStatus fails with ERROR_NOT_READY
// meanwhile; a control-line request the server leaves unanswered fails with ERROR_TIMEOUT, one
// it answers with the line in the other state with ERROR_NOT_SUPPORTED.
// EV_CTS, EV_DSR and EV_RLSD: the line changed state; EV_RING: the ring indicator did (where a
// driver counts only the end of a ring, at that end). Changes are counted only while the mask
// holds their bit, and kept for the next wait like the other events.
inline constexpr DWORD SETRTS = 3;
inline constexpr DWORD CLRRTS = 4;
inline constexpr DWORD SETDTR = 5;
inline constexpr DWORD CLRDTR = 6;
inline constexpr DWORD SETBREAK = 8;
inline constexpr DWORD CLRBREAK = 9;

// Other functions fail with ERROR_INVALID_PARAMETER.
BOOL EscapeCommFunction(HANDLE file, DWORD function);

inline constexpr DWORD MS_CTS_ON = 0x0010;
inline constexpr DWORD MS_DSR_ON = 0x0020;
inline constexpr DWORD MS_RING_ON = 0x0040;
inline constexpr DWORD MS_RLSD_ON = 0x0080;

BOOL GetCommModemStatus(HANDLE file, LPDWORD modemStatus);
