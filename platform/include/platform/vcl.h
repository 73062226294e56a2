// The class-library services the component and its window build on: the component base, the
// thread class, the hidden utility window, the application object, exceptions, the integer
// conversion and text files. Written from what the component needs, on top of winapi.h.
#pragma once

#include <platform/checks.h>
#include <platform/winapi.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

// ---------------------------------------------------------------------------------------------
// Exceptions

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  std::string Message;
};

// A file operation failed; ErrorCode is the system code, or 100..106 for the library's own
// (103: the file variable is not open).
class EInOutError : public Exception {
 public:
  EInOutError(int code, std::string message) : Exception(std::move(message)), ErrorCode(code) {}
  int ErrorCode;
};

class EConvertError : public Exception {
 public:
  using Exception::Exception;
};

// Thread creation failed (carries the system's text).
class EThread : public Exception {
 public:
  using Exception::Exception;
};

// ---------------------------------------------------------------------------------------------
// Objects and components

class TObject {
 public:
  virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

enum class TComponentStateFlag : unsigned { csDesigning = 1u << 0 };

class TComponent : public TObject {
 public:
  // A component inherits its owner's design mode, as when it is placed on a form in a designer.
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }
  bool Designing() const { return FDesigning; }
  // For hosts that edit components (and for tests): mark this component as being designed.
  void SetDesigning(bool designing) { FDesigning = designing; }

 private:
  TComponent* FOwner;
  bool FDesigning = false;
};

// ---------------------------------------------------------------------------------------------
// Threads

// A thread object whose body is the virtual Run. Created suspended or not; Resume starts a
// suspended thread (once). The handle becomes signalled when Run has returned and the thread's
// message queue and windows are gone, so PostThreadMessageA to an ended thread fails.
// Destroying the object waits for a running body to end; a body never started is not run.
// An exception that leaves Run ends the thread and is reported on the debugger output.
// Thread rules: construct, Resume, SetPriority, Terminate and destroy from one (owner) thread
// (checked; the body may also end its own object, see the destructor).
//
// Created running (CreateSuspended false), the body starts in AfterConstruction, as in the
// class library this stands in for: a body started from TThread's own constructor would race
// with the construction of the derived object (its Run is not even in place yet). C++ does not
// call AfterConstruction by itself, so create such threads with TThread::Create<T>(...), or
// call AfterConstruction() once the object is complete.
// A derived class whose members Run uses, and that may be destroyed while Run still runs,
// calls WaitFor() in its own destructor (TThread's destructor runs after those members died).
class TThread : public TObject {
 public:
  // Throws EThread when the system cannot make the thread (fault kind CreateThread).
  explicit TThread(bool CreateSuspended);
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  // Makes a T (a TThread) and, when it was created running, starts its body.
  template <class T, class... Args>
  static std::unique_ptr<T> Create(Args&&... args) {
    auto thread = std::make_unique<T>(std::forward<Args>(args)...);
    thread->AfterConstruction();
    return thread;
  }
  // Starts the body of a thread created running; nothing for one created suspended.
  void AfterConstruction();

  void Resume();
  void Terminate() {
    COMUNICACAO_CHECK(FOwner.IsCurrent(), "TThread: Terminate runs on the owner thread");
    FTerminated.store(true);
  }
  bool Terminated() const { return FTerminated.load(); }
  void SetPriority(int priority);  // THREAD_PRIORITY_*; best effort
  int Priority() const;
  DWORD ThreadID() const { return FThreadID; }
  HANDLE Handle() const { return FHandle; }
  // Waits for the body's end (and the end of the thread's messaging); usable from any other
  // thread. Never returns for a thread that was never resumed. From the thread itself it
  // returns at once.
  void WaitFor();

  // The TThread whose body runs on the calling thread, or nullptr.
  static TThread* Current();

 protected:
  virtual void Run() = 0;

 private:
  struct State;
  static void ThreadMain(TThread* self, std::shared_ptr<State> state, DWORD id);
  std::shared_ptr<State> FState;
  HANDLE FHandle = nullptr;
  DWORD FThreadID = 0;
  bool FCreateSuspended = true;
  std::atomic<bool> FTerminated{false};
  platform::checks::OwnerThread FOwner;  // the constructing thread
};

// ---------------------------------------------------------------------------------------------
// Hidden utility windows

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

using TWndMethod = std::function<void(TMessage& Message)>;

// A hidden window owned by the calling thread whose messages are handed to `method` (by
// DispatchMessageA on the owner thread). Returns NULL on failure.
HWND AllocateHWnd(TWndMethod method);
// Destroys the window; later posts to it fail. Messages already queued for it are dropped.
void DeallocateHWnd(HWND window);

// ---------------------------------------------------------------------------------------------
// Application object

class TApplication {
 public:
  void Initialize();
  std::string Title;

  // Dispatches the messages waiting in the calling thread's queue when it is called, one at a
  // time and in order (an exception from one goes to HandleException and the rest still run),
  // then calls ProcessMessagesHook, if set, so that a GUI toolkit can handle its own events
  // too. Messages posted meanwhile are left for the next call, so it returns however fast
  // other threads post. A WM_QUIT ends the batch and sets Terminated.
  void ProcessMessages();
  std::function<void()> ProcessMessagesHook;

  // Shows an exception that left a handler. OnException, if set, does it (a GUI fills in its
  // message box); otherwise the text goes to stderr. The program goes on.
  void HandleException(std::exception_ptr error);
  std::function<void(std::exception_ptr)> OnException;

  // Plain message loop for programs and tests without a toolkit: dispatches until Terminate
  // (or WM_QUIT). Must run on the thread that owns the windows it serves.
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated.load(); }

 private:
  std::atomic<bool> FTerminated{false};
  std::atomic<DWORD> FRunThread{0};  // the thread in Run, for Terminate to wake
};

extern TApplication* Application;

// The text of an exception as the default box shows it: a full stop is added when the last
// character's code is above that of the full stop.
std::string ExceptionMessageForDisplay(const std::string& message);

// ---------------------------------------------------------------------------------------------
// Conversions

// Leading blanks, then an optional sign and decimal digits, or "$" and hex digits (no sign);
// nothing after. Anything else, or a value outside 32 bits, throws
// EConvertError("'<text>' is not a valid integer value").
std::int32_t StrToInt(const std::string& text);
std::string IntToStr(std::int64_t value);

// ---------------------------------------------------------------------------------------------
// Text files

// A text file variable: bind a name, create for output, write lines through a 128-byte buffer
// (text reaches the file when the buffer fills and at close), close. Each operation sets the
// calling thread's I/O result instead of throwing; InOutCheck raises it.
// While a TextFile has a file open for writing, Rewrite of the same file through another
// TextFile (in this process or another) fails with ERROR_SHARING_VIOLATION (32).
// No operation waits without bound for what is behind the name: a FIFO nobody reads makes
// Rewrite fail at once with ERROR_PIPE_NOT_CONNECTED (233), and writing out the buffer into
// something that takes no bytes for kWriteWaitMs (a FIFO whose reader stopped reading, a
// terminal held by flow control) gives up with ERROR_WRITE_FAULT (29), the buffer dropped;
// until some text goes through again, later writes out (Close's too) do not wait at all.
// A symbolic link met in a world-writable sticky directory (/tmp), as the last name or as a
// folder on the way to it, is refused with ERROR_ACCESS_DENIED (5): anyone may plant one
// there, aimed at a file or a folder of the user's.
// One TextFile is not thread-safe: callers serialise its use.
class TextFile {
 public:
  static constexpr std::size_t kBufferSize = 128;
  static constexpr int kWriteWaitMs = 1000;

  TextFile() = default;
  ~TextFile();  // closes (and writes out) a file still open
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  // Binds the name and sets the variable to closed with an empty buffer. A file the variable
  // still holds open is written out and closed first, so it is never left open unreachable.
  void Assign(const std::string& name);
  // Creates or truncates the bound file for writing.
  void Rewrite();
  // Writes `text` up to its NUL, then CR LF.
  void WriteLn(const char* text);
  // Writes what the buffer holds and closes; 103 when not open.
  void Close();
  bool IsOpen() const;
  const std::string& Name() const { return FName; }

 private:
  void Flush();
  std::string FName;
  int FFd = -1;
  bool FPipe = false;     // a FIFO or socket: a gone reader must not raise SIGPIPE
  bool FStalled = false;  // the last write out gave up waiting: the next one does not wait
  char FBuffer[kBufferSize];
  std::size_t FFill = 0;
};

// The calling thread's I/O result: 0, or the code of the last failed file operation.
// IOResult reads and clears it.
int IOResult();
// Raises EInOutError for a non-zero I/O result (clearing it), with the library's text for
// its code.
void InOutCheck();
