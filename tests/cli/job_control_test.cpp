// comunicacao-cli as a job of a shell with job control: stopped, moved to the background,
// a line typed at the shell, brought back to the foreground. The keyboard is the program's
// only while it is in the terminal's foreground with single keys on.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

#include "job_shell.h"
#include "support/pty_pair.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

bool SameMode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

Bytes ToBytes(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

struct JobCase {
  const char* name;
  bool startInBackground;  // `cmd &`
  int stop;                // how it is stopped in the foreground first (0: not)
};

// In the background the program leaves the terminal alone: the line typed there is the
// shell's, and nothing stops the program (a read would, with SIGTTIN). Brought back, it takes
// single keys again before it reads: a key goes to the port without an Enter, and Ctrl-C ends.
TEST(JobControlTest, TheKeyboardIsTheProgramsOnlyInTheForeground) {
  const JobCase cases[] = {
      {"kill -TSTP, bg, fg", false, SIGTSTP},
      {"kill -STOP, bg, fg", false, SIGSTOP},
      {"cmd &, fg", true, 0},
  };
  for (const JobCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::PtyPair instrument;
    test::JobShell shell({instrument.SlavePath()}, c.startInBackground);
    const termios shellMode = shell.ShellMode();
    ASSERT_TRUE(shell.WaitForStderr(" open at ")) << shell.Stderr();
    if (!c.startInBackground) {
      ASSERT_TRUE(shell.WaitForStderr("Ctrl-C ends")) << shell.Stderr();
      shell.Type("a");
      ASSERT_EQ(instrument.Receive(1), ToBytes("a"));
      shell.SignalJob(c.stop);
      ASSERT_EQ(shell.WaitForStop(), c.stop);
      ASSERT_TRUE(shell.Background());
    }

    shell.Type("ls\n");
    EXPECT_EQ(shell.ReadLine(), "ls\n") << "the shell has the terminal";

    ASSERT_TRUE(shell.Foreground());
    shell.Type("k");
    EXPECT_EQ(instrument.Receive(1), ToBytes("k")) << "single keys are back after fg";
    shell.Type("\x03");
    EXPECT_EQ(shell.WaitForExit(), 128 + SIGINT) << shell.Stderr();
    EXPECT_TRUE(shell.OtherStops().empty()) << "stopped by signal " << shell.OtherStops()[0];
    EXPECT_TRUE(SameMode(shell.Mode(), shellMode)) << "the terminal's mode is back";
  }
}

}  // namespace
