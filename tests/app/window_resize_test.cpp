// A window that grows: the controls above the text area keep their places in the client area
// under the menu bar while the text area's panel, the send line, the status bar, the menu bar
// and the port box follow the window's size; it cannot be made smaller than the stored layout;
// at the default size a stamped hexadecimal row fits.
#include <QLabel>
#include <QMenuBar>
#include <QScrollBar>
#include <QTest>
#include <chrono>

#include "app_test_support.h"
#include "port/line_status_bar.h"
#include "received/received_view.h"
#include "send/send_line.h"

namespace {

using apptest::ClientGeometry;
using apptest::MenuBarBottom;
using apptest::WaitUntil;
using apptest::WindowTest;

TEST_F(WindowTest, ResizingMovesOnlyTheTextAreaAndWhatIsUnderIt) {
  const QList<QWidget*> fixed = {form->Panel2, form->Button1, form->btnSendCR, form->chkReconnect,
                                 form->Label2};
  QList<QRect> before;
  for (QWidget* w : fixed) before << ClientGeometry(*form, w);
  const QRect portPanel = ClientGeometry(*form, form->Panel1);

  // Taller, and wide but as short as the window may be within 8 pixels.
  for (const QSize size : {QSize(900, 640), QSize(1200, form->minimumHeight() + 8)}) {
    SCOPED_TRACE(size.width());
    form->resize(size);
    ASSERT_TRUE(WaitUntil([&] { return form->size() == size; }));
    for (int i = 0; i < fixed.size(); ++i) EXPECT_EQ(ClientGeometry(*form, fixed[i]), before[i]);
    const QRect menuBar = form->MenuBar()->geometry();
    EXPECT_EQ(menuBar.topLeft(), QPoint(0, 0));
    EXPECT_EQ(menuBar.width(), size.width());
    // The port box's panel keeps its place and height and its stored margin to the right edge;
    // the port box takes the width, the speed box keeps beside it.
    const QRect ports = ClientGeometry(*form, form->Panel1);
    EXPECT_EQ(ports.topLeft(), portPanel.topLeft());
    EXPECT_EQ(ports.height(), portPanel.height());
    EXPECT_EQ(ports.right(), size.width() - 37 - 1);
    EXPECT_EQ(form->ComboBox1->width(), 65 + size.width() - 518);
    EXPECT_EQ(form->ComboBox2->x(), form->ComboBox1->geometry().right() + 1 + 15);
    EXPECT_EQ(form->ComboBox2->width(), 65);
    EXPECT_LE(form->ComboBox2->geometry().right(), ports.width() - 5) << "inside the bevel";
    const QRect panel = ClientGeometry(*form, form->Panel3);
    EXPECT_EQ(panel.topLeft(), QPoint(32, 152 + form->LinePanelHeight()));
    EXPECT_EQ(panel.right(), size.width() - 29 - 1) << "the stored margin to the right edge";
    const QRect status = form->Status()->geometry();  // measured in the whole window
    EXPECT_EQ(status.bottom(), size.height() - 1);
    EXPECT_EQ(status.width(), size.width());
    EXPECT_LT(panel.bottom(), status.top());
    const QRect send = form->SendLineWidget()->geometry();
    EXPECT_GT(send.top(), panel.bottom());
    EXPECT_LT(send.bottom(), status.top());
    EXPECT_EQ(send.width(), panel.width()) << "the send line is as wide as the text area";
    // The text area fills its panel inside the border, 9 pixels in on each side.
    EXPECT_EQ(form->Memo1->geometry(), QRect(9, 9, panel.width() - 18, panel.height() - 18));
  }
}

TEST_F(WindowTest, NoSmallerThanTheStoredLayout) {
  form->resize(300, 200);
  EXPECT_EQ(form->size(), QSize(518, 372 + MenuBarBottom(*form) + form->LinePanelHeight()));
  // The stored layout's own places, the port box's width among them.
  EXPECT_EQ(form->ComboBox1->width(), 65);
  EXPECT_EQ(ClientGeometry(*form, form->Panel1), QRect(296, 16, 185, 81));
  EXPECT_GT(form->Memo1->height(), 100) << "the text area keeps room at the smallest size";
}

TEST_F(WindowTest, AStampedHexRowFitsAtTheDefaultSize) {
  ASSERT_EQ(form->size(), form->DefaultSize());
  // A gap of more than a minute since the burst before: the widest stamp the rows are
  // measured for is "+99.999 s".
  const auto wall = std::chrono::system_clock::now();
  const auto steady = std::chrono::steady_clock::now();
  int call = 0;
  form->Received()->SetClock([&] {
    const auto gap = std::chrono::milliseconds(99999) * call++;
    return views::Arrival{wall + gap, steady + gap};
  });
  form->Received()->SetView(views::View::kHex);
  form->Received()->SetStamped(true);
  std::uint8_t all[256];
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  form->SerialLine1ReceiveData(all, 16);
  form->SerialLine1ReceiveData(all, sizeof all);
  form->FlushReceived();
  ASSERT_GE(Lines().size(), 17);
  QScrollBar* across = form->Memo1->horizontalScrollBar();
  ASSERT_TRUE(WaitUntil([&] { return form->Memo1->document()->size().width() > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(across->maximum(), 0) << "a row is wider than the text area by " << across->maximum();

  // Where the stored width would not hold it.
  form->resize(form->minimumSize());
  ASSERT_TRUE(WaitUntil([&] { return across->maximum() > 0; }));
}

}  // namespace
