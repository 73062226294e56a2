// The port box: the fixed names, the machine's ports listed when the drop-down opens, their
// tooltips, the text kept across a refresh, and the busy port told apart from a missing one.
#include <platform/winapi.h>
#include <support/pty_pair.h>

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <ostream>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "port/port_combo_box.h"
#include "pump/exception_box.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;
using platform::SerialPortInfo;

SerialPortInfo Ftdi() {
  SerialPortInfo p;
  p.name = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  p.devicePath = "/dev/ttyUSB0";
  p.driver = "ftdi_sio";
  p.vendorId = "0403";
  p.productId = "6001";
  p.manufacturer = "FTDI";
  p.product = "FT232R USB UART";
  p.serialNumber = "A50285BI";
  return p;
}

SerialPortInfo Plain(const std::string& path, const std::string& driver) {
  SerialPortInfo p;
  p.name = path;
  p.devicePath = path;
  p.driver = driver;
  return p;
}

const QString kFtdiTip = QString::fromUtf8(
    "Dispositivo: /dev/ttyUSB0\nDriver: ftdi_sio\nUSB 0403:6001\nFabricante: FTDI\n"
    "Produto: FT232R USB UART\nNúmero de série: A50285BI");

class PortBoxTest : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    box()->SetPortLister([this] {
      ++listings;
      return ports;
    });
  }
  PortComboBox* box() const { return form->ComboBox1; }
  QStringList Items() const {
    QStringList items;
    for (int i = 0; i < box()->count(); ++i) items << box()->itemText(i);
    return items;
  }
  // Opens the drop-down the way a click on its arrow does, and closes it again.
  void OpenAndCloseTheList() {
    box()->showPopup();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
    box()->hidePopup();
    ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
  }

  std::vector<SerialPortInfo> ports;
  int listings = 0;
};

TEST_F(PortBoxTest, StartsWithTheFixedNamesAndComTwo) {
  EXPECT_EQ(Items(), (QStringList{"COM1", "COM2", "COM3", "COM4"}));
  EXPECT_EQ(box()->currentIndex(), 1);
  EXPECT_EQ(box()->currentText(), "COM2");
  EXPECT_EQ(listings, 0);  // nothing is listed until the user asks
}

TEST_F(PortBoxTest, OpeningTheListRefreshesThePortsAfterTheFixedNames) {
  ports = {Ftdi(), Plain("/dev/ttyS0", "serial")};
  OpenAndCloseTheList();
  EXPECT_EQ(listings, 1);
  EXPECT_EQ(Items(), (QStringList{"COM1", "COM2", "COM3", "COM4",
                                  QString::fromStdString(Ftdi().name), "/dev/ttyS0"}));
  for (int i = 0; i < PortComboBox::kFixedItems; ++i)
    EXPECT_FALSE(box()->itemData(i, Qt::ToolTipRole).isValid()) << i;
  EXPECT_EQ(box()->itemData(4, Qt::ToolTipRole).toString(), kFtdiTip);
  EXPECT_EQ(box()->itemData(5, Qt::ToolTipRole).toString(), "Driver: serial");

  // Unplugged and plugged in meanwhile: the next opening shows the machine as it is now.
  ports = {Plain("/dev/ttyACM0", "cdc_acm")};
  OpenAndCloseTheList();
  EXPECT_EQ(listings, 2);
  EXPECT_EQ(Items(), (QStringList{"COM1", "COM2", "COM3", "COM4", "/dev/ttyACM0"}));
  EXPECT_EQ(box()->itemData(4, Qt::ToolTipRole).toString(), "Driver: cdc_acm");

  ports.clear();
  OpenAndCloseTheList();
  EXPECT_EQ(Items(), (QStringList{"COM1", "COM2", "COM3", "COM4"}));
  EXPECT_EQ(box()->currentText(), "COM2");
}

// What a device says of itself is text, even when it looks like markup and comes first.
TEST_F(PortBoxTest, ATooltipShowsMarkupFromTheDeviceAsText) {
  SerialPortInfo port;
  port.name = port.devicePath = "/dev/ttyUSB0";
  port.product = "<b>Bold</b> & <img src=\"x\">";
  ports = {port};
  OpenAndCloseTheList();
  // Read the way a tooltip reads it: markup when it looks like markup.
  const QString tip = box()->itemData(4, Qt::ToolTipRole).toString();
  QTextDocument shown;
  if (Qt::mightBeRichText(tip))
    shown.setHtml(tip);
  else
    shown.setPlainText(tip);
  EXPECT_EQ(shown.toPlainText(), QString::fromStdString("Produto: " + port.product));
}

TEST_F(PortBoxTest, AListedPortShowsItsTooltipInTheOpenList) {
  ports = {Ftdi()};
  box()->showPopup();
  ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() != nullptr; }));
  QAbstractItemView* view = box()->view();
  ASSERT_TRUE(WaitUntil([&] { return view->isVisible(); }));
  const QRect item = view->visualRect(view->model()->index(4, 0));
  ASSERT_TRUE(item.isValid());
  // The long by-id name is readable: the list is wider than the box to hold it.
  EXPECT_GE(view->viewport()->width(),
            view->fontMetrics().horizontalAdvance(QString::fromStdString(Ftdi().name)));
  QHelpEvent hover(QEvent::ToolTip, item.center(), view->viewport()->mapToGlobal(item.center()));
  QApplication::sendEvent(view->viewport(), &hover);
  EXPECT_TRUE(WaitUntil([] { return QToolTip::isVisible(); }));
  EXPECT_EQ(QToolTip::text(), kFtdiTip);
  QToolTip::hideText();
  box()->hidePopup();
  ASSERT_TRUE(WaitUntil([] { return QApplication::activePopupWidget() == nullptr; }));
}

struct KeptCase {
  const char* name;
  std::vector<std::string> before;  // listed at the first opening
  // What the user does after it: pick this item index, or type this text (index -1).
  int pick;
  const char* typed;
  std::vector<std::string> after;  // listed at the second opening
  int indexAfter;                  // where the text is found afterwards (-1: typed text only)
  friend void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }
};

class PortBoxKeepsTextTest : public PortBoxTest, public ::testing::WithParamInterface<KeptCase> {};

TEST_P(PortBoxKeepsTextTest, TheTextIsTheSameAfterARefresh) {
  const KeptCase& c = GetParam();
  for (const std::string& path : c.before) ports.push_back(Plain(path, "serial"));
  OpenAndCloseTheList();
  box()->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(WaitUntil([&] { return box()->hasFocus(); }));
  if (c.pick >= 0)
    box()->setCurrentIndex(c.pick);
  else
    TypeInto(box(), c.typed);
  const QString text = box()->currentText();

  ports.clear();
  for (const std::string& path : c.after) ports.push_back(Plain(path, "serial"));
  OpenAndCloseTheList();
  EXPECT_EQ(box()->currentText(), text);
  EXPECT_EQ(box()->currentIndex(), c.indexAfter);
  EXPECT_EQ(form->SerialLine1->CommPort(), "COM2") << "a refresh is not a leaving";

  LeaveByTab(box());
  EXPECT_EQ(form->SerialLine1->CommPort(), text.toStdString());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortBoxKeepsTextTest,
    ::testing::Values(
        KeptCase{"FixedNameKeepsItsIndex", {"/dev/ttyS0"}, 1, "", {"/dev/ttyS0", "/dev/ttyS1"}, 1},
        KeptCase{"TypedPathNotInTheList", {"/dev/ttyS0"}, -1, "/dev/pts/77", {"/dev/ttyS0"}, -1},
        KeptCase{
            "TypedPrefixOfAListedPort", {"/dev/ttyS10"}, -1, "/dev/ttyS1", {"/dev/ttyS10"}, -1},
        KeptCase{
            "PickedPortThatMovedUp", {"/dev/ttyS0", "/dev/ttyUSB0"}, 5, "", {"/dev/ttyUSB0"}, 4},
        KeptCase{"PickedPortThatWentAway", {"/dev/ttyUSB0"}, 4, "", {}, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PortBoxToolTip, SaysOnlyWhatTheDeviceGives) {
  SerialPortInfo bare = Plain("/dev/ttyUSB3", "");
  bare.vendorId = "067b";
  bare.serialNumber = "X1";
  EXPECT_EQ(PortComboBox::ToolTipFor(bare), QString::fromUtf8("USB 067b:\nNúmero de série: X1"));
  EXPECT_EQ(PortComboBox::ToolTipFor(Plain("/dev/ttyS4", "")), "");
}

// Opening a port that another handle holds: the component's text unchanged, then a line that
// names the port and says why.
class BusyPortTest : public WindowTest {
 protected:
  test::PtyPair pty;
};

TEST_F(BusyPortTest, APortHeldElsewhereIsSaidToBeBusy) {
  HANDLE holder = CreateFileA(pty.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  // The click takes the focus from the box, whose text then becomes the port.
  form->ComboBox1->setEditText(QString::fromStdString(pty.SlavePath()));
  QTest::mouseClick(form->btnStart, Qt::LeftButton);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].title, "Comunicação");
  EXPECT_EQ(errors[0].text.toStdString(), "Erro ao abril a porta.\n" + pty.SlavePath() +
                                              ": A porta está em uso por outro programa.");
  EXPECT_FALSE(form->SerialLine1->IsOpen());
  EXPECT_TRUE(InClosedState());

  // Once the holder lets go, the same port opens.
  CloseHandle(holder);
  QTest::mouseClick(form->btnStart, Qt::LeftButton);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_TRUE(form->SerialLine1->IsOpen());
}

TEST_F(BusyPortTest, TheComponentSaysWhyTheOpeningFailed) {
  struct Case {
    std::string path;
    DWORD code;
  };
  HANDLE holder = CreateFileA(pty.SlavePath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  for (const Case& c : {Case{pty.SlavePath(), ERROR_SHARING_VIOLATION},
                        Case{"/nonexistent/ttyS99", ERROR_FILE_NOT_FOUND}}) {
    form->SerialLine1->SetCommPort(c.path);
    try {
      form->SerialLine1->OpenPort();
      ADD_FAILURE() << c.path << " opened";
    } catch (const ECommsError& e) {
      EXPECT_EQ(e.Message, "Erro ao abril a porta") << c.path;
      EXPECT_EQ(e.ErrorCode, c.code) << c.path;
      QString shown = exception_box::TextOf(std::current_exception());
      EXPECT_EQ(shown.contains(exception_box::PortBusyLine()), c.code == ERROR_SHARING_VIOLATION)
          << shown.toStdString();
      EXPECT_TRUE(shown.startsWith("Erro ao abril a porta.")) << shown.toStdString();
    }
  }
  CloseHandle(holder);
}

}  // namespace
