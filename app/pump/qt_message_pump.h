// Serves the platform's message queue of the user-interface thread from Qt's event loop, so
// the serial component's notification window (and with it OnReceiveData) gets its messages
// between the window's other events, inside message boxes and inside any nested loop.
//
// A QSocketNotifier watches the queue's wake-up descriptor, which is readable whenever a
// message waits (and may stay so until a look finds the queue empty). Each wake dispatches at most
// kBatch messages, in order, one at a time, and returns to Qt: a flood from the read thread then
// shares the loop with painting and input instead of starving them (the notifier fires again at
// once while messages remain). An exception from one message goes to the application's exception
// handling and the rest still run, so the queue never stalls. The notifier is off while a batch
// runs, so a nested loop started by a handler can neither re-enter the batch nor spin on the
// still-readable descriptor.
//
// The pump also sets Application->ProcessMessagesHook to let Qt handle its events, so that
// code which waits by processing messages (OpenPort's start-up wait) keeps the window alive.
//
// Thread rules (checked): construct, use and destroy on the user-interface thread, after the
// QApplication exists; one pump per thread.
#pragma once

#include <checks/owner_thread.h>

#include <QObject>

class QSocketNotifier;

class QtMessagePump : public QObject {
  Q_OBJECT
 public:
  static constexpr int kBatch = 256;

  explicit QtMessagePump(QObject* parent = nullptr);
  ~QtMessagePump() override;

  // Dispatches up to `limit` waiting messages; returns how many it dispatched.
  int DispatchWaiting(int limit = kBatch);

 private:
  void OnWake();
  void CheckOwnerThread() const;

  checks::OwnerThread owner_;
  QSocketNotifier* notifier_ = nullptr;
  bool dispatching_ = false;
};
