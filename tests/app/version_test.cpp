// The window program's command line: "--version" prints the version and ends, without a
// display and without opening a window, whatever Qt options come with it.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <filesystem>

namespace {

// An environment where no window could open: a program that tried would fail or say so.
QProcessEnvironment WithoutDisplay() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  return env;
}

struct Finished {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

Finished RunProgram(const QStringList& arguments, const QProcessEnvironment& env,
                    const QString& stdoutFile = {}) {
  QProcess program;
  program.setProcessEnvironment(env);
  if (!stdoutFile.isEmpty()) program.setStandardOutputFile(stdoutFile);
  program.start(QStringLiteral(WINDOW_PROGRAM), arguments);
  // A window left open would never end: the bound catches it.
  if (!program.waitForFinished(10000)) {
    program.kill();
    program.waitForFinished(5000);
    ADD_FAILURE() << "still running after 10 s: a window opened?";
    return {};
  }
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  return {program.exitCode(), program.readAllStandardOutput(), program.readAllStandardError()};
}

TEST(WindowVersionTest, VersionPrintsTheVersionAndEndsWithoutAWindow) {
  QProcessEnvironment offscreen = QProcessEnvironment::systemEnvironment();
  offscreen.insert("QT_QPA_PLATFORM", "offscreen");
  const struct {
    const char* name;
    QStringList arguments;
    QProcessEnvironment env;
  } cases[] = {
      {"no display", {"--version"}, WithoutDisplay()},
      {"a display it could open", {"--version"}, offscreen},
      {"after Qt's options",
       {"-platform", "offscreen", "-style", "fusion", "--version"},
       WithoutDisplay()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Finished run = RunProgram(c.arguments, c.env);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.toStdString(), "comunicacao " PROJECT_VERSION "\n");
    EXPECT_EQ(run.err.toStdString(), "");
  }
}

// Without --version the program is the window: with no display it says so and fails, so the
// cases above did not pass by accident.
TEST(WindowVersionTest, WithoutVersionItWantsADisplay) {
  const Finished run = RunProgram({}, WithoutDisplay());
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out.toStdString(), "");
  EXPECT_NE(run.err.indexOf("needs a graphical display"), -1) << run.err.toStdString();
}

TEST(WindowVersionTest, AVersionThatCannotBeWrittenIsAFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "this machine has no /dev/full";
  const Finished run = RunProgram({"--version"}, WithoutDisplay(), QStringLiteral("/dev/full"));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err.toStdString(),
            "comunicacao: cannot write the version: No space left on device\n");
}

}  // namespace
