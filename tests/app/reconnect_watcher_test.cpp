// The reconnection's watcher: which path it watches for a name, Due() when a watched name
// comes back (its directory watched, or the nearest one above it that exists), on Qt's file
// watcher and timers. The back-off for names with no path is the line session's, tested there.
#include "port/reconnect_watcher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QSignalSpy>
#include <fstream>

#include "app_test_support.h"
#include "support/files.h"

namespace {

using apptest::WaitUntil;

TEST(ReconnectWatcher, WatchesThePathANameOpens) {
  struct Case {
    QString name;
    QString path;
  };
  for (const Case& c :
       {Case{"COM1", "/dev/ttyS0"}, Case{"com12", "/dev/ttyS11"}, Case{"\\\\.\\COM3", "/dev/ttyS2"},
        Case{"/dev/ttyUSB0", "/dev/ttyUSB0"}, Case{"/tmp/porta", "/tmp/porta"},
        Case{"socket://localhost:2000", ""}, Case{"rfc2217://10.0.0.5:3000", ""},
        Case{"sim:balanca", ""}, Case{"COM0", ""}}) {
    SCOPED_TRACE(c.name.toStdString());
    EXPECT_EQ(ReconnectWatcher::PathToWatch(c.name), c.path);
  }
}

TEST(ReconnectWatcher, SaysDueWhenTheNameAppearsUnderADirectoryThatCameLater) {
  test::TempDir dir;
  const std::string sub = dir.File("serial");
  const std::string link = sub + "/by-id";
  ReconnectWatcher watcher;
  QSignalSpy due(&watcher, &ReconnectWatcher::Due);
  watcher.Watch(QString::fromStdString(link));
  // The directory does not exist yet: the one above it is watched, and nothing else runs.
  EXPECT_EQ(watcher.WatchedDirectories(), QStringList{QString::fromStdString(dir.Path())});
  EXPECT_FALSE(watcher.TimerActive());

  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_TRUE(WaitUntil(
      [&] { return watcher.WatchedDirectories() == QStringList{QString::fromStdString(sub)}; }));
  EXPECT_EQ(due.count(), 0);
  std::ofstream(link) << "";
  ASSERT_TRUE(WaitUntil([&] { return due.count() >= 1; }));
  ASSERT_EQ(due.count(), 1);

  // Present but not opening: five quick tries, then quiet until the directory changes.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    watcher.TryAgainLater();
    ASSERT_TRUE(watcher.TimerActive());
    ASSERT_TRUE(WaitUntil([&] { return due.count() >= 2 + i; }));
    ASSERT_EQ(due.count(), 2 + i);
  }
  watcher.TryAgainLater();
  EXPECT_FALSE(watcher.TimerActive());
  watcher.Stop();
  EXPECT_TRUE(watcher.WatchedDirectories().isEmpty());
}

}  // namespace
