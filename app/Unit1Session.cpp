// The window's face of its line session: each record shown as the window has always shown
// it, in Portuguese. A record that needs a box throws its text as ShownError; the session
// hands it on through the call that made the record, after its other records.
#include <session/line_settings.h>
#include <session/reconnect.h>

#include <QComboBox>
#include <QPushButton>

#include "Unit1.h"
#include "port/line_panel.h"
#include "port/line_status_bar.h"
#include "port/window_settings.h"
#include "pump/exception_box.h"
#include "received/received_view.h"
#include "texts/line_settings_text.h"
#include "texts/open_error_text.h"
#include "texts/setting_refusal_text.h"

using exception_box::ShownError;
using session::RecordKind;

void TForm1::Render(const session::Record& record) {
  // A closing window shows nothing more; its port is let go all the same.
  if (line_ == LineState::kClosing) return;
  switch (record.kind) {
    case RecordKind::kBurst:
      newestBurst_ = record.time;
      SerialLine1ReceiveData(const_cast<std::uint8_t*>(record.bytes.data()),
                             static_cast<std::uint16_t>(record.bytes.size()));
      break;
    case RecordKind::kFrame:
      received_->ShowFrame(record.bytes.data(), record.bytes.size(), record.verdict,
                           newestBurst_ - record.frameLast);
      break;
    case RecordKind::kLineError:
      received_->ShowLineError(record.text);
      break;
    case RecordKind::kSent:
      status_->CountSent(record.bytes.size());
      if (record.queueHasRoom) status_->SetNote({});
      break;
    case RecordKind::kSendRefused:
      ShowSendRefused(record);
      break;
    case RecordKind::kOpened:
      ShowOpened(record, true);
      break;
    case RecordKind::kReconnected:
      ShowOpened(record, false);
      break;
    case RecordKind::kSettingsRefused:
      ShowSettingsRefused(record);
      break;
    case RecordKind::kOpenFailed:
      ShowOpenFailed(record);
      break;
    case RecordKind::kHungUp:
      ShowHungUp(record);
      break;
    case RecordKind::kReconnecting:
      ShowReconnecting(record);
      break;
    case RecordKind::kReconnectStopped:
      MoveLine(LineState::kDisconnected);
      break;
    case RecordKind::kClosed:
      ShowClosed();
      break;
    case RecordKind::kLineSet:
      ShowLineSet(record);
      break;
    case RecordKind::kControlRefused:
      ShowControlRefused(record);
      break;
    case RecordKind::kBreakEnded:
      linePanel_->breakButton()->setEnabled(line_ == LineState::kOpen);
      break;
    case RecordKind::kModemLines:
      linePanel_->showLamps(LampsState::kKnown, record.modemStatus);
      break;
  }
}

void TForm1::ShowOpened(const session::Record& record, bool byTheUser) {
  MoveLine(LineState::kOpen);
  const QString port = QString::fromStdString(record.port);
  status_->SetPort(port);
  status_->SetLine(line_settings_text::WithFieldsNotApplying(
      record.actual, session::FieldsNotApplying(record.actual)));
  if (!byTheUser) status_->SetNote({});  // what the tries said is over
  if (byTheUser || !focusWidget() || !focusWidget()->isEnabled() || focusWidget() == btnStop)
    btnSendCR->setFocus(Qt::OtherFocusReason);
  linePanel_->showDtr(record.actual.DtrOn);
  linePanel_->showRts(record.actual.RtsOn);
  ShowLampsAtOpening();
  window_settings::StoreLastLine({port, ComboBox2->currentText(), linePanel_->choice()});
}

void TForm1::ShowSettingsRefused(const session::Record& record) {
  // The speed as typed (a negative one too), the way the box names it.
  const std::int32_t asked = SerialLine1->BaudRate();
  const TLineSettings& line = record.actual;
  const QString port = QString::fromStdString(record.port);
  // The box shows what the line really has, and asks for that from now on.
  if (line.Known && static_cast<std::int64_t>(line.BaudRate) != asked) {
    ComboBox2->setEditText(QString::number(line.BaudRate));
    SerialLine1->SetBaudRate(static_cast<std::int32_t>(line.BaudRate));
  }
  const bool speedRefused = !line.Known || static_cast<std::int64_t>(line.BaudRate) != asked;
  const QString fieldBox =
      setting_refusal_text::FieldBox(port, record.asked, record.settingsError, line);
  const QString fieldNote = setting_refusal_text::FieldNote(record.asked, line);
  // The boxes show what the line really has, and ask for that from now on.
  if (line.Known) {
    LineChoice held = linePanel_->choice();
    if (line.AppliesTo(lfByteSize) && line.ByteSize >= 5 && line.ByteSize <= 8)
      held.dataBits = line.ByteSize;
    if (line.AppliesTo(lfParity)) held.parity = line.Parity;
    if (line.AppliesTo(lfStopBits)) held.stopBits = line.StopBits;
    if (line.Flow != fcDeviceDefault) held.flow = line.Flow;
    linePanel_->setChoice(held);
    TakeLineChoice();
  }
  window_settings::StoreLastLine({port, ComboBox2->currentText(), linePanel_->choice()});
  if (speedRefused || fieldBox.isEmpty()) {
    status_->SetNote(setting_refusal_text::Note(asked));
    throw ShownError(setting_refusal_text::Box(port, asked, record.settingsError, line));
  }
  status_->SetNote(fieldNote);
  throw ShownError(fieldBox);
}

void TForm1::ShowOpenFailed(const session::Record& record) {
  ShowClosed();
  throw ShownError(open_error_text::For(record.failure, QString::fromStdString(record.port)));
}

void TForm1::ShowHungUp(const session::Record& record) {
  MoveLine(LineState::kDisconnected);
  status_->SetLine({});
  ShowLineAtRest();
  status_->SetNote(
      QString::fromUtf8("A porta deixou de responder (dispositivo removido ou "
                        "conexão perdida)"));
  received_->EndOfLine();
  if (record.reopen == session::AfterHangUp::kNotReopened &&
      record.reopenRefusal == session::ReopenRefusal::kPseudoTerminalByNumber)
    status_->SetNote(QString::fromUtf8("Desconectada; %1 é um pseudoterminal por número e não é "
                                       "reaberto (use uma ligação que o acompanhe)")
                         .arg(QString::fromStdString(record.reopenName)));
}

void TForm1::ShowReconnecting(const session::Record& record) {
  const QString port = QString::fromStdString(record.port);
  if (!record.failed) {
    ComboBox1->setEditText(port);
    status_->SetPort(port);
    MoveLine(LineState::kReconnecting);
    return;
  }
  // Not back yet, or back without its permissions yet: say why, and wait.
  if (record.failure.cause == session::OpenFailure::Cause::kRefused)
    status_->SetNote(open_error_text::For(record.failure, port).section(u'\n', 1));
}

void TForm1::ShowSendRefused(const session::Record& record) {
  // Once a run of refusals, not at every click or repeat (session/refusal_run.h); the other
  // refusals (no port open) have always been silent.
  if (record.refusal != session::SendRefusal::kQueueFull || !record.announce) return;
  status_->SetNote(QStringLiteral("Fila de envio cheia: envio recusado"));
  throw ShownError(
      QString::fromUtf8("Envio recusado: a fila de envio está cheia.\n%1: o dispositivo não "
                        "está recebendo o que é enviado (controle de fluxo?).")
          .arg(QString::fromStdString(SerialLine1->CommPort())));
}

void TForm1::ShowClosed() {
  MoveLine(LineState::kClosed);
  status_->SetLine({});
  ShowLineAtRest();
  received_->EndOfLine();
}
