#include "port_combo_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyle>
#include <QTextDocument>
#include <algorithm>
#include <utility>

#include "exception_box.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

PortComboBox::PortComboBox(QWidget* parent) : FocusComboBox(parent) {
  SetPortLister({});
}

void PortComboBox::SetPortLister(PortLister lister) {
  lister_ = lister ? std::move(lister) : PortLister(&platform::ListSerialPorts);
}

QString PortComboBox::ToolTipFor(const platform::SerialPortInfo& port) {
  QStringList lines;
  if (port.name != port.devicePath && !port.devicePath.empty())
    lines << QStringLiteral("Dispositivo: ") + Q(port.devicePath);
  if (!port.driver.empty()) lines << QStringLiteral("Driver: ") + Q(port.driver);
  if (!port.vendorId.empty() || !port.productId.empty())
    lines << QStringLiteral("USB ") + Q(port.vendorId) + u':' + Q(port.productId);
  if (!port.manufacturer.empty()) lines << QStringLiteral("Fabricante: ") + Q(port.manufacturer);
  if (!port.product.empty()) lines << QStringLiteral("Produto: ") + Q(port.product);
  if (!port.serialNumber.empty())
    lines << QString::fromUtf8("Número de série: ") + Q(port.serialNumber);
  return lines.join(u'\n');
}

void PortComboBox::RefreshPorts() {
  std::vector<platform::SerialPortInfo> ports = lister_();

  // The user's text, picked or typed, must survive the items under it changing; the box's
  // own signals would only report that churn.
  const QString text = currentText();
  const QSignalBlocker blocker(this);
  while (count() > kFixedItems) removeItem(count() - 1);
  for (const platform::SerialPortInfo& port : ports) {
    addItem(Q(port.name));
    // A tooltip that looks like markup is shown as markup: what a device says of itself
    // ("<b>…", "<img …>") must show as the text it is.
    QString tip = ToolTipFor(port);
    if (Qt::mightBeRichText(tip)) tip = Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal);
    setItemData(count() - 1, tip, Qt::ToolTipRole);
  }
  int index = findText(text, Qt::MatchFixedString | Qt::MatchCaseSensitive);
  if (index >= 0)
    setCurrentIndex(index);
  else
    setCurrentIndex(-1);
  if (currentText() != text) setEditText(text);
}

void PortComboBox::showPopup() {
  exception_box::Guarded([&] { RefreshPorts(); });
  // By-id names are long: let the list be as wide as its longest name, not as the box.
  int widest = 0;
  const QFontMetrics metrics(view()->font());
  for (int i = 0; i < count(); ++i)
    widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
  view()->setMinimumWidth(widest + 2 * style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  FocusComboBox::showPopup();
}
