// Bad port names and speed texts through the window itself: each shows its error box (the
// component's text, then a line on why), a failed opening leaves the window closed, and
// afterwards it still opens a real line and shows what arrives.
#include <sys/stat.h>

#include <fstream>

#include "app_test_support.h"
#include "support/files.h"
#include "support/pty_pair.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

// Each test feeds bad text into the window and ends with ExpectItStillWorks on that same window,
// so damage left behind by an earlier case fails there.
class WindowBadInput : public WindowTest {
 protected:
  void ExpectItStillWorks() {
    test::PtyPair pty;
    form->ComboBox1->setEditText(QString::fromStdString(pty.SlavePath()));
    LeaveByTab(form->ComboBox1);
    // Cleared after the field is left, so that the check after the click counts only errors raised
    // by the opening.
    errors.clear();
    form->btnStart->click();
    ASSERT_TRUE(form->SerialLine1->IsOpen());
    EXPECT_TRUE(errors.empty());
    form->btnSendCR->click();
    // Despite the button's name, the single byte 0x05 (ENQ) is what has to reach the far end.
    EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{0x05});
    pty.Send(std::string(2048, 'k'));
    // However the reads cut them, every byte shows, once.
    const auto shown = [&] { return Lines().join(QString()).count(u'k'); };
    // The wait also accepts more than 2048, so a byte shown twice ends it and then fails the exact
    // count below.
    EXPECT_TRUE(WaitUntil([&] { return shown() >= 2048; })) << shown() << " of 2048 bytes shown";
    EXPECT_EQ(shown(), 2048);
    form->btnStop->click();
    EXPECT_TRUE(InClosedState());
  }

  test::TempDir dir;
};

TEST_F(WindowBadInput, PortNamesThatAreNoPortShowTheirErrorAndTheWindowGoesOn) {
  const std::string regular = dir.File("arquivo comum.txt");
  std::ofstream(regular) << "x";
  // Nobody opens the other end of the fifo: an opening that waited for a peer would hang here
  // instead of failing.
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    QString port;
    QString shown;
  };
  const QString noDevice = "Erro ao abril a porta.";  // the box adds the full stop
  // The trailing space is part of the expected text, since the box's first line is compared whole.
  const QString notAPort = "File handle is not a comm handle. ";
  const std::vector<Case> cases = {
      {"", noDevice},
      {QString(5000, 'x'), noDevice},
      {QString::fromStdString(dir.Path()), noDevice},
      {QString::fromStdString(fifo), notAPort},
      {QString::fromStdString(regular), notAPort},
      {"/dev/null", notAPort},
      {QString::fromStdString(dir.File("")) + QString::fromUtf8("porta série ñ"), noDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port.left(80).toStdString());
    errors.clear();
    form->ComboBox1->setEditText(c.port);
    LeaveByTab(form->ComboBox1);
    form->btnStart->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Comunicação");
    const QStringList lines = errors[0].text.split(u'\n');
    ASSERT_EQ(lines.size(), 2) << errors[0].text.toStdString();
    EXPECT_EQ(lines[0], c.shown);
    EXPECT_LT(lines[1].size(), 200) << "a long name is cut to fit the box";
    EXPECT_TRUE(InClosedState()) << "a failed opening leaves the window closed";
    EXPECT_FALSE(form->SerialLine1->IsOpen());
    // Counted again after the state checks: nothing since the click may have raised a second box.
    EXPECT_EQ(errors.size(), 1u);
  }
  ExpectItStillWorks();
}

TEST_F(WindowBadInput, SpeedTextsThatAreNoWholeNumberShowTheErrorAndKeepTheSpeed) {
  // Signs and a prefix without digits, values one past either end of a 32-bit int, 2^32 in hex
  // (which would wrap to 0), trailing characters, other notations and non-ASCII bytes.
  const std::vector<std::string> texts = {
      " ",
      "+",
      "-",
      "$",
      "+-5",
      "2147483648",
      "-2147483649",
      "$100000000",
      "99999999999999999999",
      "12x",
      "12 ",
      "0x10",
      "1e3",
      "\xd9\xa1\xd9\xa2",
      "\xef\xbc\x91\xef\xbc\x92",
      "9600\xc2\xa0",
      "\xc3\xa9",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    errors.clear();
    form->ComboBox2->setEditText(QString::fromStdString(text));
    LeaveByTab(form->ComboBox2);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text,
              QString::fromStdString("'" + text + "' is not a valid integer value."));
    EXPECT_EQ(form->SerialLine1->BaudRate(), 300) << "the earlier speed stays";
  }
  // 2*4096 + 5*256 + 8*16 = 9600: the prefix refused on its own above is accepted once hex digits
  // follow it.
  form->ComboBox2->setEditText("$2580");  // 9600 in hex
  LeaveByTab(form->ComboBox2);
  EXPECT_EQ(form->SerialLine1->BaudRate(), 9600);
  ExpectItStillWorks();
}

}  // namespace
