// The window's handlers that need no open port: the boxes' exit handlers, the speed
// conversion's errors and the display of received bursts.
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "received/memo_appender.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

// Typing alone must leave the component at COM2, its start value. The text is stored only when the
// focus goes, first by Tab and then by a direct move to the button.
TEST_F(WindowTest, PortBoxReachesTheComponentWhenTheFocusLeavesIt) {
  TypeInto(form->ComboBox1, "/dev/ttyUSB7");
  EXPECT_EQ(form->SerialLine1->CommPort(), "COM2");  // typing alone stores nothing

  LeaveByTab(form->ComboBox1);
  EXPECT_EQ(form->SerialLine1->CommPort(), "/dev/ttyUSB7");

  // A different name this time, so the value stored by the Tab above cannot satisfy the second
  // check.
  TypeInto(form->ComboBox1, "COM4");
  MoveFocus(form->ComboBox1, form->btnStart);
  EXPECT_EQ(form->SerialLine1->CommPort(), "COM4");
}

// A popup and the activation of another window both take the focus from the box though the user
// has not finished with it. The half-typed name must stay out of the component, so both checks
// still expect COM2.
TEST_F(WindowTest, OpeningTheListOrLosingTheWindowIsNotLeavingTheBox) {
  form->ComboBox1->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitUntil([&] { return form->ComboBox1->hasFocus(); }));
  TypeInto(form->ComboBox1, "/dev/ttyACM0");

  form->ComboBox1->showPopup();
  // Waits until the list is really up, and below until it is gone, because a check made before the
  // focus events arrive would prove nothing.
  ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  form->ComboBox1->hidePopup();
  ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  EXPECT_EQ(form->SerialLine1->CommPort(), "COM2");

  QWidget other;
  apptest::ShowAndActivate(&other);
  EXPECT_EQ(form->SerialLine1->CommPort(), "COM2");
}

struct SpeedCase {
  const char* typed;
  std::int32_t baudRate;  // what the component holds afterwards
  const char* error;      // the box's text, or empty
  // GoogleTest finds this by argument lookup and prints it for a failing case instead of the
  // object's bytes. The quotes keep the empty text and the leading space visible.
  friend void PrintTo(const SpeedCase& c, std::ostream* os) { *os << '"' << c.typed << '"'; }
};

// WithParamInterface adds only the parameter, because WindowTest already brings the test base
// class. Each case gets a fresh fixture, so the speed kept after a refusal is always the starting
// 300.
class SpeedBoxTest : public WindowTest, public ::testing::WithParamInterface<SpeedCase> {};

TEST_P(SpeedBoxTest, ConvertsOrShowsTheErrorAndKeepsTheEarlierSpeed) {
  const SpeedCase& c = GetParam();
  TypeInto(form->ComboBox2, c.typed);
  LeaveByTab(form->ComboBox2);
  EXPECT_EQ(form->SerialLine1->BaudRate(), c.baudRate);
  // Tests the first character of the text: "" means that the conversion must succeed without a
  // message. For "abc" the component stays at 300, one message is recorded and the box reads 300
  // again.
  if (*c.error) {
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].title, "Comunicação");
    EXPECT_EQ(errors[0].text, QString::fromUtf8(c.error));
    EXPECT_EQ(form->ComboBox2->currentText(), "300") << "the box goes back to the speed in use";
  } else {
    EXPECT_TRUE(errors.empty());
  }
}

// The message quotes the typed text unchanged, with its leading space in " -$10". "9600 baud"
// shows that a number at the start is not enough.
INSTANTIATE_TEST_SUITE_P(
    Speeds, SpeedBoxTest,
    ::testing::Values(SpeedCase{"56400", 56400, ""},  // a listed item, passed on as it is
                      SpeedCase{"31250", 31250, ""},  // any whole number, not only the items
                      SpeedCase{"abc", 300, "'abc' is not a valid integer value."},
                      SpeedCase{"", 300, "'' is not a valid integer value."},
                      SpeedCase{" -$10", 300, "' -$10' is not a valid integer value."},
                      SpeedCase{"9600 baud", 300, "'9600 baud' is not a valid integer value."}));

// Each burst is one call of the receive handler, and the lines are the whole text expected after
// the last call.
struct DisplayCase {
  const char* name;
  std::vector<std::string> bursts;
  QStringList lines;
  friend void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }
};

class BurstDisplayTest : public WindowTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(BurstDisplayTest, EveryBurstStartsALineOfItsOwn) {
  const DisplayCase& c = GetParam();
  for (const std::string& burst : c.bursts) {
    std::string copy = burst;  // the handler may use the buffer only during the call
    form->SerialLine1ReceiveData(copy.data(), static_cast<std::uint16_t>(copy.size()));
    // Overwrites the buffer in place, at the same length. A handler that had kept the pointer
    // instead of copying the bytes would show X's in the lines compared below.
    copy.assign(copy.size(), 'X');
  }
  EXPECT_EQ(Lines(), c.lines);
}

using namespace std::string_literals;

// Only one line end is dropped from a burst's end: "a\r\n\r\n" gives "a" and "", "b\n\n" gives "b"
// and "", and "\r\n" alone gives "", five lines in all. A lone CR at the end is not dropped, so it
// leaves an empty line. The s suffix keeps the bytes after the zero, which is shown as U+2400. The
// case names become part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Bursts, BurstDisplayTest,
    ::testing::Values(
        DisplayCase{"one", {"ST,GS,+00012.34 kg"}, {"ST,GS,+00012.34 kg"}},
        DisplayCase{"two", {"first", "second"}, {"first", "second"}},
        DisplayCase{"crlf_inside", {"a\r\nb\r\nc"}, {"a", "b", "c"}},
        // A burst's closing line end is the end of its line, not an empty line after it.
        DisplayCase{"crlf_at_end", {"12.5 kg\r\n", "13.0 kg\r\n"}, {"12.5 kg", "13.0 kg"}},
        DisplayCase{"lf_at_end", {"12.5 kg\n", "13.0 kg\n"}, {"12.5 kg", "13.0 kg"}},
        DisplayCase{
            "only_the_last_line_end", {"a\r\n\r\n", "b\n\n", "\r\n"}, {"a", "", "b", "", ""}},
        DisplayCase{"lone_cr_at_end_still_breaks", {"12.5 kg\r", "x"}, {"12.5 kg", "", "x"}},
        DisplayCase{"empty_burst", {"x", "", "y"}, {"x", "", "y"}},
        DisplayCase{"zero_byte", {"ab\0cd"s, "next"}, {QString::fromUtf16(u"ab\u2400cd"), "next"}},
        DisplayCase{
            "line_error_text", {"Comm Event: Framing Error"}, {"Comm Event: Framing Error"}}),
    [](const ::testing::TestParamInfo<DisplayCase>& info) { return std::string(info.param.name); });

TEST_F(WindowTest, BurstsOfOneRoundGoInAsOneInsert) {
  int inserts = 0;
  // The third argument is the number of characters added, so changes that only remove text are not
  // counted.
  QObject::connect(form->Memo1->document(), &QTextDocument::contentsChange,
                   [&](int, int, int added) { inserts += added > 0; });
  for (int i = 0; i < 1000; ++i) {
    std::string line = "line " + std::to_string(i);
    form->SerialLine1ReceiveData(line.data(), static_cast<std::uint16_t>(line.size()));
  }
  EXPECT_EQ(inserts, 0);  // nothing laid out while the bursts come in
  // The wait serves the event loop, which the loop above never did. All 1000 bursts must then
  // arrive as one change to the document.
  ASSERT_TRUE(WaitUntil([&] { return inserts > 0; }));
  EXPECT_EQ(inserts, 1);
  QStringList lines = MemoAppender::Lines(form->Memo1);
  ASSERT_EQ(lines.size(), 1000);
  EXPECT_EQ(lines.front(), "line 0");
  EXPECT_EQ(lines.back(), "line 999");
}

// Each line is its own number, so the two ends show which lines were dropped. Of 0 to 100024 the
// oldest 25 go, leaving 25 first and 100024 last.
TEST_F(WindowTest, KeepsTheMostRecentHundredThousandLines) {
  const int extra = 25;
  std::string burst;
  for (int i = 0; i < 100000 + extra; ++i) {
    burst = std::to_string(i);
    form->SerialLine1ReceiveData(burst.data(), static_cast<std::uint16_t>(burst.size()));
  }
  QStringList lines = Lines();
  ASSERT_EQ(lines.size(), 100000);
  EXPECT_EQ(lines.front(), QString::number(extra));
  EXPECT_EQ(lines.back(), QString::number(100000 + extra - 1));
}

}  // namespace
