#include "send/quick_send_row.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <iterator>

#include "send/send_choice_texts.h"

namespace {

// A button as wide as its name when there is room, narrower when there is not, the name then
// cut short with "…" (the tooltip has it whole).
class NameButton : public QPushButton {
 public:
  NameButton(const QString& name, QWidget* parent) : QPushButton(parent), name_(name) {
    setText(Escaped(name));  // a name is no mnemonic: "&" shows as itself
    setAccessibleName(name);
    setMinimumWidth(fontMetrics().horizontalAdvance(QStringLiteral("W…")) * 2);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect room = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    const int margin = style()->pixelMetric(QStyle::PM_ButtonMargin, &option, this);
    option.text = Escaped(fontMetrics().elidedText(name_, Qt::ElideRight, room.width() - margin));
    painter.drawControl(QStyle::CE_PushButton, option);
  }

 private:
  static QString Escaped(QString name) { return name.replace(u'&', QStringLiteral("&&")); }

  QString name_;
};

// What a message sends, for a tooltip: its text (long ones cut), mode, line end and check.
QString Described(const send_line::Message& message) {
  constexpr qsizetype kShownText = 60;
  QString text = message.text.left(kShownText);
  if (message.text.size() > kShownText) text += QChar(0x2026);
  return QStringLiteral("%1\n%2, fim de linha %3, verificação %4")
      .arg(text, send_line::TextOf(message.mode), send_line::TextOf(message.end),
           send_line::TextOf(message.check));
}

}  // namespace

QKeySequence QuickSendRow::KeyFor(qsizetype index) {
  // F2 and F4 to F12, then Shift with F2 and F4: F3 and Shift+F3 are find's.
  constexpr int kPlain[] = {Qt::Key_F2, Qt::Key_F4, Qt::Key_F5,  Qt::Key_F6,  Qt::Key_F7,
                            Qt::Key_F8, Qt::Key_F9, Qt::Key_F10, Qt::Key_F11, Qt::Key_F12};
  constexpr qsizetype kPlainKeys = std::size(kPlain);
  if (index < kPlainKeys) return QKeySequence(kPlain[index]);
  return QKeySequence(Qt::SHIFT | kPlain[index - kPlainKeys]);
}

QuickSendRow::QuickSendRow(QWidget* parent) : QWidget(parent), layout_(new QHBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(4);
  entries_ = quick_send::Load();
  Rebuild();
}

void QuickSendRow::setEntries(const QList<quick_send::Entry>& entries) {
  entries_ = entries.mid(0, quick_send::kMaxEntries);
  quick_send::Store(entries_);
  Rebuild();
}

void QuickSendRow::setSendingEnabled(bool enabled) {
  enabled_ = enabled;
  for (QPushButton* button : buttons_) button->setEnabled(enabled);
}

void QuickSendRow::Rebuild() {
  buttons_.clear();
  while (QLayoutItem* item = layout_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    const quick_send::Entry& entry = entries_[i];
    const QString name = entry.name.isEmpty() ? entry.message.text : entry.name;
    auto* button = new NameButton(name, this);
    button->setObjectName(QStringLiteral("QuickSend%1").arg(i + 1));
    button->setEnabled(enabled_);
    const QKeySequence key = KeyFor(i);
    // The name on a line of its own: a first line that looked like HTML would be shown as it.
    button->setToolTip(
        QStringLiteral("Envia (%1):\n«%2»\n%3")
            .arg(key.toString(QKeySequence::NativeText), name, Described(entry.message)));
    // Parented to the button, the key works only while the button is shown and enabled.
    auto* shortcut = new QShortcut(key, button);
    shortcut->setAutoRepeat(false);
    connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
    connect(button, &QPushButton::clicked, this, [this, entry] { emit entryChosen(entry); });
    layout_->addWidget(button);
    button->show();  // now, not at the next round of the event loop: its key works at once
    buttons_.append(button);
  }
  layout_->addStretch(1);
  setHidden(entries_.isEmpty());
}
