// The facts of a port refused for permission, from files made with the owner, group and mode
// of each case and for a user given by id (the suite runs as root, whom no mode refuses): who
// owns the file, whether its group may read and write it, who was refused, whether it is a
// directory; and a refusal through the session carries them.
#include <grp.h>
#include <platform/testing.h>
#include <pwd.h>
#include <session/open_failure.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "session_fixture.h"
#include "support/files.h"
#include "support/owned_file.h"

namespace {

using session::PermissionFacts;
using session::PermissionFactsFor;

TEST(PermissionFacts, NameTheFilesOwnerGroupModeAndTheUserRefused) {
  if (!test::MayGiveFilesAway()) GTEST_SKIP() << "giving files away needs root";
  const std::optional<uid_t> nobody = test::NamedUserOtherThanRoot();
  if (!nobody) GTEST_SKIP() << "no named user but root";
  const std::string nobodyName = getpwuid(*nobody)->pw_name;
  const uid_t unnamedUser = test::UnnamedUserId();
  const gid_t unnamedGroup = test::UnnamedGroupId();
  const std::string rootGroup = getgrgid(0)->gr_name;
  struct Case {
    const char* name;
    uid_t owner;
    gid_t group;
    mode_t mode;
    uid_t user;
    std::string ownerName, groupName, userName;
    bool groupMayReadWrite, userIsRoot, joiningHelps;
  };
  const Case cases[] = {
      {"group may read and write", 0, 0, 0660, *nobody, "root", rootGroup, nobodyName, true, false,
       true},
      {"owner alone", 0, 0, 0600, *nobody, "root", rootGroup, nobodyName, false, false, false},
      {"group may only read", 0, 0, 0640, *nobody, "root", rootGroup, nobodyName, false, false,
       false},
      {"group may only write", 0, 0, 0620, *nobody, "root", rootGroup, nobodyName, false, false,
       false},
      {"root, whom no group helps", 0, 0, 0660, 0, "root", rootGroup, "root", true, true, false},
      {"ids without names", unnamedUser, unnamedGroup, 0660, unnamedUser + 1,
       std::to_string(unnamedUser), std::to_string(unnamedGroup), std::to_string(unnamedUser + 1),
       true, false, true},
  };
  test::TempDir dir;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("device" + std::to_string(n++));
    ASSERT_TRUE(test::MakeOwnedFile(path, c.owner, c.group, c.mode));
    const PermissionFacts facts = PermissionFactsFor(path, c.user);
    EXPECT_EQ(facts.path, path);
    EXPECT_TRUE(facts.examined);
    EXPECT_FALSE(facts.isDirectory);
    EXPECT_EQ(facts.owner, c.ownerName);
    EXPECT_EQ(facts.group, c.groupName);
    EXPECT_EQ(facts.mode, S_IFREG | c.mode);
    EXPECT_EQ(facts.user, c.userName);
    EXPECT_EQ(facts.groupMayReadWrite, c.groupMayReadWrite);
    EXPECT_EQ(facts.userIsRoot, c.userIsRoot);
    EXPECT_EQ(facts.JoiningTheGroupHelps(), c.joiningHelps);
  }
}

TEST(PermissionFacts, ADirectoryOrAFileThatCannotBeLookedAt) {
  test::TempDir dir;
  const std::string shared = dir.File("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 0770), 0);
  const PermissionFacts folder = PermissionFactsFor(shared, 1000);
  EXPECT_TRUE(folder.examined);
  EXPECT_TRUE(folder.isDirectory);
  EXPECT_TRUE(S_ISDIR(folder.mode));
  EXPECT_TRUE(folder.groupMayReadWrite);
  EXPECT_FALSE(folder.JoiningTheGroupHelps()) << "no group makes a directory a port";

  // Gone, or no file at all: only the name looked for and the user are known, and no group
  // is advised.
  for (const std::string& port : {dir.File("gone"), std::string("socket://localhost:1")}) {
    SCOPED_TRACE(port);
    const PermissionFacts facts = PermissionFactsFor(port, 0);
    EXPECT_FALSE(facts.examined);
    EXPECT_FALSE(facts.JoiningTheGroupHelps());
    EXPECT_EQ(facts.user, "root");
    EXPECT_TRUE(facts.owner.empty());
  }
  EXPECT_EQ(PermissionFactsFor("socket://localhost:1", 0).path, "");
  // A COM name is looked at where it opens.
  EXPECT_EQ(PermissionFactsFor("COM2", 0).path, "/dev/ttyS1");
}

TEST(PermissionFacts, TheModeReadsAsLsShowsIt) {
  const struct {
    std::uint32_t mode;
    const char* text;
  } cases[] = {
      {S_IFCHR | 0660, "crw-rw----"},  {S_IFDIR | 0700, "drwx------"},
      {S_IFREG | 0644, "-rw-r--r--"},  {S_IFREG | 04755, "-rwsr-xr-x"},
      {S_IFREG | 02640, "-rw-r-S---"}, {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFDIR | 01770, "drwxrwx--T"}, {S_IFLNK | 0777, "lrwxrwxrwx"},
  };
  for (const auto& c : cases) EXPECT_EQ(session::ModeText(c.mode), c.text) << c.text;
}

TEST(PermissionFacts, OnlyARefusalForPermissionLooksAtTheFile) {
  test::TempDir dir;
  const session::OpenFailure denied = session::RefusalOf(dir.Path(), "x", ERROR_ACCESS_DENIED);
  ASSERT_TRUE(denied.permission);
  EXPECT_TRUE(denied.permission->isDirectory);
  // This program's own (real) user.
  EXPECT_EQ(denied.permission->userIsRoot, getuid() == 0);
  for (DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_SHARING_VIOLATION}, DWORD{0}})
    EXPECT_FALSE(session::RefusalOf(dir.Path(), "x", code).permission) << code;
}

class PermissionRefusalTest : public sessiontest::SessionFixture {};

// Through the component: a directory is refused by the system itself; a device refused for
// permission (here the platform's fault, since root is refused nothing) carries its facts.
TEST_F(PermissionRefusalTest, TheRecordOfTheRefusalCarriesTheFacts) {
  test::TempDir dir;
  line.SetCommPort(dir.Path());
  EXPECT_FALSE(session->Open());
  const session::OpenFailure& folder = Last(session::RecordKind::kOpenFailed).record.failure;
  EXPECT_EQ(folder.code, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  ASSERT_TRUE(folder.permission);
  EXPECT_TRUE(folder.permission->isDirectory);

  const std::string device = dir.File("device");
  std::ofstream(device).put('\n');
  ASSERT_EQ(chmod(device.c_str(), 0660), 0);
  platform::testing::InjectFault({platform::testing::FaultKind::CreateFile, ERROR_ACCESS_DENIED});
  line.SetCommPort(device);
  EXPECT_FALSE(session->Open());
  const session::OpenFailure& refused = Last(session::RecordKind::kOpenFailed).record.failure;
  ASSERT_TRUE(refused.permission);
  EXPECT_EQ(refused.permission->path, device);
  EXPECT_TRUE(refused.permission->examined);
  EXPECT_FALSE(refused.permission->isDirectory);
  EXPECT_TRUE(refused.permission->groupMayReadWrite);
}

}  // namespace
