// comunicacao-cli refused a port for permission, end to end: a directory is said to be no
// serial device, and a user the system really refuses (the program run as another user than
// root, whom no mode refuses) is told the device's owner, group and mode, and to join its
// group only where that helps.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cli_process.h"
#include "support/files.h"
#include "support/owned_file.h"
#include "support/peer_process.h"

namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

TEST(CliPermissionTest, ADirectoryIsNoSerialDevice) {
  test::TempDir dir;
  test::CliProcess cli({dir.Path()});
  EXPECT_EQ(cli.WaitForExit(), 1);
  EXPECT_EQ(cli.Stderr(), "comunicacao-cli: " + dir.Path() +
                              ": Erro ao abril a porta: a directory, not a serial device\n");
}

TEST(CliPermissionTest, AUserTheSystemRefusesIsToldWhatTheDeviceIsAndWhoMayOpenIt) {
  if (!test::MayGiveFilesAway()) GTEST_SKIP() << "running as another user needs root";
  if (!std::filesystem::exists(kSetpriv)) GTEST_SKIP() << "no " << kSetpriv;
  const std::optional<uid_t> nobody = test::NamedUserOtherThanRoot();
  if (!nobody) GTEST_SKIP() << "no named user but root";
  const passwd* user = getpwuid(*nobody);
  const std::string name = user->pw_name;
  const std::vector<std::string> asUser = {kSetpriv, "--reuid=" + std::to_string(*nobody),
                                           "--regid=" + std::to_string(user->pw_gid),
                                           "--clear-groups", CLI_PROGRAM};
  {
    // The build may lie where that user cannot reach it.
    std::vector<std::string> version = asUser;
    version.push_back("--version");
    test::PeerProcess probe(version);
    if (!probe.WaitForOutput("comunicacao-cli " COMUNICACAO_VERSION, 10000))
      GTEST_SKIP() << "the program cannot run as " << name << " here: " << probe.Output();
  }
  test::TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0711), 0);  // the user may reach the device, not list
  const std::string group = getgrgid(0)->gr_name;
  const struct {
    const char* name;
    mode_t mode;
    std::string advice;
  } cases[] = {
      {"its group may read and write", 0660,
       "only members of the group " + group + " may open it: sudo usermod -aG " + group + " " +
           name + ", then log in again"},
      {"only its owner may", 0600,
       "its group may not read and write it, so joining a group would not help"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string device = dir.File("ttyUSB" + std::to_string(n++));
    ASSERT_TRUE(test::MakeOwnedFile(device, 0, 0, c.mode));
    std::vector<std::string> run = asUser;
    run.push_back(device);
    test::PeerProcess cli(run);
    // Its end closes its output; then no signal can change how it ended.
    EXPECT_TRUE(cli.WaitForOutputEnd(10000));
    const test::PeerProcess::Ending ending = cli.End();
    EXPECT_FALSE(ending.killed);
    EXPECT_EQ(ending.status, 1);
    std::string mode = c.mode == 0660 ? "-rw-rw----" : "-rw-------";
    EXPECT_EQ(cli.Output(), "comunicacao-cli: " + device +
                                ": Erro ao abril a porta: Permission denied\n"
                                "comunicacao-cli: " +
                                device + " belongs to root, group " + group + ", mode " + mode +
                                "; this program runs as " + name +
                                "\ncomunicacao-cli: " + c.advice + "\n");
  }
}

}  // namespace
