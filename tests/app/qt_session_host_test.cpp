// The line session's host in the window, with the session's reconnection policy on it: Qt's
// file watcher sees a watched name come back under a directory that came later, and its timers
// make the quick tries. The policy itself (back-off, what is watched) is tested at the layer.
#include "port/qt_session_host.h"

#include <session/reconnect.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "app_test_support.h"
#include "support/files.h"

namespace {

using apptest::WaitUntil;

TEST(QtSessionHost, SaysDueWhenTheNameAppearsUnderADirectoryThatCameLater) {
  test::TempDir dir;
  const std::string sub = dir.File("serial");
  const std::string link = sub + "/by-id";
  QtSessionHost host;
  int due = 0;
  session::Reconnector reconnector(host.host, [&] { ++due; });
  reconnector.Start(link, host.Now());
  // The directory does not exist yet: the one above it is watched, and nothing else runs.
  EXPECT_EQ(reconnector.WatchedDirectory(), dir.Path());
  EXPECT_FALSE(reconnector.TryPending());

  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  ASSERT_TRUE(WaitUntil([&] { return reconnector.WatchedDirectory() == sub; }));
  EXPECT_EQ(due, 0);
  std::ofstream(link) << "";
  ASSERT_TRUE(WaitUntil([&] { return due >= 1; }));
  ASSERT_EQ(due, 1);

  // Present but not opening: five quick tries, then quiet until the directory changes.
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    reconnector.Failed();
    ASSERT_TRUE(reconnector.TryPending());
    ASSERT_TRUE(WaitUntil([&] { return due >= 2 + i; }));
    ASSERT_EQ(due, 2 + i);
  }
  reconnector.Failed();
  EXPECT_FALSE(reconnector.TryPending());
  reconnector.Stop();
  EXPECT_TRUE(reconnector.WatchedDirectory().empty());
}

}  // namespace
