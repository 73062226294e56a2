// A window that grows: the controls above the text area keep their places while the text
// area's panel, the send line and the status bar follow the window's size; it cannot be made
// smaller than the stored layout; at the default size a stamped hexadecimal row fits.
#include <QScrollBar>
#include <QTest>
#include <chrono>

#include "app_test_support.h"
#include "port/line_status_bar.h"
#include "received/received_view.h"
#include "send/send_line.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

TEST_F(WindowTest, ResizingMovesOnlyTheTextAreaAndWhatIsUnderIt) {
  const QList<QWidget*> fixed = {form->Panel1, form->Panel2, form->Button1, form->btnSendCR,
                                 form->chkReconnect};
  QList<QRect> before;
  for (QWidget* w : fixed) before << w->geometry();

  for (const QSize size : {QSize(900, 640), QSize(1200, 380)}) {
    SCOPED_TRACE(size.width());
    form->resize(size);
    ASSERT_TRUE(WaitUntil([&] { return form->size() == size; }));
    for (int i = 0; i < fixed.size(); ++i) EXPECT_EQ(fixed[i]->geometry(), before[i]);
    const QRect panel = form->Panel3->geometry();
    EXPECT_EQ(panel.topLeft(), QPoint(32, 152));
    EXPECT_EQ(panel.right(), size.width() - 29 - 1) << "the stored margin to the right edge";
    const QRect status = form->Status()->geometry();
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
  EXPECT_EQ(form->size(), QSize(518, 372));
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
