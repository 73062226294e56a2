// Long port names in the port box: cut in the middle while the box does not have the focus,
// whole in its tooltip and whole for editing; the drop-down's lines tell what each port is.
#include <QLineEdit>
#include <QTest>

#include "app_test_support.h"
#include "port/port_combo_box.h"

namespace {

using apptest::WaitUntil;
using apptest::WindowTest;

const QString kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

TEST_F(WindowTest, ALongNameShowsCutInTheMiddleAndWholeInTheTooltip) {
  // At the stored width, where the port box has its stored width too.
  form->resize(form->minimumSize());
  ASSERT_TRUE(WaitUntil([&] { return form->ComboBox1->width() == 65; }));
  PortComboBox* box = form->ComboBox1;
  box->setEditText(kById);
  LeaveByTab(box);
  EXPECT_EQ(box->currentText(), kById) << "the name itself is never cut";
  EXPECT_EQ(form->SerialLine1->CommPort(), kById.toStdString());
  // The stored box is narrow: the name without its directory, its start and its end with the
  // cut between them, fit it.
  const QString shown = box->ShownText();
  EXPECT_LT(shown.size(), kById.size());
  EXPECT_TRUE(shown.contains(QString::fromUtf8("…"))) << shown.toStdString();
  EXPECT_TRUE(shown.startsWith("u")) << shown.toStdString();
  EXPECT_EQ(shown.back(), kById.back()) << shown.toStdString();
  EXPECT_LE(box->lineEdit()->fontMetrics().horizontalAdvance(shown), box->lineEdit()->width());
  EXPECT_EQ(box->toolTip(), kById);

  box->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(WaitUntil([&] { return box->lineEdit()->hasFocus(); }));
  EXPECT_EQ(box->ShownText(), kById) << "whole while it is edited";

  // A device's own directory is left out first: a short device name then shows whole.
  box->setEditText("/dev/pts/17");
  LeaveByTab(box);
  EXPECT_EQ(box->ShownText(), "pts/17");
  EXPECT_EQ(box->toolTip(), "/dev/pts/17");

  box->setEditText("COM3");
  EXPECT_EQ(box->ShownText(), "COM3");
  EXPECT_TRUE(box->toolTip().isEmpty()) << "a name that fits needs no hint";
}

TEST_F(WindowTest, TheListTellsWhatEachPortIs) {
  platform::SerialPortInfo usb;
  usb.name = kById.toStdString();
  usb.devicePath = "/dev/ttyUSB0";
  usb.driver = "ftdi_sio";
  usb.manufacturer = "FTDI";
  usb.product = "FT232R USB UART";
  platform::SerialPortInfo maker = usb;
  maker.name = "/dev/ttyUSB1";
  maker.product.clear();
  platform::SerialPortInfo onboard;
  onboard.name = onboard.devicePath = "/dev/ttyS0";
  onboard.driver = "serial8250";
  platform::SerialPortInfo bare;
  bare.name = bare.devicePath = "/dev/ttyX9";
  form->ComboBox1->SetPortLister([&] { return std::vector{usb, maker, onboard, bare}; });
  form->ComboBox1->RefreshPorts();
  const int first = PortComboBox::kFixedItems;
  ASSERT_EQ(form->ComboBox1->count(), first + 4);
  EXPECT_EQ(form->ComboBox1->ListText(first), kById + QString::fromUtf8("  —  FT232R USB UART"));
  EXPECT_EQ(form->ComboBox1->ListText(first + 1), QString::fromUtf8("/dev/ttyUSB1  —  FTDI"));
  EXPECT_EQ(form->ComboBox1->ListText(first + 2), QString::fromUtf8("/dev/ttyS0  —  serial8250"));
  EXPECT_EQ(form->ComboBox1->ListText(first + 3), "/dev/ttyX9");
  EXPECT_EQ(form->ComboBox1->ListText(0), "COM1");

  form->ComboBox1->setCurrentIndex(first);
  EXPECT_EQ(form->ComboBox1->currentText(), kById) << "picking puts only the name in the box";
}

}  // namespace
