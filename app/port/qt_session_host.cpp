#include "port/qt_session_host.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

#include "pump/exception_box.h"

namespace {

class QtTimer : public session::Timer {
 public:
  explicit QtTimer(std::function<void()> onFire) {
    timer_.setSingleShot(true);
    // Modbus frames are told apart by a few milliseconds.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout,
                     [onFire = std::move(onFire)] { exception_box::Guarded([&] { onFire(); }); });
  }
  void Arm(std::chrono::nanoseconds after) override {
    // QTimer counts whole milliseconds: round up, so it never fires early.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(after);
    timer_.start(std::max(ms, std::chrono::milliseconds(0)));
  }
  void Disarm() override { timer_.stop(); }
  bool Armed() const override { return timer_.isActive(); }

 private:
  QTimer timer_;
};

class QtDirectoryWatch : public session::DirectoryWatch {
 public:
  QtDirectoryWatch(const std::string& directory, std::function<void()> onChange)
      : watcher_(new QFileSystemWatcher) {
    watcher_->addPath(QString::fromStdString(directory));
    QObject::connect(
        watcher_, &QFileSystemWatcher::directoryChanged,
        [onChange = std::move(onChange)] { exception_box::Guarded([&] { onChange(); }); });
  }
  // May be destroyed from inside its own signal: the watcher goes at the loop's next round.
  ~QtDirectoryWatch() override {
    QObject::disconnect(watcher_, nullptr, nullptr, nullptr);
    watcher_->deleteLater();
  }

 private:
  QFileSystemWatcher* watcher_;
};

}  // namespace

std::unique_ptr<session::Timer> QtSessionHost::MakeTimer(std::function<void()> onFire) {
  return std::make_unique<QtTimer>(std::move(onFire));
}

std::unique_ptr<session::DirectoryWatch> QtSessionHost::WatchDirectory(
    const std::string& directory, std::function<void()> onChange) {
  return std::make_unique<QtDirectoryWatch>(directory, std::move(onChange));
}
