// The program's QApplication. Its notify() is a last line of defence: an exception that some
// slot let escape (every handler of the window is guarded on its own) goes to the application's
// exception handling instead of unwinding through Qt and ending the program.
#pragma once

#include <QApplication>

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

  bool notify(QObject* receiver, QEvent* event) override;
};
