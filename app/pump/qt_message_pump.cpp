#include "pump/qt_message_pump.h"

#include <checks/check.h>
#include <platform/message_pump.h>
#include <platform/vcl.h>
#include <platform/winapi.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "pump/exception_box.h"

QtMessagePump::QtMessagePump(QObject* parent) : QObject(parent) {
  notifier_ = new QSocketNotifier(platform::MessageQueueWakeFd(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &QtMessagePump::OnWake);
  Application->ProcessMessagesHook = [] { QCoreApplication::processEvents(); };
}

QtMessagePump::~QtMessagePump() {
  CheckOwnerThread();
  Application->ProcessMessagesHook = nullptr;
}

void QtMessagePump::CheckOwnerThread() const {
  // The queue it serves is its thread's own, and its notifier lives in that thread's loop.
  COMUNICACAO_CHECK(owner_.IsCurrent(), "QtMessagePump: runs on the thread that made it");
}

void QtMessagePump::OnWake() {
  DispatchWaiting(kBatch);
}

int QtMessagePump::DispatchWaiting(int limit) {
  CheckOwnerThread();
  if (dispatching_) return 0;  // a batch further up the stack owns the queue
  struct Batch {
    QtMessagePump& pump;
    explicit Batch(QtMessagePump& p) : pump(p) {
      pump.dispatching_ = true;
      pump.notifier_->setEnabled(false);
    }
    ~Batch() {
      pump.notifier_->setEnabled(true);
      pump.dispatching_ = false;
    }
  } batch(*this);

  int dispatched = 0;
  MSG msg;
  while (dispatched < limit && PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    ++dispatched;
    if (msg.message == WM_QUIT) {
      QCoreApplication::quit();
      continue;
    }
    try {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } catch (...) {
      exception_box::HandleCurrentException();
    }
  }
  return dispatched;
}
