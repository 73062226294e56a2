#include "port/port_combo_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <algorithm>
#include <cstring>
#include <utility>

#include "pump/exception_box.h"

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The room QLineEdit leaves on each side of its text.
constexpr int kLineEditTextMargin = 2;

// Where the line edit draws its text.
QRect TextRect(const QLineEdit* edit) {
  QStyleOptionFrame panel;
  panel.initFrom(edit);
  panel.lineWidth = edit->hasFrame() ? 1 : 0;
  QRect r = edit->style()->subElementRect(QStyle::SE_LineEditContents, &panel, edit);
  return r.marginsRemoved(edit->textMargins())
      .adjusted(kLineEditTextMargin, 0, -kLineEditTextMargin, 0);
}

// What a name too long for the edit shows: first without the directory every device has
// ("/dev/", "/dev/serial/by-id/"), then, if that is still too long, cut in the middle.
QString Elided(const QLineEdit* edit) {
  const QString text = edit->text();
  const QFontMetrics metrics = edit->fontMetrics();
  const int room = TextRect(edit).width();
  if (metrics.horizontalAdvance(text) <= room) return text;
  QString shorter = text;
  for (const char* prefix : {"/dev/serial/by-id/", "/dev/"}) {
    if (shorter.startsWith(QLatin1String(prefix))) {
      shorter.remove(0, static_cast<qsizetype>(std::strlen(prefix)));
      break;
    }
  }
  return metrics.elidedText(shorter, Qt::ElideMiddle, room);
}

// Draws a name too long for it cut in the middle while it does not have the focus; with the
// focus it is an ordinary line edit, the whole text there to edit.
class MiddleElidedLineEdit : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

 protected:
  void paintEvent(QPaintEvent* event) override {
    const QString shown = Elided(this);
    if (hasFocus() || shown == text()) {
      QLineEdit::paintEvent(event);
      return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(TextRect(this), Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
};

// The list's lines: the name, then what the port is.
class DescribedPortDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    const QString description = index.data(PortComboBox::kDescriptionRole).toString();
    if (!description.isEmpty()) option->text += QString::fromUtf8("  —  ") + description;
  }
};

}  // namespace

PortComboBox::PortComboBox(QWidget* parent) : FocusComboBox(parent) {
  // Made editable here, with the eliding edit; the layout's "editable" then changes nothing.
  setLineEdit(new MiddleElidedLineEdit(this));
  view()->setItemDelegate(new DescribedPortDelegate(view()));
  connect(this, &QComboBox::currentTextChanged, this, &PortComboBox::UpdateToolTip);
  SetPortLister({});
}

QString PortComboBox::DescriptionFor(const platform::SerialPortInfo& port) {
  if (!port.product.empty()) return Q(port.product);
  if (!port.manufacturer.empty()) return Q(port.manufacturer);
  return Q(port.driver);
}

QString PortComboBox::ListText(int index) const {
  const QString description = itemData(index, kDescriptionRole).toString();
  return description.isEmpty() ? itemText(index)
                               : itemText(index) + QString::fromUtf8("  —  ") + description;
}

QString PortComboBox::ShownText() const {
  return lineEdit()->hasFocus() ? currentText() : Elided(lineEdit());
}

void PortComboBox::UpdateToolTip() {
  // The layout gives the box no hint; one appears only while the name does not fit.
  setToolTip(Elided(lineEdit()) == currentText() ? QString() : currentText());
}

void PortComboBox::resizeEvent(QResizeEvent* event) {
  FocusComboBox::resizeEvent(event);
  UpdateToolTip();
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
    setItemData(count() - 1, DescriptionFor(port), kDescriptionRole);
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
    widest = std::max(widest, metrics.horizontalAdvance(ListText(i)));
  view()->setMinimumWidth(widest + 2 * style()->pixelMetric(QStyle::PM_ScrollBarExtent));
  FocusComboBox::showPopup();
}
