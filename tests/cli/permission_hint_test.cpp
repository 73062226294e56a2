// What the console program tells a user refused a port for permission, from the facts of
// files made with each case's owner, group and mode and for a user given by id: a group is
// advised only where its members may read and write the device and the user is not root.
#include "permission_hint.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/files.h"
#include "support/owned_file.h"

namespace {

using Lines = std::vector<std::string>;

TEST(PermissionHint, NamesTheDeviceAndAdvisesAGroupOnlyWhereOneHelps) {
  if (!test::MayGiveFilesAway()) GTEST_SKIP() << "giving files away needs root";
  const std::optional<uid_t> nobody = test::NamedUserOtherThanRoot();
  if (!nobody) GTEST_SKIP() << "no named user but root";
  const std::string user = getpwuid(*nobody)->pw_name;
  const std::string group = getgrgid(0)->gr_name;
  const struct {
    const char* name;
    mode_t mode;
    uid_t user;
    std::string facts;  // the first line, after the path
    std::string advice;
  } cases[] = {
      {"the group's members may", 0660, *nobody,
       " belongs to root, group " + group + ", mode -rw-rw----; this program runs as " + user,
       "only members of the group " + group + " may open it: sudo usermod -aG " + group + " " +
           user + ", then log in again"},
      {"the group may not write", 0640, *nobody,
       " belongs to root, group " + group + ", mode -rw-r-----; this program runs as " + user,
       "its group may not read and write it, so joining a group would not help"},
      {"root", 0660, 0,
       " belongs to root, group " + group + ", mode -rw-rw----; this program runs as root",
       "even root may not open it: something other than its mode forbids it (a security "
       "policy, or a file system mounted nodev)"},
  };
  test::TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("ttyUSB" + std::to_string(n++));
    ASSERT_TRUE(test::MakeOwnedFile(path, 0, 0, c.mode));
    const session::PermissionFacts facts = session::PermissionFactsFor(path, c.user);
    EXPECT_EQ(cli::PermissionReason(facts), "") << "the system's own reason stands";
    EXPECT_EQ(cli::PermissionHints(facts), (Lines{path + c.facts, c.advice}));
  }
}

TEST(PermissionHint, ADirectoryIsNoSerialDeviceAndAFileNotSeenGetsNoAdvice) {
  test::TempDir dir;
  const session::PermissionFacts folder = session::PermissionFactsFor(dir.Path(), 1000);
  EXPECT_EQ(cli::PermissionReason(folder), "a directory, not a serial device");
  EXPECT_EQ(cli::PermissionHints(folder), Lines{});

  const session::PermissionFacts gone = session::PermissionFactsFor(dir.File("gone"), 1000);
  EXPECT_EQ(cli::PermissionReason(gone), "");
  EXPECT_EQ(cli::PermissionHints(gone), Lines{});
}

// The names come from outside (the command line, the user database): shown escaped.
TEST(PermissionHint, NamesAreShownSafely) {
  session::PermissionFacts facts;
  facts.path = "/tmp/\x1b]0;x\x07";
  facts.examined = true;
  facts.owner = "o";
  facts.group = "g\x1b";
  facts.mode = S_IFCHR | 0660;
  facts.groupMayReadWrite = true;
  facts.user = "u";
  EXPECT_EQ(cli::PermissionHints(facts),
            (Lines{"/tmp/\\e]0;x\\x07 belongs to o, group g\\e, mode crw-rw----; this program "
                   "runs as u",
                   "only members of the group g\\e may open it: sudo usermod -aG g\\e u, then log "
                   "in again"}));
}

}  // namespace
