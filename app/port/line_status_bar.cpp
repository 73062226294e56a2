/*
 * Builds the bar's labels and turns each setter call into label text. Port, line, state and note
 * reach their labels at once, while byte counts only add to running totals and start a timer whose
 * timeout draws both totals together. The text getters here read back what the labels hold.
 */
#include "port/line_status_bar.h"

#include <QLabel>

#include "widgets/elided_label.h"

namespace {

constexpr int kCountsIntervalMs = 100;

}  // namespace

LineStatusBar::LineStatusBar(QWidget* parent)
    : QStatusBar(parent),
      port_(new ElidedLabel(Qt::ElideMiddle, this)),
      line_(new QLabel(this)),
      state_(new QLabel(this)),
      note_(new ElidedLabel(Qt::ElideRight, this)),
      counts_(new QLabel(this)) {
  setObjectName(QStringLiteral("StatusBar"));
  port_->setObjectName(QStringLiteral("StatusPort"));
  line_->setObjectName(QStringLiteral("StatusLine"));
  state_->setObjectName(QStringLiteral("StatusState"));
  note_->setObjectName(QStringLiteral("StatusNote"));
  counts_->setObjectName(QStringLiteral("StatusCounts"));
  // The note takes what room is left; the name gives way once there is none.
  note_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  addWidget(port_);
  addWidget(line_);
  addWidget(state_);
  addWidget(note_, 1);
  // A permanent widget sits at the right end and stays visible when QStatusBar shows a temporary
  // message, which hides the ones added above.
  addPermanentWidget(counts_);
  countsTimer_.setSingleShot(true);
  countsTimer_.setInterval(kCountsIntervalMs);
  connect(&countsTimer_, &QTimer::timeout, this, &LineStatusBar::ShowCounts);
  // The labels start out empty, so these two calls give them their first text: "Fechada" and zero
  // counts.
  SetState(PortState::kClosed);
  ShowCounts();
}

QString LineStatusBar::StateName(PortState state) {
  switch (state) {
    case PortState::kOpen:
      return QStringLiteral("Aberta");
    case PortState::kDisconnected:
      return QStringLiteral("Desconectada");
    case PortState::kReconnecting:
      return QString::fromUtf8("Reconectando…");
    // Leaves the switch for the return below, which also serves a value outside the enum.
    case PortState::kClosed:
      break;
  }
  return QStringLiteral("Fechada");
}

void LineStatusBar::SetPort(const QString& name) {
  portName_ = name;
  port_->SetFullText(name);
}

void LineStatusBar::SetLine(const QString& settings) {
  line_->setText(settings);
  // Hidden while empty, so the label takes no room between its neighbours.
  line_->setVisible(!settings.isEmpty());
}

void LineStatusBar::SetState(PortState state) {
  current_ = state;
  state_->setText(StateName(state));
}

void LineStatusBar::SetNote(const QString& note) {
  note_->SetFullText(note);
}

void LineStatusBar::CountReceived(std::uint64_t bytes) {
  received_ += bytes;
  // A running timer is left alone: restarting it at each count would put the drawing off for as
  // long as bytes kept coming. Counts at 0, 30 and 90 ms share the one drawing at about 100 ms.
  if (!countsTimer_.isActive()) countsTimer_.start();
}

void LineStatusBar::CountSent(std::uint64_t bytes) {
  sent_ += bytes;
  if (!countsTimer_.isActive()) countsTimer_.start();
}

void LineStatusBar::FlushCounts() {
  // This drawing covers what the pending timeout would have shown; the next count starts a full
  // interval.
  countsTimer_.stop();
  ShowCounts();
}

void LineStatusBar::ShowCounts() {
  // The totals run for the bar's whole life; no method sets them back when the port changes.
  counts_->setText(QStringLiteral("Recebidos %1 B, enviados %2 B").arg(received_).arg(sent_));
}

QString LineStatusBar::LineText() const {
  return line_->text();
}
QString LineStatusBar::StateText() const {
  return state_->text();
}
QString LineStatusBar::NoteText() const {
  return note_->FullText();
}
QString LineStatusBar::ShownNoteText() const {
  return note_->text();
}
QString LineStatusBar::CountsText() const {
  return counts_->text();
}
QString LineStatusBar::NoteToolTip() const {
  return note_->toolTip();
}
