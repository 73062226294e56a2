// The window's "Linha" panel: the line's choices beside the speed, applied at each opening
// and at once while open; DTR, RTS and Break asked of the session; the lamps moved by the
// session's modem-line records alone (no polling).
#include <session/line_settings.h>

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include "Unit1.h"
#include "port/line_panel.h"
#include "port/line_status_bar.h"
#include "pump/exception_box.h"
#include "texts/error_reason.h"
#include "texts/line_settings_text.h"

using exception_box::Guarded;

namespace {

QString ControlName(session::ControlLine line) {
  switch (line) {
    case session::ControlLine::kDtr:
      return QStringLiteral("DTR");
    case session::ControlLine::kRts:
      return QStringLiteral("RTS");
    case session::ControlLine::kBreak:
      return QStringLiteral("Break");
  }
  return {};
}

QString ControlRefusalNote(const session::Record& record) {
  const QString line = ControlName(record.control);
  switch (record.controlRefusal) {
    case session::ControlRefusal::kNotOpen:
      return QString::fromUtf8("%1 recusado: a porta não está aberta").arg(line);
    case session::ControlRefusal::kNotSupported:
      return QString::fromUtf8("%1 recusado: o dispositivo não tem essa linha").arg(line);
    case session::ControlRefusal::kUnanswered:
      return QString::fromUtf8("%1 recusado: o servidor não respondeu").arg(line);
    case session::ControlRefusal::kNone:
    case session::ControlRefusal::kFailed:
      break;
  }
  return QString::fromUtf8("%1 recusado (%2)").arg(line, error_reason::For(record.controlError));
}

}  // namespace

void TForm1::BuildLinePanel() {
  linePanel_ = new LinePanel(this);
  // In the tab order beside the speed box they complete.
  QWidget* previous = ComboBox2;
  for (QWidget* part : {static_cast<QWidget*>(linePanel_->dataBitsBox()),
                        static_cast<QWidget*>(linePanel_->parityBox()),
                        static_cast<QWidget*>(linePanel_->stopBitsBox()),
                        static_cast<QWidget*>(linePanel_->flowBox()),
                        static_cast<QWidget*>(linePanel_->dtrToggle()),
                        static_cast<QWidget*>(linePanel_->rtsToggle()),
                        static_cast<QWidget*>(linePanel_->breakButton())}) {
    QWidget::setTabOrder(previous, part);
    previous = part;
  }
  connect(linePanel_, &LinePanel::choiceChanged, this, [this] {
    Guarded([&] {
      TakeLineChoice();
      if (line_ == LineState::kOpen) session_->ApplyLineSettings();
    });
  });
  // Closed, a toggle says what the next opening asks; open, it asks the line now and shows
  // what the line holds after.
  connect(linePanel_, &LinePanel::dtrRequested, this, [this](bool on) {
    Guarded([&] {
      SerialLine1->SetDtrAtOpen(on);
      if (line_ == LineState::kOpen) session_->SetDtr(on);
    });
  });
  connect(linePanel_, &LinePanel::rtsRequested, this, [this](bool on) {
    Guarded([&] {
      SerialLine1->SetRtsAtOpen(on);
      if (line_ == LineState::kOpen) session_->SetRts(on);
    });
  });
  connect(linePanel_, &LinePanel::breakRequested, this, [this] {
    Guarded([&] {
      if (session_->SendBreak(kBreakLength)) linePanel_->breakButton()->setEnabled(false);
    });
  });
}

void TForm1::TakeLineChoice() {
  const LineChoice choice = linePanel_->choice();
  SerialLine1->SetByteSize(choice.dataBits);
  SerialLine1->SetParity(choice.parity);
  SerialLine1->SetStopBits(choice.stopBits);
  SerialLine1->SetFlowControl(choice.flow);
}

void TForm1::ShowLineSet(const session::Record& record) {
  status_->SetLine(line_settings_text::WithFieldsNotApplying(
      record.actual, session::FieldsNotApplying(record.actual)));
  status_->SetNote({});
  StoreLine();
}

void TForm1::ShowControlRefused(const session::Record& record) {
  status_->SetNote(ControlRefusalNote(record));
  // The toggle shows the line as it is: a refused change left it as it was.
  switch (record.control) {
    case session::ControlLine::kDtr:
      linePanel_->showDtr(!record.controlOn);
      break;
    case session::ControlLine::kRts:
      linePanel_->showRts(!record.controlOn);
      break;
    case session::ControlLine::kBreak:
      linePanel_->breakButton()->setEnabled(line_ == LineState::kOpen);
      break;
  }
}

// The lamps' first state; their changes come as records from then on.
void TForm1::ShowLampsAtOpening() {
  DWORD status = 0;
  const DWORD error = SerialLine1->ReadModemStatus(&status);
  if (error == 0)
    linePanel_->showLamps(LampsState::kKnown, status);
  else if (error == ERROR_NOT_READY)
    linePanel_->showLamps(LampsState::kUnknown);
  else
    linePanel_->showLamps(LampsState::kNotAvailable);
}

void TForm1::ShowLineAtRest() {
  linePanel_->showLamps(LampsState::kNotAvailable);
  linePanel_->showDtr(SerialLine1->DtrAtOpen());
  linePanel_->showRts(SerialLine1->RtsAtOpen());
}
