// The send line under the text area: a line of text with C escapes, or of hexadecimal bytes,
// a line end to add, a history, and a repeat that polls the device with the line, as the
// console program's --enq-every does. It only asks for bytes to be sent (sendRequested);
// the window hands them to the component's SendData, as it does ENQ.
//
//   [Texto|Hex] [ line                          ] [nenhum|CR|LF|CR LF] [Enviar]
//   [ ] Repetir a cada [1000 ms]   reason, in red   [nenhuma|Modbus CRC|BCC|NMEA]
//
// "Enviar" (or Enter in the line) sends the line once; with "Repetir a cada" checked the same
// bytes go again every so many ms until the box is cleared, sending is turned off, or a line
// that cannot be sent replaces them. The check ("nenhuma", "Modbus CRC", "BCC", "NMEA") is
// added after the line end to every send, the repeat's included: the CRC-16/MODBUS low byte
// first, the XOR of the bytes after a leading STX, or an NMEA sentence's "*hh" and CR LF (in
// place of the line end it may have); see frames/checks.h. Checking the box sends the line at once
// and starts the repeat, as does turning sending on while it is checked. Editing the line changes
// nothing that repeats until it is sent. A line that cannot be sent (a bad escape, a bad hex digit,
// a character the encoding lacks) shows why beside the edit and sends nothing.
//
// Text is encoded in the window's text encoding (setEncoding; at first the one remembered
// with the text area's choices), so what is sent reads back as it was typed; escapes give
// exact bytes in either. The mode, line end, check and repeat interval are remembered between runs,
// the history too (send_history.h); whether to repeat is not: a new run never polls unasked.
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
  bool repeating() const { return timer_.isActive(); }

  // The parts, for the window's layout, tab order and tests.
  QComboBox* modeBox() const { return mode_; }
  QLineEdit* edit() const { return edit_; }
  QComboBox* lineEndBox() const { return lineEnd_; }
  QComboBox* checkBox() const { return check_; }
  QPushButton* sendButton() const { return send_; }
  QCheckBox* repeatBox() const { return repeat_; }
  QSpinBox* intervalBox() const { return interval_; }
  QLabel* errorLabel() const { return error_; }
  const SendHistory& history() const { return history_; }

 signals:
  void sendRequested(const QByteArray& bytes);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  send_line::Mode Mode() const;
  send_line::LineEnd LineEnd() const;
  // `bytes` with the chosen check added.
  QByteArray WithCheck(const QByteArray& bytes) const;
  void Show(const SendHistory::Entry& entry);
  void ShowError(const QString& reason);
  void RepeatToggled(bool checked);
  void StopRepeat();
  void RememberChoices() const;

  QComboBox* mode_;
  QLineEdit* edit_;
  QComboBox* lineEnd_;
  QComboBox* check_;
  QPushButton* send_;
  QCheckBox* repeat_;
  QSpinBox* interval_;
  QLabel* error_;

  SendHistory history_;
  QTimer timer_;
  QByteArray repeated_;  // the bytes the repeat sends
  views::Encoding encoding_;
  bool enabled_ = false;
};
