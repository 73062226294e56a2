#include "send/send_line.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

#include "received/view_settings.h"
#include "send/send_choice_texts.h"

namespace {

using send_line::LineEnd;

const char* const kModeKey = "sendline/mode";
// The line end shown (as runs before each mode had its own read it), and each mode's.
const char* const kLineEndKey = "sendline/lineEnd";
const char* const kModeLineEndKeys[] = {"sendline/textLineEnd", "sendline/hexLineEnd"};
const char* const kIntervalKey = "sendline/intervalMs";
const char* const kCheckKey = "sendline/check";

constexpr int kLineEnds = 4;

constexpr int kDefaultIntervalMs = 1000;

QSettings Settings() {
  return QSettings(QSettings::NativeFormat, QSettings::UserScope, view_settings::kOrganization,
                   view_settings::kApplication);
}

// An index stored by an earlier run, or `fallback` when it is missing or out of range.
int RememberedIndex(const QSettings& settings, const char* key, int count, int fallback) {
  bool ok = false;
  const int index = settings.value(key).toInt(&ok);
  return ok && index >= 0 && index < count ? index : fallback;
}

int IndexOf(send_line::Mode mode) {
  return static_cast<int>(mode);
}

}  // namespace

SendLine::SendLine(QWidget* parent)
    : QWidget(parent),
      mode_(new QComboBox(this)),
      edit_(new QLineEdit(this)),
      lineEnd_(new QComboBox(this)),
      check_(new QComboBox(this)),
      checkLabel_(new QLabel(QString::fromUtf8("Verificação"), this)),
      send_(new QPushButton(QStringLiteral("Enviar"), this)),
      quickSend_(new QPushButton(QString::fromUtf8("Envio rápido…"), this)),
      repeat_(new QCheckBox(QStringLiteral("Repetir a cada"), this)),
      interval_(new QSpinBox(this)),
      error_(new QLabel(this)),
      encoding_(view_settings::Load().encoding) {
  mode_->addItems(send_line::ModeTexts());
  mode_->setToolTip(
      QStringLiteral("Texto com escapes como \\r \\n \\x05, ou bytes em "
                     "hexadecimal como 05 1A FF"));
  edit_->setToolTip(QStringLiteral("Mensagem a enviar (↑ e ↓ percorrem as enviadas antes)"));
  lineEnd_->addItems(send_line::LineEndTexts());
  lineEnd_->setToolTip(QStringLiteral("Fim de linha acrescentado à mensagem"));
  check_->addItems(send_line::CheckTexts());
  check_->setToolTip(
      QString::fromUtf8("Verificação acrescentada à mensagem: CRC Modbus, BCC (XOR após o STX) "
                        "ou *hh e CR LF do NMEA"));
  checkLabel_->setBuddy(check_);
  checkLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  send_->setToolTip(QStringLiteral("Envia a mensagem (Enter)"));
  quickSend_->setToolTip(
      QString::fromUtf8("Edita os botões de envio rápido: até doze mensagens com nome"));
  repeat_->setToolTip(QStringLiteral("Envia a mesma mensagem de novo a cada intervalo"));
  interval_->setRange(kShortestRepeatMs, kLongestRepeatMs);
  interval_->setSuffix(QStringLiteral(" ms"));
  interval_->setAccelerated(true);
  error_->setStyleSheet(QStringLiteral("color: #b00000;"));
  // A long reason must not widen the line: the label shows what fits, its tooltip the rest.
  error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  const QSettings settings = Settings();
  mode_->setCurrentIndex(RememberedIndex(settings, kModeKey, mode_->count(), 0));
  // Stored before each mode kept its own, the one line end was the shown mode's, and the
  // other mode then had it too; Hex never starts with one the user did not pick in it.
  const int shown = RememberedIndex(settings, kLineEndKey, kLineEnds, -1);
  const int textEnd = RememberedIndex(settings, kModeLineEndKeys[0], kLineEnds, std::max(shown, 0));
  const int hexEnd = RememberedIndex(settings, kModeLineEndKeys[1], kLineEnds, 0);
  lineEnds_[0] = static_cast<LineEnd>(textEnd);
  lineEnds_[1] = static_cast<LineEnd>(hexEnd);
  if (shown >= 0) lineEnds_[IndexOf(Mode())] = static_cast<LineEnd>(shown);
  lineEnd_->setCurrentIndex(static_cast<int>(lineEnds_[IndexOf(Mode())]));
  check_->setCurrentIndex(RememberedIndex(settings, kCheckKey, check_->count(), 0));
  bool ok = false;
  const int interval = settings.value(kIntervalKey).toInt(&ok);
  interval_->setValue(ok ? interval : kDefaultIntervalMs);  // the box keeps it in its range

  // Two rows of their own: columns shared between them would make the line wider than the
  // text area it sits under.
  auto* rows = new QVBoxLayout(this);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(2);
  auto* first = new QHBoxLayout;
  auto* second = new QHBoxLayout;
  for (QHBoxLayout* row : {first, second}) {
    row->setSpacing(4);
    rows->addLayout(row);
  }
  first->addWidget(mode_);
  first->addWidget(edit_, 1);
  first->addWidget(lineEnd_);
  first->addWidget(send_);
  first->addWidget(quickSend_);
  second->addWidget(repeat_);
  second->addWidget(interval_);
  second->addWidget(error_, 1);
  second->addWidget(checkLabel_);
  second->addWidget(check_);
  setTabOrder(mode_, edit_);
  setTabOrder(edit_, lineEnd_);
  setTabOrder(lineEnd_, send_);
  setTabOrder(send_, quickSend_);
  setTabOrder(quickSend_, repeat_);
  setTabOrder(repeat_, interval_);
  setTabOrder(interval_, check_);

  send_->setEnabled(enabled_);
  timer_.setInterval(interval_->value());
  edit_->installEventFilter(this);

  connect(send_, &QPushButton::clicked, this, &SendLine::send);
  connect(quickSend_, &QPushButton::clicked, this, &SendLine::quickSendEditRequested);
  connect(edit_, &QLineEdit::returnPressed, this, &SendLine::send);
  connect(edit_, &QLineEdit::textEdited, error_, &QLabel::clear);  // it was about the old text
  connect(mode_, &QComboBox::currentIndexChanged, this, &SendLine::ModeChosen);
  connect(lineEnd_, &QComboBox::currentIndexChanged, this, [this](int index) {
    lineEnds_[IndexOf(Mode())] = static_cast<LineEnd>(index);
    RememberChoices();
  });
  connect(check_, &QComboBox::currentIndexChanged, this, &SendLine::RememberChoices);
  connect(interval_, &QSpinBox::valueChanged, this, [this](int ms) {
    timer_.setInterval(ms);
    RememberChoices();
  });
  connect(repeat_, &QCheckBox::toggled, this, &SendLine::RepeatToggled);
  connect(&timer_, &QTimer::timeout, this, [this] { emit sendRequested(repeated_); });
}

send_line::Mode SendLine::Mode() const {
  return mode_->currentIndex() == 1 ? send_line::Mode::kHex : send_line::Mode::kText;
}

send_line::Message SendLine::Shown() const {
  return {Mode(), edit_->text(), static_cast<LineEnd>(lineEnd_->currentIndex()),
          static_cast<send_line::Check>(check_->currentIndex())};
}

void SendLine::ModeChosen() {
  error_->clear();
  // The line end follows the mode: shown through its box, whose change is then this mode's.
  lineEnd_->setCurrentIndex(static_cast<int>(lineEnds_[IndexOf(Mode())]));
  RememberChoices();
}

void SendLine::setSendingEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  send_->setEnabled(enabled);
  if (!enabled) {
    StopRepeat();
  } else if (repeat_->isChecked()) {
    StartRepeat();  // polling goes on where the user had left it on
  }
}

void SendLine::send() {
  if (!enabled_) return;
  const send_line::Message message = Shown();
  const send_line::Parsed parsed = send_line::Compose(message, encoding_);
  if (!parsed.ok()) {
    ShowError(parsed.error);
    StopRepeat();  // the repeat never goes on with a line other than the one shown
    return;
  }
  error_->clear();
  history_.Add(message);
  lastSent_ = parsed.bytes;
  edit_->clear();  // ready for the next line; Up brings this one back
  emit sendRequested(parsed.bytes);
  if (repeat_->isChecked()) {
    repeated_ = parsed.bytes;
    timer_.start();
  }
}

void SendLine::sendMessage(const send_line::Message& message, const QString& name) {
  if (!enabled_) return;
  const send_line::Parsed parsed = send_line::Compose(message, encoding_);
  if (!parsed.ok()) {
    ShowError(QStringLiteral("«%1»: %2").arg(name, parsed.error));
    reasonIsAMessages_ = true;
    return;
  }
  if (reasonIsAMessages_) error_->clear();  // a reason about the line's text stays
  emit sendRequested(parsed.bytes);
}

void SendLine::ShowError(const QString& reason) {
  reasonIsAMessages_ = false;
  error_->setText(reason);
  error_->setToolTip(reason);  // whole, where the label is too narrow
}

void SendLine::RepeatToggled(bool checked) {
  if (!checked) {
    StopRepeat();
    return;
  }
  if (enabled_) StartRepeat();
}

void SendLine::StartRepeat() {
  if (edit_->text().isEmpty() && !lastSent_.isEmpty()) {
    repeated_ = lastSent_;
    emit sendRequested(repeated_);
    timer_.start();
    return;
  }
  send();
}

void SendLine::StopRepeat() {
  timer_.stop();
  repeated_.clear();
}

void SendLine::Show(const SendHistory::Entry& entry) {
  // A recalled line is not a choice to remember.
  const QSignalBlocker quietMode(mode_);
  const QSignalBlocker quietEnd(lineEnd_);
  const QSignalBlocker quietCheck(check_);
  mode_->setCurrentIndex(IndexOf(entry.mode));
  if (entry.end) lineEnd_->setCurrentIndex(static_cast<int>(*entry.end));
  if (entry.check) check_->setCurrentIndex(static_cast<int>(*entry.check));
  edit_->setText(entry.text);
  error_->clear();
}

bool SendLine::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    SendHistory::Entry shown;
    if (key->key() == Qt::Key_Up && key->modifiers() == Qt::NoModifier) {
      if (history_.Older(Shown(), &shown)) Show(shown);
      return true;
    }
    if (key->key() == Qt::Key_Down && key->modifiers() == Qt::NoModifier) {
      if (history_.Newer(&shown)) Show(shown);
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SendLine::RememberChoices() const {
  QSettings settings = Settings();
  settings.setValue(kModeKey, mode_->currentIndex());
  // The modes' own line ends, not a recalled line's.
  settings.setValue(kLineEndKey, static_cast<int>(lineEnds_[IndexOf(Mode())]));
  for (int mode = 0; mode < 2; ++mode)
    settings.setValue(kModeLineEndKeys[mode], static_cast<int>(lineEnds_[mode]));
  settings.setValue(kCheckKey, check_->currentIndex());
  settings.setValue(kIntervalKey, interval_->value());
}
