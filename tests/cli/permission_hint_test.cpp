#include "permission_hint.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

TEST(PermissionHint, NamesTheGroupThatOwnsTheDeviceAndHowToJoinIt) {
  EXPECT_EQ(cli::PermissionHintForGroup("dialout"),
            "only members of the group dialout may open it: sudo usermod -aG dialout \"$USER\", "
            "then log in again");

  // A file of this process's group stands in for a device node of its group.
  char path[] = "/tmp/permission-hint-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  const struct group* own = getgrgid(getegid());
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(cli::PermissionHint(path), cli::PermissionHintForGroup(own->gr_name));
  unlink(path);

  // A name that is no file (COM1, a gone device): Debian's group for serial ports.
  EXPECT_EQ(cli::PermissionHint("COM1"), cli::PermissionHintForGroup("dialout"));
}

}  // namespace
