// Port names and speeds that are no good get their clear error, and the component goes on:
// after each, it is closed, holds nothing, and opens a real line at once.
#include <comm/SerialLine.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <thread>

#include "proof_support.h"
#include "support/files.h"
#include "support/pty_pair.h"
#include "support/pump.h"

namespace {

// Both texts are compared whole, so their spelling and the trailing blank of the second count. In
// the cases below the second goes to names that lead to something existing that is not a serial
// line, while missing names, directories and sockets get the first.
const std::string kNoDevice = "Erro ao abril a porta";
const std::string kNotAPort = "File handle is not a comm handle. ";

// The component still works: it opens a fresh line, and a byte crosses each way.
void ExpectItGoesOn(TSerialLine& line) {
  test::PtyPair pty;
  std::size_t received = 0;
  // The bytes may arrive split over several calls, so the counts are added up and the wait below
  // is for the total.
  line.SetOnReceiveData([&](void*, std::uint16_t n) { received += n; });
  line.SetCommPort(pty.SlavePath());
  ASSERT_TRUE(line.OpenPort());
  ASSERT_TRUE(line.SendData("?", 1));
  EXPECT_EQ(pty.Receive(1).size(), 1u);
  pty.Send(std::vector<std::uint8_t>(2048, 'x'));
  EXPECT_TRUE(test::PumpUntil([&] { return received >= 2048; }));
  line.ClosePort();
  proof::DrainMessages();
  // The handler holds a reference to the local `received`, so it is removed before this function
  // returns; `line` outlives the call.
  line.SetOnReceiveData({});
}

// Opens `port`; returns the ECommsError text, or "" when it opened (and then closes it).
std::string OpenOutcome(TSerialLine& line, const std::string& port) {
  line.SetCommPort(port);
  try {
    // This text equals neither expected error nor "", so a quiet false fails the caller's
    // comparison instead of passing as an opening.
    if (!line.OpenPort()) return "OpenPort returned false";
  } catch (const ECommsError& e) {
    // A failed opening must leave the line closed by itself, as nothing on this path calls
    // ClosePort.
    EXPECT_FALSE(line.IsOpen());
    return e.Message;
  }
  line.ClosePort();
  return "";
}

class BadInput : public ::testing::Test {
 protected:
  // Runs while `line` and `dir` still exist, as they did when the baseline was taken, so a
  // difference comes from the test body. What a test opens for itself must be released before its
  // body ends.
  void TearDown() override {
    proof::DrainMessages();
    const proof::Holdings now = proof::Holdings::NowWithThreadsAtMost(before.threads);
    EXPECT_EQ(now.descriptors, before.descriptors);
    EXPECT_EQ(now.threads, before.threads);
    EXPECT_EQ(now.localBlocks, before.localBlocks);
    EXPECT_EQ(now.handles, before.handles);
  }

  test::TempDir dir;
  TSerialLine line{nullptr};
  // Members are initialised in the order of declaration. Standing last, the baseline already
  // includes whatever the directory and the unopened line hold; moved up, it would miss them.
  const proof::Holdings before = proof::Holdings::Baseline();
};

TEST_F(BadInput, PortNamesThatAreNoPortGetTheirErrorAndTheComponentGoesOn) {
  const std::string regular = dir.File("plain file.txt");
  std::ofstream(regular) << "not a port";
  const std::string fifo = dir.File("a fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = dir.File("sock");
  // bind() alone creates the socket's file, which is all the case needs; nothing listens on it.
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* what;
    std::string port;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", "", kNoDevice},
      {"blanks", "   ", kNoDevice},
      {"very long", std::string(100000, 'a'), kNoDevice},
      {"a path component too long", "/tmp/" + std::string(300, 'b'), kNoDevice},
      {"deeply nested missing path", std::string(2000, '/') + "x", kNoDevice},
      {"a directory", dir.Path(), kNoDevice},
      {"a directory with a slash", dir.Path() + "/", kNoDevice},
      {"a FIFO nobody writes", fifo, kNotAPort},
      {"a socket", socketPath, kNoDevice},
      {"a regular file with a blank in its name", regular, kNotAPort},
      {"/dev/null", "/dev/null", kNotAPort},
      {"/dev/zero", "/dev/zero", kNotAPort},
      {"spaces and non-ASCII, missing", dir.File("porta série ñ 1"), kNoDevice},
      {"not UTF-8, missing", dir.File("\xff\xfe\x80"), kNoDevice},
      {"a control character, missing", dir.File("a\tb\nc"), kNoDevice},
      {"COM name out of range", "COM0", kNoDevice},
      {"COM name with junk", "COM2x", kNoDevice},
  };
  // All cases share one `line`, so anything a failed opening left behind would also meet the next
  // name.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OpenOutcome(line, c.port), c.error);
    EXPECT_FALSE(line.IsOpen());
    // The line is already closed here, so this checks that closing once more does no harm.
    EXPECT_NO_THROW(line.ClosePort());
  }
  // Closed by hand because TearDown compares the number of descriptors with the baseline.
  close(listener);
  ExpectItGoesOn(line);
}

TEST_F(BadInput, ANameWithSpacesAndNonAsciiThatLeadsToALineOpensIt) {
  test::PtyPair pty;
  const std::string link = dir.File("Porta série Nº 1 (instrumento)");
  // The link's own name has the blanks and the non-ASCII letters; the pty's path behind it is left
  // as it is.
  ASSERT_EQ(symlink(pty.SlavePath().c_str(), link.c_str()), 0);
  std::size_t received = 0;
  line.SetOnReceiveData([&](void*, std::uint16_t n) { received += n; });
  line.SetCommPort(link);
  ASSERT_TRUE(line.OpenPort());
  ASSERT_TRUE(line.SendData("\x05", 1));
  EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});
  pty.Send(std::vector<std::uint8_t>(2048, 'y'));
  EXPECT_TRUE(test::PumpUntil([&] { return received >= 2048; }));
  line.ClosePort();
}

TEST_F(BadInput, APathThatChangesWhileOpeningGivesAnOpeningOrAClearError) {
  // Another thread keeps swapping what the name leads to: a line, a regular file, nothing.
  test::PtyPair pty;
  const std::string regular = dir.File("regular");
  std::ofstream(regular) << "x";
  const std::string name = dir.File("port");
  const std::string staged = dir.File("port.next");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string targets[] = {pty.SlavePath(), regular, dir.File("gone")};
    for (unsigned i = 0; !stop.load(); ++i) {
      // symlink() refuses a name that exists, so a leftover from a failed rename has to go first.
      unlink(staged.c_str());
      // The link is built aside and renamed over the name, which replaces it in one step: an
      // opening sees the old target or the new one, never a gap caused by the swap itself.
      if (symlink(targets[i % 3].c_str(), staged.c_str()) == 0)
        rename(staged.c_str(), name.c_str());
      // This makes the name itself vanish at times. As 3 and 7 share no factor, the removal
      // follows each target in turn: i = 6 the line, 13 the regular file, 20 the dangling link.
      if (i % 7 == 6) unlink(name.c_str());
    }
  });
  const int tries = static_cast<int>(proof::Sized(60, 1000));
  int opened = 0;
  for (int i = 0; i < tries; ++i) {
    const std::string outcome = OpenOutcome(line, name);
    // Which outcome comes up depends on timing, so the openings are only counted and printed; the
    // test demands no particular number of them.
    if (outcome.empty()) {
      ++opened;
    } else {
      EXPECT_TRUE(outcome == kNoDevice || outcome == kNotAPort) << outcome;
    }
    proof::DrainMessages();
  }
  stop = true;
  swapper.join();
  std::printf("proof: path changing while opening: %d of %d openings reached the line\n", opened,
              tries);
  ExpectItGoesOn(line);
}

TEST_F(BadInput, SpeedsNoLineHasStillOpenAndCloseCleanly) {
  // Whatever number the speed box let through reaches OpenPort, which does not look at what
  // the device made of it; the line must still open, carry bytes and close.
  for (std::int32_t speed : {0, 1, -1, -9600, 50, 18200, 33600, 56400, 4000000, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(speed);
    line.SetBaudRate(speed);
    ExpectItGoesOn(line);
    // A failed ASSERT inside the helper returns only from the helper, so the loop has to stop here
    // itself.
    if (HasFatalFailure()) return;
  }
}

TEST_F(BadInput, SpeedTextsThatAreNoWholeNumberGetTheConversionError) {
  // Leading blanks are allowed, but not a leading tab or anything after the digits. 2147483648 is
  // one above INT_MAX, and $100000000 needs 33 bits. The text with a NUL gets its length, 5,
  // spelled out, and its literal is split so that the zeros after \0 are not read as part of the
  // octal escape.
  const std::vector<std::string> texts = {
      "",
      " ",
      "   ",
      "+",
      "-",
      "$",
      "+-5",
      "--5",
      " - 5",
      "$-5",
      "-$",
      " -$10",
      "$$5",
      "2147483648",
      "-2147483649",
      "$100000000",
      "99999999999999999999999",
      "1e3",
      "12x",
      "12 ",
      "1 2",
      "0x10",
      "$G",
      "\t9600",
      "9600\n",
      std::string("96\0"
                  "00",
                  5),
      "\xd9\xa1\xd9\xa2",          // Arabic-Indic 12
      "\xef\xbc\x91\xef\xbc\x92",  // full-width 12
      "\xc2\xb9",                  // superscript one
      "9600\xc2\xa0",              // no-break space
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(::testing::PrintToString(text));
    try {
      const std::int32_t value = StrToInt(text);
      ADD_FAILURE() << "accepted as " << value;
    } catch (const EConvertError& e) {
      // The message quotes the text exactly as given, blanks and control characters included, with
      // no trimming.
      EXPECT_EQ(e.Message, "'" + text + "' is not a valid integer value");
    }
  }
  // The forms that are numbers still are.
  EXPECT_EQ(StrToInt("  -2147483648"), INT_MIN);
  EXPECT_EQ(StrToInt("+2147483647"), INT_MAX);
  // Hexadecimal may fill all 32 bits and is then read as signed, so $FFFFFFFF is -1, whereas a
  // decimal above INT_MAX is refused.
  EXPECT_EQ(StrToInt(" $FFFFFFFF"), -1);
}

}  // namespace
