// The window's own command line: a port and its settings spelt as the console program spells
// them, read after Qt took its options; a bad one ends the program with the usage on standard
// error and status 2 before any window opens, and a port given is opened at the start.
#include "start_options.h"

#include <gtest/gtest.h>
#include <support/pty_pair.h>
#include <support/tty_speed.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QThread>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "port/line_status_bar.h"
#include "port/window_settings.h"

namespace {

StartParse Parse(std::vector<std::string> words) {
  words.insert(words.begin(), "comunicacao");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  return ParseStartOptions(static_cast<int>(words.size()), argv.data());
}

TEST(StartOptions, TakeAPortAndTheConsoleProgramsSpellingsOfItsSettings) {
  const StartParse none = Parse({});
  EXPECT_EQ(none.action, StartParse::Action::kStart);
  EXPECT_TRUE(none.options.port.empty()) << "as the desktop entry starts it: nothing to open";
  EXPECT_FALSE(none.options.speed || none.options.dataBits || none.options.parity ||
               none.options.stopBits || none.options.flow);

  for (const auto& words : std::vector<std::vector<std::string>>{
           {"/dev/ttyUSB0", "-b", "4800", "-d", "7", "-P", "e", "-S", "2", "--flow", "rtscts"},
           {"--speed=4800", "--data-bits=7", "--parity=EVEN", "--stop-bits", "2", "--flow=rtscts",
            "/dev/ttyUSB0"},
           {"-b4800", "-d7", "-Peven", "-S2", "/dev/ttyUSB0", "--flow", "RtsCts"}}) {
    SCOPED_TRACE(words.front());
    const StartParse parse = Parse(words);
    ASSERT_EQ(parse.action, StartParse::Action::kStart) << parse.error;
    const StartOptions& o = parse.options;
    EXPECT_EQ(o.port, "/dev/ttyUSB0");
    EXPECT_EQ(o.speed, 4800);
    EXPECT_EQ(o.dataBits, 7);
    EXPECT_EQ(o.parity, pEven);
    EXPECT_EQ(o.stopBits, sb2_0);
    EXPECT_EQ(o.flow, fcRtsCts);
  }
  EXPECT_EQ(Parse({"-S", "1.5", "loop://"}).options.stopBits, sb1_5);
  EXPECT_EQ(Parse({"--help"}).action, StartParse::Action::kHelp);
  EXPECT_EQ(Parse({"-h"}).action, StartParse::Action::kHelp);
}

TEST(StartOptions, ABadOptionOrValueIsOneLineNamingIt) {
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"-b", "fast"},
       "--speed: 'fast' is not a speed (a whole number of bits per second above 0)"},
      {{"--speed=0"}, "--speed: '0' is not a speed (a whole number of bits per second above 0)"},
      {{"-d", "9"}, "--data-bits: '9' is not 5, 6, 7 or 8"},
      {{"--parity", "strange"}, "--parity: 'strange' is not none, odd, even, mark or space"},
      {{"-S", "3"}, "--stop-bits: '3' is not 1, 1.5 or 2"},
      {{"--flow", "rts"}, "--flow: 'rts' is not none, rtscts or xonxoff"},
      {{"--parity", "e\x1b[2J"}, "--parity: 'e\\x1B[2J' is not none, odd, even, mark or space"},
      {{"/dev/ttyS0", "-b"}, "option '-b' needs a value"},
      {{"--flow"}, "option '--flow' needs a value"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--bogus=1"}, "unknown option '--bogus'"},
      {{"-x"}, "unknown option '-x'"},
      {{"--help=1"}, "option --help takes no value"},
      {{"/dev/ttyS0", "/dev/ttyS1"}, "unexpected argument '/dev/ttyS1'"},
      {{""}, "the port name is empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const StartParse parse = Parse(c.words);
    EXPECT_EQ(parse.action, StartParse::Action::kUsageError);
    EXPECT_EQ(parse.error, c.error);
  }
}

QProcessEnvironment Offscreen() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  return env;
}

struct Ended {
  bool ended = false;
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
};

// Runs the program; one that opened its window would not end, and the bound catches it.
Ended RunProgram(const QStringList& arguments) {
  QProcess program;
  program.setProcessEnvironment(Offscreen());
  program.start(QStringLiteral(WINDOW_PROGRAM), arguments);
  Ended run;
  run.ended = program.waitForFinished(10000);
  if (!run.ended) {
    program.kill();
    program.waitForFinished(5000);
  }
  run.exitCode = program.exitCode();
  run.out = program.readAllStandardOutput();
  run.err = program.readAllStandardError();
  return run;
}

TEST(WindowCommandLine, ABadOptionPrintsTheUsageAndEndsWithStatusTwo) {
  for (const QStringList& arguments :
       {QStringList{"-b", "fast", "/dev/ttyS0"}, QStringList{"--flow", "hardware"},
        QStringList{"--nonsense"}, QStringList{"-platform", "offscreen", "-d", "4"},
        QStringList{"/dev/ttyS0", "/dev/ttyS1"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const Ended run = RunProgram(arguments);
    ASSERT_TRUE(run.ended) << "a window opened";
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.startsWith("comunicacao: ")) << run.err.toStdString();
    EXPECT_NE(run.err.indexOf(kStartUsage), -1) << run.err.toStdString();
  }
}

// A platform named on the command line needs no display: the program goes on to its options
// rather than saying there is no display.
TEST(WindowCommandLine, APlatformOnTheCommandLineNeedsNoDisplay) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(WINDOW_PROGRAM), {"-platform", "offscreen", "--nonsense"});
  ASSERT_TRUE(program.waitForFinished(10000)) << "a window opened";
  EXPECT_EQ(program.exitCode(), 2);
  const QByteArray err = program.readAllStandardError();
  EXPECT_NE(err.indexOf("comunicacao: unknown option '--nonsense'"), -1) << err.toStdString();
}

TEST(WindowCommandLine, HelpPrintsTheUsageWithQtsOptionsAround) {
  for (const QStringList& arguments :
       {QStringList{"--help"}, QStringList{"-platform", "offscreen", "-h"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const Ended run = RunProgram(arguments);
    ASSERT_TRUE(run.ended) << "a window opened";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.toStdString(), kStartUsage);
    EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
  }
}

// Qt's options taken out first, the port on the command line is opened at its speed as the
// window starts: the line's far end sees the speed set.
TEST(WindowCommandLine, APortGivenIsOpenedAtTheStart) {
  test::PtyPair pty;
  ASSERT_NE(test::TtyOutputSpeed(pty.MasterFd()), 57600u);
  QProcess program;
  program.setProcessEnvironment(Offscreen());
  program.start(QStringLiteral(WINDOW_PROGRAM),
                {"-platform", "offscreen", QString::fromStdString(pty.SlavePath()), "-b", "57600",
                 "-P", "even"});
  ASSERT_TRUE(program.waitForStarted(10000));
  // The program runs on in its own process: this one waits, bounded, for the line to have
  // the speed asked (what a far end of a pseudo-terminal can see of the settings).
  QDeadlineTimer deadline(10000);
  while (test::TtyOutputSpeed(pty.MasterFd()) != 57600 && !deadline.hasExpired() &&
         program.state() == QProcess::Running)
    program.waitForFinished(50);
  EXPECT_EQ(test::TtyOutputSpeed(pty.MasterFd()), 57600u) << program.readAllStandardError().data();
  EXPECT_EQ(program.state(), QProcess::Running) << "the window stays open";
  program.kill();
  program.waitForFinished(5000);
}

}  // namespace

namespace {

using apptest::WindowTest;

// What the command line gives takes the remembered line's place, and opens as "Abre Porta"
// opens; the settings without boxes hold for the opening.
TEST_F(WindowTest, StartOptionsTakeTheRememberedLinesPlace) {
  test::PtyPair pty;
  window_settings::StoreLastLine({"/dev/ttyS3", "19200"});
  form.reset();
  form = std::make_unique<TForm1>();
  ASSERT_EQ(form->ComboBox1->currentText(), "/dev/ttyS3");

  StartOptions options;
  options.port = pty.SlavePath();
  options.speed = 4800;
  options.dataBits = 7;
  options.parity = pOdd;
  options.stopBits = sb2_0;
  options.flow = fcXonXoff;
  form->UseStartOptions(options);
  apptest::ShowAndActivate(form.get());
  EXPECT_EQ(form->ComboBox1->currentText(), QString::fromStdString(pty.SlavePath()));
  EXPECT_EQ(form->ComboBox2->currentText(), "4800");
  EXPECT_EQ(form->Status()->PortText(), QString::fromStdString(pty.SlavePath()));
  EXPECT_EQ(form->RequestedFlow(), fcXonXoff);
  EXPECT_EQ(form->SerialLine1->FlowControl(), fcXonXoff);

  form->btnStart->click();
  ASSERT_TRUE(form->SerialLine1->IsOpen()) << (errors.empty() ? "" : errors[0].text.toStdString());
  EXPECT_EQ(test::TtyOutputSpeed(pty.MasterFd()), 4800u);
  EXPECT_EQ(form->SerialLine1->ByteSize(), 7);
  EXPECT_EQ(form->SerialLine1->Parity(), pOdd);
  EXPECT_EQ(form->SerialLine1->StopBits(), sb2_0);
  // What the pty holds: it keeps no data bits or parity, and the status bar says so.
  EXPECT_EQ(form->Status()->LineText(),
            QString::fromUtf8("4800 8N2 (bits de dados e paridade não se aplicam)"));
}

}  // namespace
