// Files with a chosen owner, group and mode, standing in for device nodes in tests of what a
// user refused a port is told, and user ids to be that user. Giving a file away needs root
// (the suites run as root here and in CI); a test that needs it skips without it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace test {

// This process may give files away (chown).
bool MayGiveFilesAway();

// Makes the plain file `path` with this owner, group and mode.
::testing::AssertionResult MakeOwnedFile(const std::string& path, uid_t owner, gid_t group,
                                         mode_t mode);

// A user other than root that the system's database names (nobody), if there is one.
std::optional<uid_t> NamedUserOtherThanRoot();
// Ids the database has no name for.
uid_t UnnamedUserId();
gid_t UnnamedGroupId();

}  // namespace test
