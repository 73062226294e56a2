#include "send/send_line.h"

#include <frames/checks.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

#include "received/view_settings.h"

namespace {

const char* const kModeKey = "sendline/mode";
const char* const kLineEndKey = "sendline/lineEnd";
const char* const kIntervalKey = "sendline/intervalMs";
const char* const kCheckKey = "sendline/check";

// The check box's items after "nenhuma", in order.
constexpr frames::AppendedCheck kChecks[] = {
    frames::AppendedCheck::kModbus, frames::AppendedCheck::kBcc, frames::AppendedCheck::kNmea};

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

}  // namespace

SendLine::SendLine(QWidget* parent)
    : QWidget(parent),
      mode_(new QComboBox(this)),
      edit_(new QLineEdit(this)),
      lineEnd_(new QComboBox(this)),
      check_(new QComboBox(this)),
      send_(new QPushButton(QStringLiteral("Enviar"), this)),
      repeat_(new QCheckBox(QStringLiteral("Repetir a cada"), this)),
      interval_(new QSpinBox(this)),
      error_(new QLabel(this)),
      encoding_(view_settings::Load().encoding) {
  mode_->addItems({QStringLiteral("Texto"), QStringLiteral("Hex")});
  mode_->setToolTip(
      QStringLiteral("Texto com escapes como \\r \\n \\x05, ou bytes em "
                     "hexadecimal como 05 1A FF"));
  edit_->setToolTip(QStringLiteral("Mensagem a enviar (↑ e ↓ percorrem as enviadas antes)"));
  lineEnd_->addItems({QStringLiteral("nenhum"), QStringLiteral("CR"), QStringLiteral("LF"),
                      QStringLiteral("CR LF")});
  lineEnd_->setToolTip(QStringLiteral("Fim de linha acrescentado à mensagem"));
  check_->addItems({QStringLiteral("nenhuma"), QStringLiteral("Modbus CRC"), QStringLiteral("BCC"),
                    QStringLiteral("NMEA")});
  check_->setToolTip(
      QString::fromUtf8("Verificação acrescentada à mensagem: CRC Modbus, BCC (XOR após o STX) "
                        "ou *hh e CR LF do NMEA"));
  send_->setToolTip(QStringLiteral("Envia a mensagem (Enter)"));
  repeat_->setToolTip(QStringLiteral("Envia a mesma mensagem de novo a cada intervalo"));
  interval_->setRange(kShortestRepeatMs, kLongestRepeatMs);
  interval_->setSuffix(QStringLiteral(" ms"));
  interval_->setAccelerated(true);
  error_->setStyleSheet(QStringLiteral("color: #b00000;"));
  // A long reason must not widen the line: the label shows what fits, its tooltip the rest.
  error_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  const QSettings settings = Settings();
  mode_->setCurrentIndex(RememberedIndex(settings, kModeKey, mode_->count(), 0));
  lineEnd_->setCurrentIndex(RememberedIndex(settings, kLineEndKey, lineEnd_->count(), 0));
  check_->setCurrentIndex(RememberedIndex(settings, kCheckKey, check_->count(), 0));
  bool ok = false;
  const int interval = settings.value(kIntervalKey).toInt(&ok);
  interval_->setValue(ok ? interval : kDefaultIntervalMs);  // the box keeps it in its range

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(4);
  grid->setVerticalSpacing(2);
  grid->addWidget(mode_, 0, 0);
  grid->addWidget(edit_, 0, 1, 1, 2);
  grid->addWidget(lineEnd_, 0, 3);
  grid->addWidget(send_, 0, 4);
  grid->addWidget(repeat_, 1, 0);
  grid->addWidget(interval_, 1, 1);
  grid->addWidget(error_, 1, 2);
  grid->addWidget(check_, 1, 3, 1, 2);
  grid->setColumnStretch(2, 1);
  setTabOrder(mode_, edit_);
  setTabOrder(edit_, lineEnd_);
  setTabOrder(lineEnd_, send_);
  setTabOrder(send_, repeat_);
  setTabOrder(repeat_, interval_);
  setTabOrder(interval_, check_);

  send_->setEnabled(enabled_);
  timer_.setInterval(interval_->value());
  edit_->installEventFilter(this);

  connect(send_, &QPushButton::clicked, this, &SendLine::send);
  connect(edit_, &QLineEdit::returnPressed, this, &SendLine::send);
  connect(edit_, &QLineEdit::textEdited, error_, &QLabel::clear);  // it was about the old text
  connect(mode_, &QComboBox::currentIndexChanged, this, [this] {
    error_->clear();
    RememberChoices();
  });
  connect(lineEnd_, &QComboBox::currentIndexChanged, this, &SendLine::RememberChoices);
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

send_line::LineEnd SendLine::LineEnd() const {
  return static_cast<send_line::LineEnd>(lineEnd_->currentIndex());
}

void SendLine::setSendingEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  send_->setEnabled(enabled);
  if (!enabled) {
    StopRepeat();
  } else if (repeat_->isChecked()) {
    send();  // polling goes on where the user had left it on
  }
}

void SendLine::send() {
  if (!enabled_) return;
  const send_line::Parsed parsed = send_line::Parse(edit_->text(), Mode(), LineEnd(), encoding_);
  if (!parsed.ok()) {
    ShowError(parsed.error);
    StopRepeat();  // the repeat never goes on with a line other than the one shown
    return;
  }
  error_->clear();
  history_.Add({Mode(), edit_->text()});
  const QByteArray bytes = WithCheck(parsed.bytes);
  emit sendRequested(bytes);
  if (repeat_->isChecked()) {
    repeated_ = bytes;
    timer_.start();
  }
}

QByteArray SendLine::WithCheck(const QByteArray& bytes) const {
  const int index = check_->currentIndex();
  if (index <= 0) return bytes;
  const std::string checked = frames::WithCheck(
      kChecks[index - 1],
      std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
  return QByteArray(checked.data(), static_cast<qsizetype>(checked.size()));
}

void SendLine::ShowError(const QString& reason) {
  error_->setText(reason);
  error_->setToolTip(reason);  // whole, where the label is too narrow
}

void SendLine::RepeatToggled(bool checked) {
  if (!checked) {
    StopRepeat();
    return;
  }
  if (enabled_) send();
}

void SendLine::StopRepeat() {
  timer_.stop();
  repeated_.clear();
}

void SendLine::Show(const SendHistory::Entry& entry) {
  const QSignalBlocker quiet(mode_);  // a recalled line is not a choice to remember
  mode_->setCurrentIndex(entry.mode == send_line::Mode::kHex ? 1 : 0);
  edit_->setText(entry.text);
  error_->clear();
}

bool SendLine::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_ && event->type() == QEvent::KeyPress) {
    const auto* key = static_cast<QKeyEvent*>(event);
    SendHistory::Entry shown;
    if (key->key() == Qt::Key_Up && key->modifiers() == Qt::NoModifier) {
      if (history_.Older({Mode(), edit_->text()}, &shown)) Show(shown);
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
  settings.setValue(kLineEndKey, lineEnd_->currentIndex());
  settings.setValue(kCheckKey, check_->currentIndex());
  settings.setValue(kIntervalKey, interval_->value());
}
