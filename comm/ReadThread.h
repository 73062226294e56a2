// TReadThread: the receive side of an open port.
//
// It sleeps in one wait on the close event, an outstanding comm-event wait (line errors) and an
// outstanding read. Every received burst goes to the notification window as MSG_COMM_DATA in
// a new data block; every line error as a "Comm Event: " text the same way. A failed step
// posts MSG_COMM_HANGUP and ends the thread; the close event seen in the main wait ends it
// quietly.
//
// Thread rules: FCommFile, FCloseEvent, FNotifyWnd, FCredit and FStatus are written by the
// owner while the thread is suspended and only read afterwards (the credit and the gate guard
// themselves). Everything else is the thread's own.
#pragma once

#include <comm/CommEventText.h>
#include <comm/DeliveryCredit.h>
#include <comm/PortStatusGate.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <memory>
#include <string>

class TReadThread : public TThread {
 public:
  static constexpr DWORD kReadBufferSize = 2048;

  TReadThread() : TThread(true) {}
  // Run uses this object's members: they must outlive it. The owner always resumes the thread
  // right after creating it, so this never waits for a body that was never started.
  ~TReadThread() override { WaitFor(); }

  HANDLE FCommFile = nullptr;
  HANDLE FCloseEvent = nullptr;
  HWND FNotifyWnd = nullptr;
  // Which opening this thread serves; its hang-up request carries it (see TSerialLine).
  LPARAM FOpening = 0;
  // Set with the three above; none: no bound on the blocks in flight.
  std::shared_ptr<DeliveryCredit> FCredit;
  // Set with the three above; none: the thread calls the port directly (it is then the only
  // one that asks the port for its errors).
  std::shared_ptr<PortStatusGate> FStatus;

 protected:
  void Run() override;

 private:
  bool SetupCommEvent(OVERLAPPED& commRecord, DWORD& mask);
  bool HandleCommEvent(OVERLAPPED* commRecord, DWORD& mask, bool collect);
  bool SetupReadEvent(OVERLAPPED& readRecord, BYTE* buffer, DWORD toRead, DWORD& count);
  bool HandleReadEvent(OVERLAPPED& readRecord, BYTE* buffer, DWORD& count);
  bool DeliverData(const BYTE* bytes, DWORD count);
  bool PostData(void* block, DWORD count);
  void PostHangup();
  // The port's calls, through FStatus when there is one.
  BOOL StartRead(BYTE* buffer, DWORD toRead, DWORD& count, OVERLAPPED& readRecord);
  BOOL CollectRead(OVERLAPPED& readRecord, DWORD& count);
  BOOL TakeLineErrors(DWORD* errors);
  // Reports line errors that another call collected while no comm-event wait was set up.
  void ReportKeptErrors(HANDLE commEvent);
  bool PostErrorText(DWORD errors);
  bool CloseEventIsSet();
  // Ends what is still outstanding and waits for each to report its end, so nothing can write
  // into Run's records, words or buffer after it returns.
  void EndOutstanding(OVERLAPPED& readRecord, OVERLAPPED& commRecord);

  // Whether an operation started by this thread has not yet been collected.
  bool FReadOutstanding = false;
  bool FCommEventOutstanding = false;
};
