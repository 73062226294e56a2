// Small helpers for the platform's own tests: a TThread that runs a function, and a
// manual-reset event that closes itself.
#pragma once

#include <platform/vcl.h>
#include <platform/winapi.h>

#include <functional>
#include <utility>

namespace test {

// A TThread whose body is a function. Created suspended; Start() resumes it. Its destructor
// waits for a started body, because the function dies before TThread's destructor runs.
class FunctionThread : public TThread {
 public:
  explicit FunctionThread(std::function<void()> body) : TThread(true), body_(std::move(body)) {}
  ~FunctionThread() override {
    if (started_) WaitFor();
  }
  void Start() {
    started_ = true;
    Resume();
  }

 protected:
  void Run() override { body_(); }

 private:
  std::function<void()> body_;
  bool started_ = false;
};

class Event {
 public:
  explicit Event(bool signalled = false, bool manualReset = true)
      : handle_(
            CreateEventA(nullptr, manualReset ? TRUE : FALSE, signalled ? TRUE : FALSE, nullptr)) {}
  ~Event() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  HANDLE get() const { return handle_; }
  void Set() const { SetEvent(handle_); }
  void Reset() const { ResetEvent(handle_); }
  bool IsSet() const { return WaitForSingleObject(handle_, 0) == WAIT_OBJECT_0; }
  // Generous bound: a test that gets this far without the event has failed anyway.
  bool Wait(DWORD ms = 10000) const { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }

 private:
  HANDLE handle_;
};

}  // namespace test
