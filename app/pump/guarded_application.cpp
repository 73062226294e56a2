#include "pump/guarded_application.h"

#include "pump/exception_box.h"

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    exception_box::HandleCurrentException();
  }
  return false;
}
