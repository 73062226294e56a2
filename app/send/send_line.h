// The send line under the text area: a line of text with C escapes, or of hexadecimal bytes,
// a line end to add, a history, and a repeat that polls the device with the line, as the
// console program's --enq-every does. It only asks for bytes to be sent (sendRequested);
// the window hands them to the component's SendData, as it does ENQ.
//
//   [Texto|Hex] [ line                    ] [nenhum|CR|LF|CR LF] [Enviar] [Envio rápido…]
//   [ ] Repetir a cada [1000 ms]   reason, in red   Verificação [nenhuma|Modbus CRC|BCC|NMEA]
//
// "Enviar" (or Enter in the line) sends the line once and empties the edit (Up brings the line
// back from the history); with "Repetir a cada" checked the same bytes go again every so many
// ms until the box is cleared, sending is turned off, or a line that cannot be sent replaces
// them. The repeat takes the line in the edit, or, with the edit empty (as after a send), the
// bytes last sent from it. The check ("nenhuma", "Modbus CRC", "BCC", "NMEA") is added after
// the line end to every send, the repeat's included: the CRC-16/MODBUS low byte first, the XOR
// of the bytes after a leading STX, or an NMEA sentence's "*hh" and CR LF (in place of the line
// end it may have); see frames/checks.h. Checking the box sends at once and starts the repeat,
// as does turning sending on while it is checked. Editing the line changes nothing that
// repeats until it is sent. A line that cannot be sent (a bad escape, a bad hex digit, a
// character the encoding lacks) shows why beside the edit and sends nothing.
//
// Each mode keeps a line end of its own: switching the mode shows the one last chosen in it,
// and Hex starts at "nenhum" (a line end after a binary frame, a Modbus CRC's above all, is
// bytes the device never asked for). A line recalled from the history brings back its mode,
// line end and check, which stay as they were where the history has none (older lines); the
// recall is not a choice, so the modes' line ends stay as chosen.
//
// sendMessage sends a message that is not the line's (a quick-send button's) the same way: its
// bytes go through sendRequested, a failure shows beside the edit under the message's name;
// the edit, the history and the repeat are left alone. "Envio rápido…" only asks for the
// quick-send buttons to be edited (quickSendEditRequested).
//
// Text is encoded in the window's text encoding (setEncoding; at first the one remembered
// with the text area's choices), so what is sent reads back as it was typed; escapes give
// exact bytes in either. The mode, each mode's line end, the check and the repeat interval are
// remembered between runs, the history too (send_history.h); whether to repeat is not: a new
// run never polls unasked.
//
// Thread rules: user-interface thread only.
#pragma once

#include <views/byte_views.h>

#include <QByteArray>
#include <QTimer>
#include <QWidget>

#include "send/send_history.h"
#include "send/send_line_parser.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

class SendLine : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kShortestRepeatMs = 10;
  static constexpr int kLongestRepeatMs = 3600 * 1000;

  explicit SendLine(QWidget* parent = nullptr);

  // Off (as it starts, the port being closed): the line stays editable, but nothing is sent
  // and the repeat stops.
  void setSendingEnabled(bool enabled);
  bool sendingEnabled() const { return enabled_; }
  void setEncoding(views::Encoding encoding) { encoding_ = encoding; }
  views::Encoding encoding() const { return encoding_; }

  // Sends the line as "Enviar" does.
  void send();
  // Sends `message` (not the line's) as the line would be sent; `name` says which, in a reason.
  void sendMessage(const send_line::Message& message, const QString& name);
  bool repeating() const { return timer_.isActive(); }

  // The parts, for the window's layout, tab order and tests.
  QComboBox* modeBox() const { return mode_; }
  QLineEdit* edit() const { return edit_; }
  QComboBox* lineEndBox() const { return lineEnd_; }
  QComboBox* checkBox() const { return check_; }
  QLabel* checkLabel() const { return checkLabel_; }
  QPushButton* quickSendButton() const { return quickSend_; }
  QPushButton* sendButton() const { return send_; }
  QCheckBox* repeatBox() const { return repeat_; }
  QSpinBox* intervalBox() const { return interval_; }
  QLabel* errorLabel() const { return error_; }
  const SendHistory& history() const { return history_; }

 signals:
  void sendRequested(const QByteArray& bytes);
  void quickSendEditRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  send_line::Mode Mode() const;
  // What the line would send now.
  send_line::Message Shown() const;
  void Show(const SendHistory::Entry& entry);
  void ModeChosen();
  void ShowError(const QString& reason);
  void RepeatToggled(bool checked);
  void StartRepeat();
  void StopRepeat();
  void RememberChoices() const;

  QComboBox* mode_;
  QLineEdit* edit_;
  QComboBox* lineEnd_;
  QComboBox* check_;
  QLabel* checkLabel_;
  QPushButton* send_;
  QPushButton* quickSend_;
  QCheckBox* repeat_;
  QSpinBox* interval_;
  QLabel* error_;

  SendHistory history_;
  QTimer timer_;
  QByteArray repeated_;  // the bytes the repeat sends
  QByteArray lastSent_;  // the bytes the line sent last, for a repeat begun after it
  // Each mode's line end, as last chosen in it (by Mode's value).
  send_line::LineEnd lineEnds_[2] = {send_line::LineEnd::kNone, send_line::LineEnd::kNone};
  bool reasonIsAMessages_ = false;  // the reason shown is about a sendMessage, not the line
  views::Encoding encoding_;
  bool enabled_ = false;
};
