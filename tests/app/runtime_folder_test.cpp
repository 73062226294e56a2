// Started where no login session gave a runtime folder (XDG_RUNTIME_DIR unset: as root, over
// ssh, under Xvfb), the window gives Qt a private one of its own under the temporary folder, so
// Qt has nothing to warn about; what is planted at its name is neither followed nor used; Qt's
// other warnings still show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <filesystem>
#include <string>

#include "support/files.h"

namespace {

namespace fs = std::filesystem;

// Runs the window offscreen with its temporary folder in `temp` until its window is built
// (Qt's log of the window's slots being bound says so), then ends it; its output.
std::string OutputOfAStart(const std::string& temp, const QString& runtimeDir = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("XDG_RUNTIME_DIR");
  if (!runtimeDir.isEmpty()) env.insert("XDG_RUNTIME_DIR", runtimeDir);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TMPDIR", QString::fromStdString(temp));
  env.insert("XDG_CONFIG_HOME", QString::fromStdString(temp + "/config"));  // not the user's
  env.insert("QT_LOGGING_RULES", "qt.core.qmetaobject.connectslotsbyname=true");
  QProcess program;
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::MergedChannels);
  // A style Qt does not have: its warning shows that Qt's warnings still reach standard error.
  program.start(QStringLiteral(WINDOW_PROGRAM), {"-style", "no-such-style"});
  QByteArray output;
  while (!output.contains("on_btnStart_clicked")) {
    if (!program.waitForReadyRead(10000)) {
      ADD_FAILURE() << "the window was not built within 10 s; it printed:\n"
                    << output.toStdString();
      break;
    }
    output += program.readAll();
  }
  program.kill();
  program.waitForFinished(5000);
  output += program.readAll();
  return output.toStdString();
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The folders a start made beside the named one.
int FreshFolders(const std::string& temp, const std::string& named) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator(temp)) {
    const std::string path = entry.path().string();
    if (path.rfind(named + "-", 0) == 0 && ModeOf(path) == (S_IFDIR | 0700)) ++count;
  }
  return count;
}

TEST(RuntimeFolderTest, QtGetsAPrivateFolderAndHasNothingToWarnAbout) {
  enum class Planted { kNothing, kLink, kOwnFolderOpen, kOthersFolder };
  const struct {
    const char* name;
    Planted planted;
    bool usesTheName;
  } cases[] = {
      {"nothing there", Planted::kNothing, true},
      {"a symbolic link planted at its name", Planted::kLink, false},
      {"its own folder, open to all", Planted::kOwnFolderOpen, true},
      {"another user's folder", Planted::kOthersFolder, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.planted == Planted::kOthersFolder && geteuid() != 0) continue;  // needs chown
    test::TempDir temp;
    const std::string named = temp.File("comunicacao-runtime-" + std::to_string(geteuid()));
    const std::string elsewhere = temp.File("elsewhere");
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0755), 0);
    ASSERT_EQ(chmod(elsewhere.c_str(), 0755), 0);
    if (c.planted == Planted::kLink) {
      ASSERT_EQ(symlink(elsewhere.c_str(), named.c_str()), 0);
    }
    if (c.planted == Planted::kOwnFolderOpen || c.planted == Planted::kOthersFolder) {
      ASSERT_EQ(mkdir(named.c_str(), 0700), 0);
      ASSERT_EQ(chmod(named.c_str(), c.planted == Planted::kOwnFolderOpen ? 0755 : 0700), 0);
    }
    if (c.planted == Planted::kOthersFolder) {
      ASSERT_EQ(chown(named.c_str(), 65534, 65534), 0);
    }

    const std::string output = OutputOfAStart(temp.Path());
    EXPECT_EQ(output.find("XDG_RUNTIME_DIR"), std::string::npos) << output;
    EXPECT_EQ(output.find("QStandardPaths"), std::string::npos) << output;
    EXPECT_NE(output.find("no-such-style"), std::string::npos) << output;

    // What was planted is as it was, and nothing went into where a link led.
    EXPECT_EQ(ModeOf(elsewhere), S_IFDIR | 0755);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (c.planted == Planted::kLink) {
      EXPECT_EQ(fs::read_symlink(named), elsewhere);
    }
    struct stat st {};
    ASSERT_EQ(lstat(named.c_str(), &st), 0);
    if (c.planted == Planted::kOthersFolder) {
      EXPECT_EQ(st.st_uid, 65534u);
    }
    if (c.usesTheName) {
      EXPECT_EQ(st.st_mode, S_IFDIR | 0700);
      EXPECT_EQ(st.st_uid, geteuid());
    }
    EXPECT_EQ(FreshFolders(temp.Path(), named), c.usesTheName ? 0 : 1);
  }
}

TEST(RuntimeFolderTest, AFolderGivenIsLeftToQt) {
  test::TempDir temp;
  const std::string given = temp.File("given");
  ASSERT_EQ(mkdir(given.c_str(), 0700), 0);
  const std::string output = OutputOfAStart(temp.Path(), QString::fromStdString(given));
  EXPECT_EQ(output.find("QStandardPaths"), std::string::npos) << output;
  for (const auto& entry : fs::directory_iterator(temp.Path()))
    EXPECT_EQ(entry.path().filename().string().rfind("comunicacao-runtime", 0), std::string::npos)
        << entry.path();
}

}  // namespace
