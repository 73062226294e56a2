// The port box: the four fixed names "COM1".."COM4" first, then the serial ports the machine
// has, listed afresh each time the drop-down opens (nothing polls in between). Each listed
// port's tooltip says what it is: driver, and for USB the ids, maker, product and serial.
//
// Opening the list never changes what the box holds: the current text, picked or typed,
// is the same before and after the refresh. The list shows each port with what it is
// ("/dev/serial/by-id/usb-FTDI…  —  FT232R USB UART"); picking one puts only its name in the
// box. A name too long for the box shows without its "/dev/" (or "/dev/serial/by-id/") and,
// if still too long, cut in the middle while the box does not have the focus (its start and
// its end tell by-id names apart); it is whole in the box's tooltip, and whole for editing
// once the box has the focus.
//
// Thread rules: user-interface thread only.
#pragma once

#include <platform/port_discovery.h>

#include <QString>
#include <functional>
#include <vector>

#include "widgets/focus_combo_box.h"

class PortComboBox : public FocusComboBox {
  Q_OBJECT
 public:
  // Where the list comes from; tests put a fixed list in place of the machine's.
  using PortLister = std::function<std::vector<platform::SerialPortInfo>()>;

  // Items before this index are the layout's and are never touched.
  static constexpr int kFixedItems = 4;

  explicit PortComboBox(QWidget* parent = nullptr);

  // An empty lister brings back the machine's ports.
  void SetPortLister(PortLister lister);

  // Replaces the listed ports (items from kFixedItems on) with the lister's, keeping the text.
  void RefreshPorts();

  // The Portuguese tooltip of a listed port, one fact a line; facts the device does not give
  // are left out.
  static QString ToolTipFor(const platform::SerialPortInfo& port);
  // What the list says a port is, after its name: the product, else the maker, else the
  // driver; empty when the device says nothing.
  static QString DescriptionFor(const platform::SerialPortInfo& port);
  // The list's line for item `index`: its name, and its description where it has one.
  QString ListText(int index) const;
  // What the box shows while it does not have the focus.
  QString ShownText() const;

  void showPopup() override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 public:
  static constexpr int kDescriptionRole = Qt::UserRole + 1;

 private:
  void UpdateToolTip();

  PortLister lister_;
};
